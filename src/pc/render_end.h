#pragma once
// The one host-facing call of the program's sequencer. It is no machine
// service (a PC plays a song that jumps back for as long as it is left on);
// it lets a render into a file end where the song starts over, as users of
// renderers expect, while the audio device plays on as it always did.

namespace pc {

// Asked at a row start that lands on a row already played in this pass
// through the song; repeatCount counts such landings in this module, 1 at
// the first. True: the song ends here, as at its last position (the drain,
// then the next module). False: play on; the sequencer begins a new pass.
bool EndAtRepeat(unsigned repeatCount);

}  // namespace pc
