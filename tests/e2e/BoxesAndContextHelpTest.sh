#!/usr/bin/env bash
# Real boxes and context help of the real program under its own X server, closed with keys as a
# user closes them (no message log here, so every box is shown): a box has the caption
# "WaveHarvester", its text and a visible exclamation icon; a box from the settings dialog belongs
# to the dialog (transient for it, stacked above it, centred on it) and the dialog stays open
# behind it; the replace question keeps Yes (Enter) and No (Escape); Shift+F1 and a click on a
# control of the main form or of the settings dialog show that control's help text in a popup,
# F1 and Shift+F1 working also while every control of the form is disabled.
source "$(dirname "$0")/window_lib.sh"

unset WAVEHARVESTER_MESSAGE_LOG
export WAVEHARVESTER_HELP_LOG="$WORLD/help.log"
mkdir -p "$WORLD/music"
sox -n -r 22050 -c 1 -b 16 "$WORLD/music/take.wav" synth 0.5 sine 440
sox -n -r 8000 -c 1 -b 8 "$WORLD/music/old.wav" synth 0.25 sine 300
cp "$WORLD/music/old.wav" "$WORLD/old-before.wav"
# What Save As writes of take.wav: a 44-byte header and half a second of 16-bit samples.
SAVED_SIZE=$((44 + 11025 * 2))

# Geometry of a window as X Y WIDTH HEIGHT (position on the screen).
geometry() {
    local WINDOW X Y WIDTH HEIGHT SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    echo "$X $Y $WIDTH $HEIGHT"
}

# The windows on the screen from the top of the stack down, as decimal ids.
stacking_order() { xwininfo -root -children | awk '/^ +0x/ { printf "%d\n", $1 }'; }

# Whether the first window lies above the second.
stacked_above() {
    local order; order=$(stacking_order)
    local upper lower
    upper=$(grep -n -x "$1" <<<"$order" | cut -d: -f1)
    lower=$(grep -n -x "$2" <<<"$order" | cut -d: -f1)
    [ -n "$upper" ] && [ -n "$lower" ] && [ "$upper" -lt "$lower" ]
}

# The window a window is transient for, as a decimal id ("" when none).
transient_for() {
    xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null | awk '/window id #/ { printf "%d\n", $NF }'
}

# How many strongly coloured pixels a region of a window shows: "left" is the box's left edge,
# where its icon stands (a 48-pixel icon inside a 12-pixel border), "right" the rest (text and
# buttons, drawn in greys).
coloured_pixels() { # window region name
    local file="$WH_SCREENSHOTS/$3.png" crop
    import -window "$1" "$file"
    if [ "$2" = left ]; then crop="72x+0+0"; else crop="+72+0"; fi
    convert "$file" -crop "$crop" +repage -colorspace HCL -channel G -separate +channel -threshold 30% \
        -format "%[fx:round(mean*w*h)]" info:
}

# Checks a box: its icon is there (a coloured area in its left part, none elsewhere), waiting
# (a minute at most) for the box to be drawn.
expect_icon() { # box what file-name
    local left=0 right=0
    for _ in $(seq 120); do
        left=$(coloured_pixels "$1" left "$3-left")
        right=$(coloured_pixels "$1" right "$3-right")
        [ "$left" -ge 300 ] && [ "$right" -lt 20 ] && break
        sleep 0.5
    done
    if [ "$left" -ge 300 ] && [ "$right" -lt 20 ]; then
        echo "ok: $2 shows its icon ($left coloured pixels beside $right)"
    else
        fail "$2: no icon ($left coloured pixels in its left part, $right in the rest)"
    fi
}

# Checks that a box is centred on a window (to a few pixels).
expect_centred() { # box window what
    local bx by bw bh wx wy ww wh
    read -r bx by bw bh <<<"$(geometry "$1")"
    read -r wx wy ww wh <<<"$(geometry "$2")"
    local dx=$(((bx + bw / 2) - (wx + ww / 2))) dy=$(((by + bh / 2) - (wy + wh / 2)))
    if [ "${dx#-}" -le 3 ] && [ "${dy#-}" -le 3 ]; then
        echo "ok: $3"
    else
        fail "$3: the box's centre is $dx,$dy pixels off (box $bx,$by ${bw}x$bh on $wx,$wy ${ww}x$wh)"
    fi
}

# Whether a window is on the screen.
shown() { xwininfo -id "$1" 2>/dev/null | grep -q "Map State: IsViewable"; }

# Waits (a minute at most) until a window has left the screen.
wait_closed() {
    for _ in $(seq 600); do
        shown "$1" || return 0
        sleep 0.1
    done
    return 1
}

