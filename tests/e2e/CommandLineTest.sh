#!/usr/bin/env bash
# The real program started from a shell: --help, --version and an unknown option answer on the
# terminal without a window (and without a display); a relative file name means the file in the
# folder the program was started from, whatever folder start-up changes to; a missing file is
# reported and ends the program; the default folder for temporary capture files follows TMP,
# TEMP, TMPDIR and else the user's cache, and a folder already saved stays.
source "$(dirname "$0")/window_lib.sh"

mkdir -p "$WORLD/start" "$WORLD/music" "$WORLD/trap"
sox -n -r 44100 -c 2 -b 16 "$WORLD/music/take1.wav" synth 0.3 sine 300
cp "$WORLD/music/take1.wav" "$WORLD/music/-dash.wav"
# A file of the same name in the folder start-up changes to (DefDir): never the one meant.
sox -n -r 8000 -c 1 -b 8 "$WORLD/trap/take1.wav" synth 0.3 sine 500

echo "== answers on the terminal, no window and no display needed"
run_without_display() { # expected-exit expected-stdout expected-stderr arguments...
    local code=$1 out=$2 err=$3; shift 3
    local got=0
    (unset DISPLAY; cd "$WORLD/start" && exec "$WH_PROGRAM" "$@") >"$WORLD/out" 2>"$WORLD/err" || got=$?
    expect_eq "exit code of $*" "$code" "$got"
    expect_eq "standard output of $*" "$out" "$(cat "$WORLD/out")"
    expect_eq "standard error of $*" "$err" "$(cat "$WORLD/err")"
}
usage=$("$WH_PROGRAM" --help)
case "$usage" in "Usage: WaveHarvester [OPTION]... [FILE]"*) echo "ok: usage" ;; *) fail "usage: $usage" ;; esac
run_without_display 0 "$usage" "" --help
run_without_display 0 "$usage" "" -h
run_without_display 0 "WaveHarvester 1.0" "" --version
run_without_display 2 "" "WaveHarvester: unknown option --bogus
$usage" --bogus
run_without_display 2 "" "WaveHarvester: only one file can be opened; 'b.wav' is one too many
$usage" a.wav b.wav
expect_eq "no box from any of them" "" "$(messages)"

echo "== a file name on the command line, relative to the folder the program was started from"
# Each case: start folder, expected document, arguments.
while IFS='|' read -r folder expected args; do
    reset_world
    seed_registry "\"DefDir\"=\"$WORLD/trap\"" '"SaveDirType"=dword:00000000'
    eval "set -- $args"
    # The display named as the toolkit's option reaches the toolkit: the variable is not there.
    display=$DISPLAY
    case "$args" in *--display*) unset DISPLAY ;; esac
    start_program "$WORLD/$folder" "$@"
    export DISPLAY=$display
    if window=$(wait_window "^WaveHarvester - "); then
        wait_window_name "$window" "WaveHarvester - $WORLD/$expected" || true
        expect_eq "from $folder: $args" "WaveHarvester - $WORLD/$expected" "$(window_name "$window")"
        close_program
    else
        fail "from $folder: $args: no window; $(tail -3 "$WORLD/program.log")"
    fi
done <<CASES
music|music/take1.wav|take1.wav
start|music/take1.wav|../music/take1.wav
music|music/take1.wav|./take1.wav
music|music/-dash.wav|-- -dash.wav
music|music/take1.wav|--display="$DISPLAY" take1.wav
CASES
sleep 0.3

echo "== a missing file: the framework's message, and the program ends"
reset_world
seed_registry "\"DefDir\"=\"$WORLD/trap\""
start_program "$WORLD/music" missing.wav
wait_program_end
expect_eq "messages" "Driver isn't working properly.
$WORLD/music/missing.wav\\nCannot find this file.\\nPlease verify that the correct path and file name are given." \
    "$(messages)"
expect_eq "exit code" 1 "$EXIT_CODE"

echo "== the default folder for temporary capture files"
start_capdrv
# Each case: TMP|TEMP|TMPDIR|XDG_CACHE_HOME (- = unset)|TmpDir saved before|expected TmpDir
while IFS='|' read -r tmp temp tmpdir xdg saved expected; do
    reset_world
    if [ "$saved" != - ]; then seed_registry "\"TmpDir\"=\"$saved\"" '"SysSounds"=dword:00000001'
    else seed_registry '"SysSounds"=dword:00000001'; fi
    for pair in "TMP=$tmp" "TEMP=$temp" "TMPDIR=$tmpdir" "XDG_CACHE_HOME=$xdg"; do
        name=${pair%%=*} value=${pair#*=}
        if [ "$value" = - ]; then unset "$name"; else export "$name=$value"; fi
    done
    rm -rf "$HOME/.cache" "$WORLD/xdg"
    mkdir -p "$WORLD/t1" "$WORLD/t2" "$WORLD/t3" "$WORLD/saved"
    start_program "$WORLD/start"
    label="TMP=$tmp TEMP=$temp TMPDIR=$tmpdir XDG_CACHE_HOME=$xdg saved=$saved"
    if wait_window "^WaveHarvester - " >/dev/null; then
        expect_eq "$label: TmpDir" "$expected" "$(registry_value TmpDir)"
        [ -f "$expected/~WHcd1.tmp" ] && echo "ok: $label: the temporary file is there" ||
            fail "$label: no temporary file in $expected; $(messages)"
        expect_eq "$label: no box" "" "$(messages)"
        close_program
        [ -e "$expected/~WHcd1.tmp" ] && fail "$label: the temporary file stayed" || true
    else
        fail "$label: no window; $(tail -3 "$WORLD/program.log")"
    fi
done <<CASES
$WORLD/t1|$WORLD/t2|$WORLD/t3|-|-|$WORLD/t1
-|$WORLD/t2|$WORLD/t3|-|-|$WORLD/t2
-|-|$WORLD/t3|-|-|$WORLD/t3
|||-|-|$HOME/.cache/waveharvester
-|-|-|-|-|$HOME/.cache/waveharvester
-|-|-|$WORLD/xdg|-|$WORLD/xdg/waveharvester
$WORLD/t1|-|$WORLD/t3|-|$WORLD/saved|$WORLD/saved
CASES
export TMP="$WORLD/tmp"
unset TEMP TMPDIR XDG_CACHE_HOME

finish
