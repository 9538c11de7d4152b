# loop_module OUT.MOD [--steady]: a module that never ends, for the long and
# real-time runs: two patterns of notes on four channels over three looped
# samples (a sine, a saw, a square), the last row of the last pattern jumping
# back to position 0 (B00). --steady: no volume slide; a tick is not a whole
# fraction of a row, so with the slide the output repeats only after 89
# passes (about 22 minutes), without it after every pass (15 s).
# Written by the project's module writer (scripts/module.bash, with QUAVMILL
# set to the program under test). `source "<top>/reliability/loop_module.bash"`.
# shellcheck shell=bash
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/module.bash"
loop_module() {
  local out=$1 steady=${2:-} p row ch
  local periods=(428 381 339 320 285 254 226 214)
  {
    echo "name LOOP FOREVER"
    echo "order 0 1"
    echo "sample 1 128 48 0 128 sine:256:100 wave0"
    echo "sample 2 256 48 0 256 saw:64 wave1"
    echo "sample 3 64 48 0 64 square:16:90 wave2"
    for p in 0 1; do
      for ((row = 0; row < 64; row++)); do
        for ch in 0 1 2 3; do
          if (((row + ch) % 4 == 0)); then
            echo "cell $p $row $ch $((1 + (row / 4 + ch) % 3)) ${periods[(row / 4 + ch * 3 + p) % 8]} 0 0"
          fi
        done
      done
      # A volume slide down on channel 2.
      [[ $steady == --steady ]] || echo "cell $p 2-63/8 1 0 0 0xA 2"
    done
    echo "cell 1 63 0 0 0 0xB 0"
  } | make_module "$out"
}
