// The card's DAC through Web Audio: plays the ring of card samples that the
// program's feeder keeps filled in its shared memory (src/pc/host/web/ring.h),
// converting the card's rate (kept with each sample) to the context's by
// linear interpolation, as the native audio device does.
class QuavermillCard extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = null;
    this.phase = 0;
    this.prev = 0;
    this.next = 0;
    this.step = 15151.5 / sampleRate;
    this.port.onmessage = (e) => this.attach(e.data);
  }

  // A run's ring, or (buffer null) the end of the run `id`.
  attach({ buffer, ring, id }) {
    if (!buffer && id !== this.id) return;
    if (this.ring) Atomics.store(this.ring.words, 2, 0);
    this.ring = null;
    this.id = id;
    if (!buffer) return;
    const words = new Uint32Array(buffer, ring, 4);
    const size = words[3];
    this.ring = { words, size, data: new Uint8Array(buffer, ring + 16, size), hz: new Float32Array(buffer, ring + 16 + size, size) };
    Atomics.store(words, 2, 1);  // the feeder stops being the clock
  }

  process(inputs, outputs) {
    const out = outputs[0][0];
    const r = this.ring;
    if (!r) {
      for (let i = 0; i < out.length; ++i) out[i] = (this.next *= 0.995) / 128;
      return true;
    }
    const mask = r.size - 1;
    let read = Atomics.load(r.words, 1);
    const write = Atomics.load(r.words, 0);
    for (let i = 0; i < out.length; ++i) {
      while (this.phase >= 1) {
        this.phase -= 1;
        this.prev = this.next;
        if (read !== write) {
          const at = read & mask;
          this.next = r.data[at] - 128;
          this.step = r.hz[at] / sampleRate;
          read = (read + 1) >>> 0;
        } else {
          this.next *= 0.995;  // nothing to play: glide to the zero line
        }
      }
      out[i] = (this.prev + (this.next - this.prev) * this.phase) / 128;
      this.phase += this.step;
    }
    Atomics.store(r.words, 1, read);
    return true;
  }
}
registerProcessor('quavermill-card', QuavermillCard);
