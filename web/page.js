// The page around the program: reads the URL's parameters, runs the program
// (one fresh instance of quavermill.js a run, as a command line is one run),
// shows its screen on the canvas, feeds the AudioWorklet, takes the keys on
// the canvas, and opens modules dropped on the page or picked.
'use strict';

const params = new URLSearchParams(location.search);
const canvas = document.getElementById('screen');
const paint = canvas.getContext('2d', { alpha: false });
const picture = paint.createImageData(640, 400);
const overlay = document.getElementById('overlay');
const statusLine = document.getElementById('status');
const playedLine = document.getElementById('played');
const consoleText = document.getElementById('console-text');
const folder = new URL('./', location.href).href;

// ---- The command line and the host settings from the URL ------------------

// module=a.mod&module=b.mod, or module=a.mod,b.mod: relative to the page.
function moduleNames() {
  return params.getAll('module').flatMap((v) => v.split(',')).filter((v) => v !== '');
}

function options() {
  const opts = [];
  if (params.has('s')) opts.push('/S=' + params.get('s'));
  if (params.has('pal')) opts.push('/PAL');
  if (params.has('noscreen')) opts.push('/NOSCREEN');
  return opts;
}

function hostSettings(output) {
  // The canvas stands in for the window: the program's screen goes there.
  const env = { QUAVERMILL_OUTPUT: output, QUAVERMILL_SCREEN: 'window', DISPLAY: 'canvas' };
  if (params.has('keys')) env.QUAVERMILL_KEYS = params.get('keys');
  if (params.has('passes')) env.QUAVERMILL_PASSES = params.get('passes');
  // hold=N: while playing, the screen keeps the picture of sample N from then
  // on (QUAVERMILL_SNAPSHOT_HOLD), so that the canvas can be laid over the
  // native snapshot of that moment.
  if (params.has('hold') && output === 'device') {
    env.QUAVERMILL_SNAPSHOT = '/out/hold.png@' + params.get('hold');
    env.QUAVERMILL_SNAPSHOT_HOLD = '1';
  }
  return env;
}

// ---- Audio: one context and worklet for the page ---------------------------

let audio = null;  // { context, node }

async function startAudio() {
  if (audio) {
    if (audio.context.state !== 'running') await audio.context.resume();
    return;
  }
  try {
    const context = new AudioContext({ latencyHint: 'playback' });
    await context.audioWorklet.addModule('worklet.js');
    const node = new AudioWorkletNode(context, 'quavermill-card', { numberOfInputs: 0, outputChannelCount: [1] });
    node.connect(context.destination);
    audio = { context, node };
    if (context.state !== 'running') await context.resume();
  } catch (e) {
    // No Web Audio: the program plays on silently, in real time.
    statusLine.textContent = 'no sound: ' + e.message;
  }
}

// ---- One run of the program ------------------------------------------------

let run = null;  // the running instance, its console text and its end
let runs = 0;

function decodeConsole(bytes) {
  // DOS's console: CR LF line ends; code page 437's upper half is rare here.
  return new TextDecoder('latin1').decode(new Uint8Array(bytes)).replace(/\r/g, '');
}

// files: [{ name, bytes }] written under /run, in that order on the command
// line; names: what the command line says (may name files not there).
async function startRun({ files, names, output, extraEnv, onExit }) {
  const instance = { id: ++runs, out: [], exited: false, status: null };
  instance.settled = new Promise((resolve) => { instance.settle = resolve; });
  const env = Object.assign(hostSettings(output), extraEnv || {});
  const argv = [...names, ...options()];
  const finished = new Promise((resolve) => { instance.resolve = resolve; });
  run = instance;
  document.body.dataset.run = instance.id;
  delete document.body.dataset.exitStatus;
  consoleText.textContent = '';
  statusLine.textContent = names.length ? 'playing ' + names.join(', ') : '';
  document.getElementById('render').hidden = true;
  const module = await createQuavermill({
    arguments: argv,
    locateFile: (path) => folder + path,
    mainScriptUrlOrBlob: folder + 'quavermill.js',
    stdin: () => null,
    stdout: (c) => { if (c !== null) instance.out.push(c); },
    // Both go to the screen at the end, as both went to DOS's console.
    stderr: (c) => { if (c !== null) instance.out.push(c); },
    print: () => {},
    printErr: (text) => console.log('quavmill: ' + text),
    preRun: [(m) => {
      Object.assign(m.ENV, env);
      m.FS.mkdirTree('/run');
      m.FS.mkdirTree('/out');
      for (const f of files) {
        const parts = f.name.split('/').slice(0, -1);
        if (parts.length) m.FS.mkdirTree('/run/' + parts.join('/'));
        m.FS.writeFile('/run/' + f.name, f.bytes);
      }
      m.FS.chdir('/run');
    }],
    onExit: (status) => {
      instance.exited = true;
      instance.status = status;
      instance.resolve(status);
    },
  });
  instance.module = module;
  startPresenting();
  if (audio && output === 'device') {
    audio.node.port.postMessage({ buffer: module.wasmMemory.buffer, ring: module._quav_web_audio_ring(), id: instance.id });
  }
  const status = await finished;
  // The worklet lets go of this run's ring only, never of a newer one's.
  if (audio && output === 'device') audio.node.port.postMessage({ buffer: null, id: instance.id });
  await animationFrame();
  // A run ended to make way for a newer one leaves the page to that one.
  if (run === instance) {
    showConsole(instance);
    if (consoleText.textContent.trim()) console.log(consoleText.textContent.trimEnd());
    statusLine.textContent = 'ended, status ' + status;
    if (onExit) await onExit(module, status);
    document.body.dataset.exitStatus = status;
  }
  instance.settle();
  return status;
}