# The popups on the screen (mapped override-redirect windows of some size: menus, the help
# text), one a line as "id x y width height".
popups() {
    local id info
    for id in $(xwininfo -root -children | awk '/^ +0x/ { print $1 }'); do
        info=$(xwininfo -id "$id" 2>/dev/null) || continue
        grep -q "Map State: IsViewable" <<<"$info" || continue
        grep -q "Override Redirect State: yes" <<<"$info" || continue
        awk -F: -v id="$id" '/Absolute upper-left X/ { x = $2 + 0 } /Absolute upper-left Y/ { y = $2 + 0 }
            /Width/ { w = $2 + 0 } /Height/ { h = $2 + 0 }
            END { if (w > 40 && h > 10) print id, x, y, w, h }' <<<"$info"
    done
}

# Waits (a minute at most) for a popup within reach of a point on the screen.
wait_popup_near() { # x y
    for _ in $(seq 300); do
        popups | awk -v x="$1" -v y="$2" '
            x > $2 - 60 && x < $2 + $4 + 60 && y > $3 - 60 && y < $3 + $5 + 60 { found = 1 }
            END { exit !found }' && return 0
        sleep 0.2
    done
    return 1
}

# Waits (a minute at most) until a popup is open, or until none is.
wait_popup() { for _ in $(seq 300); do [ -n "$(popups)" ] && return 0; sleep 0.2; done; return 1; }
wait_no_popup() { for _ in $(seq 300); do [ -z "$(popups)" ] && return 0; sleep 0.2; done; return 1; }

# Waits (a minute at most) for a box: a visible window of that name that is not a popup.
wait_box() {
    local id
    for _ in $(seq 600); do
        for id in $(xdotool search --onlyvisible --name "$1" 2>/dev/null || true); do
            xwininfo -id "$id" 2>/dev/null | grep -q "Override Redirect State: no" && { echo "$id"; return 0; }
        done
        kill -0 "$PROGRAM_PID" 2>/dev/null || break
        sleep 0.1
    done
    return 1
}

# Waits (a minute at most) until the help log holds that many lines; prints the last.
help_line() {
    for _ in $(seq 600); do
        [ "$(wc -l <"$WAVEHARVESTER_HELP_LOG" 2>/dev/null || echo 0)" -ge "$1" ] && break
        sleep 0.1
    done
    sed -n "$1p" "$WAVEHARVESTER_HELP_LOG" 2>/dev/null
}

# Opens a menu of the main window with its Alt key and chooses an item by its mnemonic.
menu_item() { # window menu-key item-key
    press "$1" Escape
    wait_no_popup || fail "a popup stays open before the menu"
    press "$1" "alt+$2"
    wait_popup || fail "the menu did not open"
    press "$1" "$3"
}

# Shift+F1 in a window, then a click at a point given in the window's own dialog units: a dialog
# is as many units wide and high as given; the main frame is as many wide, with the form at its
# bottom below the menu bar, its units about as high as they are wide. The help log notes when
# the mode has begun; the click comes after that, and the help text it shows and its popup are
# checked.
HELP_LINES=0
expect_context_help() { # window frame|dialog width-units height-units x-units y-units expected what [screenshot]
    local wx wy ww wh x y
    read -r wx wy ww wh <<<"$(geometry "$1")"
    x=$((wx + $5 * ww / $3))
    if [ "$2" = frame ]; then y=$((wy + wh - ($4 - $6) * ww / $3)); else y=$((wy + $6 * wh / $4)); fi
    press "$1" shift+F1
    HELP_LINES=$((HELP_LINES + 1))
    expect_eq "Shift+F1 begins context help before the click on $8" "(context help)" "$(help_line "$HELP_LINES")"
    xdotool mousemove "$x" "$y" click 1
    HELP_LINES=$((HELP_LINES + 1))
    expect_eq "help for $8" "$7" "$(help_line "$HELP_LINES")"
    wait_popup_near "$x" "$y" || fail "no help popup beside the click on $8"
    if [ -n "${9:-}" ]; then screenshot root "$9"; fi
    # The popup goes with the next key (the next Shift+F1, say).
}

echo "== a box at start-up: caption, icon, centred on the screen (no window yet), closed with Enter"
start_program "$WORLD"
if box=$(wait_box "^WaveHarvester$"); then
    expect_icon "$box" "the start-up box" message-box-icon
    screenshot root message-box-with-icon
    read -r sw sh <<<"$(xwininfo -root | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')"
    read -r bx by bw bh <<<"$(geometry "$box")"
    dx=$((bx + bw / 2 - sw / 2)) dy=$((by + bh / 2 - sh / 2))
    if [ "${dx#-}" -le 3 ] && [ "${dy#-}" -le 3 ]; then echo "ok: the start-up box is centred on the screen"
    else fail "the start-up box is not centred on the screen (${dx},${dy} off)"; fi
    press "$box" Return
    wait_closed "$box" || fail "Enter did not close the start-up box"
else
    fail "no start-up box; program log: $(cat "$WORLD/program.log")"
