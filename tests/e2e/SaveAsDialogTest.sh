#!/usr/bin/env bash
# Save As through the real GTK file chooser (no scripted file dialogs), driven by keys: a
# recording made through the virtual device is saved under a typed name; Record on an unsaved
# recording asks "Save changes to %1?" and each answer does what it says (Yes goes through the
# real dialog); answering No to the replace question brings the dialog back, both when the
# question is answered from the message log's script and in the real message box. The saved
# files must hold the played samples; a file the user would not replace stays unchanged.
source "$(dirname "$0")/window_lib.sh"
: "${WH_COMPARE_SAMPLES:?path of wh_compare_samples}"

# The real file chooser of the toolkit, not the automation's answers.
unset WAVEHARVESTER_FILE_DIALOG_ANSWERS
SAVES=$WORLD/saves
mkdir -p "$WORLD/start" "$SAVES"

# The "real" device writes what it receives to a file; the virtual device is ALSA's default.
cat >"$HOME/.asoundrc" <<CONF
pcm.speakers {
    type file
    slave.pcm "null"
    file "$WORLD/speakers.raw"
    format "raw"
    hint { show on description "Speakers" }
}
pcm.!default "waveharvester"
CONF
for n in 1 2 3 4; do
    sox -D -n -r 44100 -c 2 -b 16 "$WORLD/tone$n.wav" synth 0.6 sine $((300 + 110 * n)) vol 0.5
    sox -D "$WORLD/tone$n.wav" -t raw "$WORLD/tone$n.raw"
done
start_capdrv

# Starts the program with the registry of a fresh world; MAIN is its window.
start_recorder() {
    reset_world
    seed_registry '"RealDevice"="Speakers"' "\"DefDir\"=\"$SAVES\"" '"SaveDirType"=dword:00000000' \
        '"SysSounds"=dword:00000001'
    start_program "$WORLD/start"
    MAIN=$(wait_window '^WaveHarvester - Untitled') || { fail "no main window: $(cat "$WORLD/program.log")"; finish; }
    sleep 0.5
}

# Records tone $1 into the document (Record already pressed when $2 is "recording") and stops.
record_tone() {
    [ "${2:-}" = recording ] || press "$MAIN" ctrl+r
    aplay -q -D waveharvester "$WORLD/tone$1.wav" || fail "aplay of tone $1"
    settle
    press "$MAIN" ctrl+p
}

wait_caption() { # expected caption
    wait_window_name "$MAIN" "$1" || true
    expect_eq "caption" "$1" "$(window_name "$MAIN")"
}

# Waits for a visible window named exactly $1 that is none of the ones given after it; prints
# its id.
wait_other_window() {
    local name=$1 id; shift
    for _ in $(seq 150); do
        for id in $(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null || true); do
            case " $* " in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
        done
        sleep 0.1
    done
    return 1
}

# In the file chooser $1: select the proposed name, type the name $2, screenshot $3, Save.
type_name() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.3
    xdotool key --delay 50 ctrl+a
    xdotool type --delay 30 "$2"
    sleep 0.3
    screenshot root "$3"
    xdotool key Return
}

# The dialog $1 (its screenshot named $4) saves the recording of tone $3 under the typed name $2;
# the document is that file then.
save_in() {
    local saved=$SAVES/$2
    sleep 0.5
    screenshot root "$4"
    type_name "$1" "$2" "$4-typed"
    for _ in $(seq 100); do [ -s "$saved" ] && break; sleep 0.1; done
    [ -s "$saved" ] || fail "$2 was not saved"
    wait_caption "WaveHarvester - $saved"
    holds_tone "$saved" "$3"
}

holds_tone() { # saved file, tone number
    "$WH_COMPARE_SAMPLES" "$1" "$WORLD/tone$2.raw" >/dev/null && echo "ok: $1 holds tone $2" ||
        fail "$1 does not hold the samples of tone $2"
}

echo "== record, Stop, Ctrl+S: the real Save As dialog, a typed name"
start_recorder
record_tone 1
wait_caption "WaveHarvester - Untitled *"
press "$MAIN" ctrl+s
if dialog=$(wait_other_window "Save As"); then
    save_in "$dialog" first-take.wav 1 save-as-dialog
else
    fail "no Save As dialog"
fi
cp "$SAVES/first-take.wav" "$WORLD/first-take.copy"