function animationFrame() { return new Promise((resolve) => requestAnimationFrame(resolve)); }

// After the run, what the program wrote on the console is on the screen,
// as DOS leaves it: 80 columns of 8x16 cells, light grey on black.
function showConsole(instance) {
  const text = decodeConsole(instance.out);
  consoleText.textContent = text;
  if (!text.trim()) return;
  paint.fillStyle = '#000';
  paint.fillRect(0, 0, 640, 400);
  paint.fillStyle = '#aaa';
  paint.font = '14px monospace';
  paint.textBaseline = 'top';
  text.split('\n').slice(-25).forEach((line, row) => paint.fillText(line.slice(0, 80), 0, row * 16 + 1));
}

// ---- The screen: at every animation frame, the program's picture -----------

let lastLook = 0, lastCount = 0;
let presenting = false;
function present(now) {
  const m = run && !run.exited && run.module;
  if (!m) { presenting = false; return; }  // nothing runs: no frames asked for
  requestAnimationFrame(present);
  if (now - lastLook < 30) return;  // about 30 frames a second, as natively
  lastLook = now;
  const got = m._quav_web_frame();
  if (got === 2) {
    const rows = m._quav_web_rows(), first = rows >> 8, end = rows & 255;
    const pixels = m._quav_web_pixels();
    picture.data.set(m.HEAPU8.subarray(pixels + first * 8 * 640 * 4, pixels + end * 8 * 640 * 4), first * 8 * 640 * 4);
    paint.putImageData(picture, 0, 0, 0, first * 8, 640, (end - first) * 8);
    document.title = m.UTF8ToString(m._quav_web_title());
  }
  // The count of samples heard, a few times a second: text changed at
  // every frame would cost the page a layout each time.
  if (now - lastCount >= 250) {
    lastCount = now;
    playedLine.textContent = String(m.HEAPU32[(m._quav_web_audio_ring() >>> 2) + 1]);
  }
}
function startPresenting() {
  if (presenting) return;
  presenting = true;
  requestAnimationFrame(present);
}

// Whole-number scales only, in device pixels: crisp at any zoom.
function fit() {
  const dpr = window.devicePixelRatio || 1;
  const stage = document.getElementById('stage');
  const w = stage.clientWidth * dpr, h = Math.max(stage.clientHeight, 400) * dpr;
  const scale = Math.max(1, Math.floor(Math.min(w / 640, h / 400)));
  canvas.style.width = (640 * scale) / dpr + 'px';
  canvas.style.height = (400 * scale) / dpr + 'px';
}
window.addEventListener('resize', fit);

// ---- Keys on the canvas: the PC's codes ------------------------------------

canvas.addEventListener('keydown', (e) => {
  if (!run || run.exited || !run.module) return;
  if (e.altKey || e.ctrlKey || e.metaKey) return;  // as on the PC: Alt with a key is nothing
  let codes = null;
  if (e.key === 'Escape') codes = [27, 0];
  else if (e.key === 'F1') codes = [0, 59];
  else if (e.key === 'ArrowDown') codes = [0, 80];
  else if (e.key.length === 1 && e.key.charCodeAt(0) >= 32 && e.key.charCodeAt(0) < 127) codes = [e.key.charCodeAt(0), 0];
  if (!codes) return;
  e.preventDefault();
  run.module._quav_web_key(codes[0], codes[1]);
});

// ---- Modules from the user: dropped or picked -------------------------------

let pendingFiles = null;

