#!/usr/bin/env bash
# The program WaveHarvester, started on a wave file under Xvfb with a private world (registry,
# runtime folder, object scope, HOME, ALSA's "default" the paced test device), plays it with
# Ctrl+Y, pauses and continues with Ctrl+U while playing: the window serves commands between
# buffers, nothing sounds while paused, the bytes the device played are the file's data chunk,
# and no box appears but the start-up's. (The pause's promptness is timed in PlaybackAlsaTest.)
# Each step waits for what the key must bring about (bytes played, the device's state), never for
# a fixed time.
# Screenshots go to the folder given.
# Arguments: <WaveHarvester> <paced device plugin> <screenshot folder>
set -euo pipefail
program=$1 plugin=$2 shots=$3
work=$(mktemp -d)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mkdir -p "$shots"

export HOME=$work WAVEHARVESTER_REGISTRY=$work/registry.reg WAVEHARVESTER_RUNTIME_DIR=$work/runtime \
       WAVEHARVESTER_OBJECT_SCOPE=e2e$$ WAVEHARVESTER_MESSAGE_LOG=$work/messages.log
cat > "$work/alsa.conf" <<CONF
pcm_type.whpaced { lib "$plugin" }
pcm.!default { type whpaced file "$work/played.raw" state "$work/state" }
CONF
export ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:$work/alsa.conf

# 5 s of 16-bit stereo at 44,100 Hz, not a whole number of buffers (long enough that a busy
# machine still pauses it in the middle).
sox -n -r 44100 -c 2 -b 16 -e signed-integer -t raw "$work/data.raw" synth 5 sine 300-900 trim 0 4.9987
sox -t raw -r 44100 -c 2 -b 16 -e signed-integer "$work/data.raw" "$work/tone.wav"
size=$(stat -c %s "$work/data.raw")

played() { stat -c %s "$work/played.raw" 2>/dev/null || echo 0; }
state() { cat "$work/state" 2>/dev/null || true; }
# Waits (a minute at most) until the command succeeds.
await() { for _ in $(seq 1200); do "$@" && return 0; sleep 0.05; done; return 1; }
played_more_than() { [ "$(played)" -gt "$1" ]; }
state_is() { [ "$(state)" = "$1" ]; }
"$program" "$work/tone.wav" &
pid=$!
window=$(xdotool search --sync --onlyvisible --pid "$pid" | head -1)
[ -n "$window" ] || fail "no window"
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+y
await played_more_than 44100 || fail "Ctrl+Y did not start playback"
import -window root "$shots/playback-playing.png"

xdotool key --clearmodifiers ctrl+u
await state_is paused || fail "Ctrl+U did not pause the device (its state: $(state))"
paused=$(played)
sleep 0.5
[ "$(played)" = "$paused" ] || fail "the sound went on after Ctrl+U ($paused, then $(played) bytes)"
[ "$paused" -lt "$size" ] || fail "the whole sound had played before the pause"
import -window root "$shots/playback-paused.png"
xdotool key --clearmodifiers ctrl+u
await state_is running || fail "Ctrl+U did not continue (the device's state: $(state))"

await played_more_than $((size - 1)) || fail "only $(played) of $size bytes played"
import -window root "$shots/playback-ended.png"
cmp "$work/data.raw" "$work/played.raw" || fail "the device did not receive the data chunk"
# The one box of this world is the start-up's: no capture driver is installed here.
startup="Driver for this program isn't installed. You must install the driver before running this program."
[ "$(cat "$work/messages.log" 2>/dev/null)" = "$startup" ] || fail "boxes shown: $(cat "$work/messages.log")"
echo "played $size bytes exactly; pause held at $paused bytes"
