/*
 * Builds the help dialog: a read-only, word-wrapped text control filled from HelpText, with an OK
 * button below it, in a resizable window centred on its parent.
 */
#include "CHelpWindow.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

// Returns a string literal with static storage, so the pointer stays valid for the whole run and
// is never freed by callers.
const char* HelpText()
{
    // Paragraphs are single long lines, because wxTE_WORDWRAP does the wrapping. Headings stand on
    // lines of their own, and commands are indented by four spaces. The shortcuts named here must
    // follow the main accelerator table. The temporary folder order given (TMP, TEMP, TMPDIR, then
    // the cache folder) repeats DefaultTempFolder, so a change to either must be made in both
    // places.
    return "WaveHarvester records the sound that other programs play.\n"
           "\n"
           "How it works\n"
           "WaveHarvester comes with a capture driver, the playback device \"Playback through "
           "WaveHarvester\". Whatever is played through it still reaches your sound card, so you hear "
           "it, and WaveHarvester gets a copy while it records. Options > Settings chooses the sound "
           "card it goes on to (Audio playback device); \"(Auto select)\" is the one you heard before.\n"
           "\n"
           "1. Make \"Playback through WaveHarvester\" the preferred device\n"
           "Programs must play through it. When you press Record and another device is preferred, "
           "WaveHarvester opens the device chooser and says so: pick \"Playback through WaveHarvester\" "
           "there, then press Record again. To do it yourself:\n"
           "- With a sound server (PipeWire or PulseAudio, as on most desktops): choose \"Playback "
           "through WaveHarvester\" as the output device in the desktop's sound settings, or type\n"
           "    pactl set-default-sink waveharvester\n"
           "- With ALSA alone: add the line\n"
           "    pcm.!default \"waveharvester\"\n"
           "to the file .asoundrc in your home folder (remove it to go back), or open the chooser with\n"
           "    capdrv --choose\n"
           "A single program can also play into the device directly, for example\n"
           "    aplay -D waveharvester song.wav\n"
           "\n"
           "2. Record\n"
           "Press Record (Ctrl+R), then play the sound in any program. The recording starts with "
           "the first sound that is not silence. Pause (Ctrl+U) leaves a stretch out; Stop (Ctrl+P) "
           "ends the recording. \"You have unsaved data!\" is shown until you save it.\n"
           "\n"
           "3. Play back and save\n"
           "Play (Ctrl+Y) plays the recording or an opened wave file; the slider moves the position "
           "and To Start (Ctrl+A) goes back to the beginning. Save (Ctrl+S) or Save As writes a PCM "
           "wave file. Open (Ctrl+O) shows any PCM wave file's format, sizes and length.\n"
           "\n"
           "Where recordings go\n"
           "While you record, the sound goes into a temporary file (~WHcd1.tmp) in the folder for "
           "temporary files that Options > Settings names (at first the folder TMP, TEMP or "
           "TMPDIR names, else ~/.cache/waveharvester); it is deleted when WaveHarvester ends. "
           "A recording is kept only when you save it: Save or Save As writes it where you choose. "
           "These dialogs start in the default folder of the settings: the last folder you used, "
           "or the one you set there.\n"
           "\n"
           "When the driver is not working\n"
           "WaveHarvester starts the driver's service, capdrv, by itself. If it says \"Driver isn't "
           "working properly.\", the driver has been turned off for you or could not start: type\n"
           "    capdrv --install\n"
           "in a terminal (it turns the driver on and starts it), then start WaveHarvester again. "
           "\"Driver for this program isn't installed.\" means the package is not installed completely: "
           "install the waveharvester package again. If what you record is not heard, choose your "
           "sound card in Options > Settings. capdrv --uninstall turns the driver off for you.\n"
           "\n"
           "Shift+F1 and then a click on a control tells what the control is for.";
}

// The dialog starts at 560 by 600 pixels. wxRESIZE_BORDER lets the user enlarge it.
CHelpWindow::CHelpWindow(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "WaveHarvester Help", wxDefaultPosition, wxSize(560, 600),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER)
{
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* text = new wxTextCtrl(this, wxID_ANY, HelpText(), wxDefaultPosition, wxDefaultSize,
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    // The text control has proportion 1 and wxEXPAND, so it takes all the extra room on a resize.
    // It gets 8-pixel borders on every side, while the button gets them only to its right and
    // below, so no double gap forms between the two.
    sizer->Add(text, 1, wxEXPAND | wxALL, 8);
    // wxDialog ends the modal loop for wxID_OK by itself, so ShowModal returns without a handler
    // here.
    sizer->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALIGN_RIGHT | wxRIGHT | wxBOTTOM, 8);
    // SetSizer, unlike SetSizerAndFit, keeps the given 560 by 600 size rather than shrinking the
    // dialog to its contents.
    SetSizer(sizer);
    CentreOnParent();
}