// Each file under its own name; the command line names it as typed, so a
// name without a "." (which the program gives ".MOD") is stored with ".mod"
// added, where the program's case-blind search finds it.
async function readFiles(list) {
  const files = [];
  for (const f of list) {
    const typed = f.name.replace(/[\/\\]/g, '_');
    const name = typed.includes('.') ? typed : typed + '.mod';
    files.push({ name, typed, bytes: new Uint8Array(await f.arrayBuffer()) });
  }
  return files;
}
const typedNames = (files) => files.map((f) => f.typed || f.name);

// A new choice replaces what plays: the run is ended as Esc ends it.
async function playFiles(files) {
  if (!files.length) return;
  if (run && !run.exited && run.module) run.module._quav_web_key(27, 0);
  if (run) await run.settled;
  if (!audio || audio.context.state !== 'running') {
    pendingFiles = files;
    overlay.hidden = false;
    return;
  }
  canvas.focus();
  await startRun({ files, names: typedNames(files), output: 'device' });
}

document.getElementById('files').addEventListener('change', async (e) => {
  playFiles(await readFiles(e.target.files));
  e.target.value = '';
});
document.addEventListener('dragover', (e) => { e.preventDefault(); document.body.classList.add('dragging'); });
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  document.body.classList.remove('dragging');
  playFiles(await readFiles(e.dataTransfer.files));
});

// ---- Modules named in the URL ------------------------------------------------

// Only from the page's own folder; a name that is not there is left for the
// program to say so, as on the command line.
async function fetchModules(names) {
  const files = [];
  for (const name of names) {
    const url = new URL(name, location.href);
    if (!url.href.startsWith(folder)) continue;
    try {
      const response = await fetch(url);
      if (response.ok) files.push({ name: decodeURIComponent(url.href.slice(folder.length)), bytes: new Uint8Array(await response.arrayBuffer()) });
    } catch (e) { /* the program says it found no file */ }
  }
  return files;
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('');
}

async function renderWav(names) {
  const files = await fetchModules(names);
  await startRun({
    files, names, output: 'wav:/out/render.wav',
    onExit: async (m, status) => {
      let bytes;
      try { bytes = m.FS.readFile('/out/render.wav'); } catch (e) { statusLine.textContent = 'no WAV (status ' + status + ')'; return; }
      const hex = await sha256Hex(bytes);
      const base = (names[0] || 'render').replace(/^.*\//, '').replace(/\.[^.]*$/, '');
      const link = document.getElementById('render-download');
      link.href = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
      link.download = base + '.wav';
      document.getElementById('render-size').textContent = bytes.length + ' bytes,';
      const sha = document.getElementById('render-sha256');
      sha.dataset.size = bytes.length;
      sha.textContent = hex;
      document.getElementById('render').hidden = false;
    },
  });
}

async function snapshotAt(names, at) {
  document.body.classList.add('snapshot');
  const files = await fetchModules(names);
  await startRun({
    files, names, output: 'null',
    extraEnv: { QUAVERMILL_SNAPSHOT: '/out/snapshot.png@' + at },
    onExit: async (m) => {
      let bytes;
      try { bytes = m.FS.readFile('/out/snapshot.png'); } catch (e) { document.body.classList.remove('snapshot'); return; }
      const img = document.createElement('img');
      img.id = 'snapshot';
      img.alt = 'the screen at sample ' + at;
      await new Promise((resolve) => { img.onload = resolve; img.src = URL.createObjectURL(new Blob([bytes], { type: 'image/png' })); });
      document.body.appendChild(img);
      document.body.dataset.snapshot = 'ready';
    },
  });
}

// ---- Start ---------------------------------------------------------------------

async function main() {
  fit();
  if ('serviceWorker' in navigator && !params.has('render') && !params.has('snapshot')) {
    navigator.serviceWorker.register('sw.js').catch(() => {});
  }
  const names = moduleNames();
  if (params.get('render') === 'wav') return renderWav(names);
  if (params.has('snapshot')) {
    return snapshotAt(names, params.get('snapshot'));
  }
  // Playing: sound may start only after a click on the page.
  overlay.hidden = false;
  overlay.addEventListener('click', async () => {
    overlay.hidden = true;
    await startAudio();
    canvas.focus();
    if (pendingFiles) {
      const files = pendingFiles;
      pendingFiles = null;
      return startRun({ files, names: typedNames(files), output: 'device' });
    }
    if (run) return;
    // module= names, or the demo, as ./play without a module.
    const wanted = names.length ? names : ['DEMO.MOD'];
    const files = await fetchModules(wanted);
    return startRun({ files, names: wanted, output: 'device' });
  });
}
main();