fi

if frame=$(wait_window "^WaveHarvester - "); then
    echo "== every control of the form disabled (no driver, no file): F1 and Shift+F1 still work"
    press "$frame" F1
    if help=$(wait_window "^WaveHarvester Help$"); then
        echo "ok: F1 opens the help window"
        press "$help" Escape
        wait_closed "$help" || fail "Escape did not close the help window"
    else
        fail "F1 did not open the help window"
    fi
    # The form is 237 x 125 units; the buttons lie 90..108 units down.
    expect_context_help "$frame" frame 237 125 207 99 "Record" "the Record button (frame)" context-help-main-form
    expect_context_help "$frame" frame 237 125 27 99 "To Start" "the To Start button (frame)"

    echo "$WORLD/music/take.wav" >>"$WAVEHARVESTER_FILE_DIALOG_ANSWERS"
    press "$frame" ctrl+o
    wait_window_name "$frame" "WaveHarvester - $WORLD/music/take.wav" || fail "Ctrl+O did not open the file"

    echo "== Save As on an existing file: the replace question keeps No (Escape) and Yes (Enter)"
    echo "$WORLD/music/old.wav" >>"$WAVEHARVESTER_FILE_DIALOG_ANSWERS"
    menu_item "$frame" f a
    if question=$(wait_box "^Save As$"); then
        expect_icon "$question" "the replace question" replace-question-icon
        expect_eq "the replace question belongs to the main window" "$frame" "$(transient_for "$question")"
        screenshot root replace-question
        press "$question" Escape
        wait_closed "$question" || fail "Escape did not answer the replace question"
        cmp -s "$WORLD/music/old.wav" "$WORLD/old-before.wav" && echo "ok: No keeps the old file" ||
            fail "No changed the old file"
    else
        fail "no replace question"
    fi
    echo "$WORLD/music/old.wav" >>"$WAVEHARVESTER_FILE_DIALOG_ANSWERS"
    menu_item "$frame" f a
    if question=$(wait_box "^Save As$"); then
        press "$question" Return
        wait_closed "$question" || fail "Enter did not answer the replace question"
        for _ in $(seq 600); do [ "$(stat -c %s "$WORLD/music/old.wav")" = "$SAVED_SIZE" ] && break; sleep 0.1; done
        expect_eq "Yes replaces the file with the document" "$SAVED_SIZE" "$(stat -c %s "$WORLD/music/old.wav")"
    else
        fail "no replace question the second time"
    fi

    echo "== the settings dialog: context help on its controls, then a box from its OK"
    menu_item "$frame" o s
    if dialog=$(wait_window "^WaveHarvester Configuration$"); then
        # The dialog is 258 x 230 units.
        expect_context_help "$dialog" dialog 258 230 99 55 \
            "The sound card or output that the recorded sound is passed on to, so that you still hear it. (Auto select) takes the one you used before." \
            "the device list" context-help-settings-dialog
        expect_context_help "$dialog" dialog 258 230 150 118 "Where the Open and Save As dialogs start." \
            "the Default Open/SaveAs folder group"
        expect_context_help "$dialog" dialog 258 230 99 191 "The file the capture driver's protocol is written to." \
            "the disabled protocol file"

        # A folder that does not exist: OK shows message 61220 over the dialog.
        press "$dialog" Tab Tab Tab ctrl+a
        xdotool type --delay 20 "$WORLD/missing"
        press "$dialog" Return
        if box=$(wait_box "^WaveHarvester$"); then
            expect_icon "$box" "the box over the dialog" message-box-over-dialog-icon
            screenshot root message-box-over-settings-dialog
            expect_eq "the box belongs to the dialog" "$dialog" "$(transient_for "$box")"
            stacked_above "$box" "$dialog" && echo "ok: the box lies above the dialog" ||
                fail "the box is not stacked above the dialog: $(stacking_order | tr '\n' ' ')"
            stacked_above "$dialog" "$frame" && echo "ok: the dialog stays above the main window" ||
                fail "the main window was raised over the dialog: $(stacking_order | tr '\n' ' ')"
            expect_centred "$box" "$dialog" "the box is centred on the dialog"
            press "$box" Return
            wait_closed "$box" || fail "Enter did not close the box over the dialog"
            shown "$dialog" && echo "ok: the dialog stays open after the box" || fail "the dialog closed with the box"
            expect_eq "nothing saved after the failed OK" "" "$(registry_value TmpDir | grep missing || true)"
        else
            fail "no box after OK with a missing folder"
        fi
        press "$dialog" Escape
        wait_closed "$dialog" || fail "Escape did not close the dialog"
    else
        fail "the settings dialog did not open"
    fi
    close_program
    expect_eq "exit code" 0 "$EXIT_CODE"
else
    fail "no main window; program log: $(cat "$WORLD/program.log")"
fi

finish