echo "== Record on an unsaved recording asks first: Cancel, No, Yes (through the real dialog)"
press "$MAIN" ctrl+n
wait_caption "WaveHarvester - Untitled"
record_tone 2
wait_caption "WaveHarvester - Untitled *"
: >"$WAVEHARVESTER_MESSAGE_LOG"
echo Cancel >"$WAVEHARVESTER_PROMPT_ANSWERS"
press "$MAIN" ctrl+r
expect_eq "the question" "Save changes to Untitled *?" "$(messages)"
expect_eq "caption after Cancel" "WaveHarvester - Untitled *" "$(window_name "$MAIN")"
# Had Cancel started a recording, Record would be disabled now and ask nothing.
echo No >"$WAVEHARVESTER_PROMPT_ANSWERS"
press "$MAIN" ctrl+r
expect_eq "the question again" "Save changes to Untitled *?
Save changes to Untitled *?" "$(messages)"
wait_caption "WaveHarvester - Untitled"
record_tone 3 recording
wait_caption "WaveHarvester - Untitled *"
: >"$WAVEHARVESTER_MESSAGE_LOG"
echo Yes >"$WAVEHARVESTER_PROMPT_ANSWERS"
press "$MAIN" ctrl+r
if dialog=$(wait_other_window "Save As"); then
    expect_eq "the question before the dialog" "Save changes to Untitled *?" "$(messages)"
    # The recording starts once the file is saved: the document is that file, not modified.
    save_in "$dialog" third-take.wav 3 save-as-dialog-before-record
    record_tone 4 recording
    wait_caption "WaveHarvester - $SAVES/third-take.wav *"
else
    fail "Yes showed no Save As dialog"
fi

echo "== the replace question (scripted No): the dialog again, then a new name"
: >"$WAVEHARVESTER_MESSAGE_LOG"
echo Yes >"$WAVEHARVESTER_PROMPT_ANSWERS"
# New asks about the recording of tone 4; Yes saves it over third-take.wav, the document's file.
press "$MAIN" ctrl+n
wait_caption "WaveHarvester - Untitled"
expect_eq "New's question" "Save changes to third-take.wav?" "$(messages)"
holds_tone "$SAVES/third-take.wav" 4
record_tone 2
: >"$WAVEHARVESTER_MESSAGE_LOG"
echo No >"$WAVEHARVESTER_PROMPT_ANSWERS"
press "$MAIN" ctrl+s
if dialog=$(wait_other_window "Save As"); then
    type_name "$dialog" first-take.wav save-as-dialog-existing-name
    if again=$(wait_other_window "Save As" "$dialog"); then
        expect_eq "the replace question" "$SAVES/first-take.wav already exists.\\nDo you want to replace it?" \
            "$(messages)"
        save_in "$again" second-take.wav 2 save-as-dialog-after-no
    else
        fail "No did not bring the Save As dialog back"
    fi
else
    fail "no Save As dialog"
fi
cmp -s "$SAVES/first-take.wav" "$WORLD/first-take.copy" && echo "ok: first-take.wav unchanged" ||
    fail "first-take.wav changed"
close_program

echo "== the replace question in the real message box: No, the dialog again, then a new name"
# Every box is shown now, none is logged or answered by a script.
unset WAVEHARVESTER_MESSAGE_LOG
start_recorder
record_tone 3
wait_caption "WaveHarvester - Untitled *"
press "$MAIN" ctrl+s
if dialog=$(wait_other_window "Save As"); then
    type_name "$dialog" first-take.wav save-as-dialog-existing-name-real
    if box=$(wait_other_window "Save As" "$dialog"); then
        sleep 0.5
        screenshot root save-as-replace-question
        # The box is the small one, not a file chooser.
        width=$(xdotool getwindowgeometry --shell "$box" | sed -n 's/^WIDTH=//p')
        [ "$width" -lt 700 ] && echo "ok: a box of width $width" || fail "the window after Save is $width wide"
        xdotool windowfocus --sync "$box" 2>/dev/null || true
        xdotool key alt+n
        if again=$(wait_other_window "Save As" "$dialog" "$box"); then
            save_in "$again" fourth-take.wav 3 save-as-dialog-after-no-real
        else
            fail "No in the box did not bring the Save As dialog back"
        fi
    else
        fail "no replace question"
    fi
else
    fail "no Save As dialog"
fi
cmp -s "$SAVES/first-take.wav" "$WORLD/first-take.copy" && echo "ok: first-take.wav still unchanged" ||
    fail "first-take.wav changed"
close_program

finish
