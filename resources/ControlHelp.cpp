/*
 * Looks up the context-help text of a dialog control in one table keyed by template and control
 * id. The shared IDC_STATIC labels and group boxes are told apart by their exact caption. An entry
 * either names a command, whose string-table prompt up to the first newline becomes the text, or
 * carries its own text. FormHelpText gives the text for a template's window itself.
 */
#include "ControlHelp.h"

#include "ResourceIds.h"

#include <cstring>

namespace {

// A control's help: by its id, or, for IDC_STATIC, by its caption. A transport button's text is
// its command's prompt (the status-bar part of the string table entry).
struct ControlHelpEntry {
    UINT templateId;
    UINT controlId;
    // Compared only for IDC_STATIC entries, where it must equal the control's caption exactly.
    const char* caption;
    // When nonzero, the text comes from this command's prompt and the text field is not read. When
    // zero, the entry's text field is the answer, so such an entry must carry one.
    UINT promptCommand;
    const char* text;
};

// Each of these texts is shared by a value and its label, so both show the same help.
constexpr const char* kFullSize = "The size of the whole wave file in bytes, its header included.";
constexpr const char* kDataSize = "The size of the sound data in bytes.";
constexpr const char* kLength = "The length of the sound in seconds.";
constexpr const char* kPosition = "The playing position in seconds.";
constexpr const char* kDevice = "The sound card or output that the recorded sound is passed on to, so that you "
                                "still hear it. (Auto select) takes the one you used before.";
constexpr const char* kTmpDir = "The folder that holds a recording until you save it. It needs room for large "
                                "files.";
constexpr const char* kDefDir = "Where the Open and Save As dialogs start.";
constexpr const char* kProtocol = "The capture driver writes a protocol of its work to this file, for finding "
                                  "faults.";
constexpr const char* kSounds = "Switches off the sounds of desktop events while WaveHarvester runs, so that "
                                "they are not recorded.";

// Scanned in order, and the first match wins. IDC_STATIC appears several times per template, and
// only the caption decides which of those entries applies.
constexpr ControlHelpEntry kEntries[] = {
    {IDD_WAVEHARVESTER_FORM, IDC_TO_START, nullptr, ID_TO_START, nullptr},
    {IDD_WAVEHARVESTER_FORM, IDC_PLAY, nullptr, ID_PLAY, nullptr},
    {IDD_WAVEHARVESTER_FORM, IDC_PAUSE, nullptr, ID_PAUSE, nullptr},
    {IDD_WAVEHARVESTER_FORM, IDC_STOP, nullptr, ID_STOP, nullptr},
    {IDD_WAVEHARVESTER_FORM, IDC_RECORD, nullptr, ID_RECORD, nullptr},
    {IDD_WAVEHARVESTER_FORM, IDC_SLIDER, nullptr, 0, "The playing position. Drag it to play from another point."},
    {IDD_WAVEHARVESTER_FORM, IDC_POSITION, nullptr, 0, kPosition},
    {IDD_WAVEHARVESTER_FORM, IDC_STATIC, "Position (sec.):", 0, kPosition},
    {IDD_WAVEHARVESTER_FORM, IDC_STATUS, nullptr, 0, "What WaveHarvester is doing: playing, recording or paused."},
    {IDD_WAVEHARVESTER_FORM, IDC_STATIC, "Status", 0,
     "What WaveHarvester is doing, with lamps for playing, recording and paused."},
    {IDD_WAVEHARVESTER_FORM, IDC_LOST_SECONDS, nullptr, 0,
     "How much sound was lost while recording because the computer was too busy."},
    {IDD_WAVEHARVESTER_FORM, IDC_PLAYING_LAMP, nullptr, 0, "Lit while the sound plays."},
    {IDD_WAVEHARVESTER_FORM, IDC_RECORDING_LAMP, nullptr, 0, "Lit while WaveHarvester records."},
    {IDD_WAVEHARVESTER_FORM, IDC_PAUSE_LAMP, nullptr, 0, "Lit while playing or recording is paused."},
    {IDD_WAVEHARVESTER_FORM, IDC_FORMAT, nullptr, 0,
     "The sound's format: samples per second, bits per sample and channels."},
    {IDD_WAVEHARVESTER_FORM, IDC_STATIC, "File", 0,
     "The format, sizes and length of the opened file or of the recording."},
    {IDD_WAVEHARVESTER_FORM, IDC_FULL_SIZE, nullptr, 0, kFullSize},
    {IDD_WAVEHARVESTER_FORM, IDC_STATIC, "Full size (bytes):", 0, kFullSize},
    {IDD_WAVEHARVESTER_FORM, IDC_DATA_SIZE, nullptr, 0, kDataSize},
    {IDD_WAVEHARVESTER_FORM, IDC_STATIC, "Data size (bytes):", 0, kDataSize},
    {IDD_WAVEHARVESTER_FORM, IDC_LENGTH, nullptr, 0, kLength},
    {IDD_WAVEHARVESTER_FORM, IDC_STATIC, "Length (sec.):", 0, kLength},
    {IDD_WAVEHARVESTER_FORM, IDC_UNSAVED, nullptr, 0,
     "Shown while a recording is not saved. Save it with Save As in the File menu."},

    {IDD_SETTINGS, IDOK, nullptr, 0, "Checks and applies the settings and closes the dialog."},
    {IDD_SETTINGS, IDCANCEL, nullptr, 0, "Closes the dialog and leaves every setting as it was."},
    {IDD_SETTINGS, IDC_STATIC, "System sounds", 0, kSounds},
    {IDD_SETTINGS, IDC_SOUNDS_OFF, nullptr, 0, kSounds},
    {IDD_SETTINGS, IDC_STATIC, "Audio playback device", 0, kDevice},
    {IDD_SETTINGS, IDC_REAL_DEVICE, nullptr, 0, kDevice},
    {IDD_SETTINGS, IDC_STATIC, "Folder for the temporary files", 0, kTmpDir},
    {IDD_SETTINGS, IDC_TMP_DIR, nullptr, 0, kTmpDir},
    {IDD_SETTINGS, IDC_TMP_DIR_BROWSE, nullptr, 0, "Chooses the folder for the temporary files."},
    {IDD_SETTINGS, IDC_STATIC, "Default Open/SaveAs folder", 0, kDefDir},
    {IDD_SETTINGS, IDC_LAST_USED_DIR, nullptr, 0, "The Open and Save As dialogs start in the folder you used last."},
    {IDD_SETTINGS, IDC_THIS_DIR, nullptr, 0, "The Open and Save As dialogs start in the folder below."},
    {IDD_SETTINGS, IDC_DEF_DIR, nullptr, 0, "The folder where the Open and Save As dialogs start when \"This "
                                            "folder:\" is chosen."},
    {IDD_SETTINGS, IDC_DEF_DIR_BROWSE, nullptr, 0, "Chooses the folder where the Open and Save As dialogs start."},
    {IDD_SETTINGS, IDC_STATIC, "Driver debugging", 0, kProtocol},
    {IDD_SETTINGS, IDC_PROTOCOL_ON, nullptr, 0, kProtocol},
    {IDD_SETTINGS, IDC_PROTOCOL_FILE, nullptr, 0, "The file the capture driver's protocol is written to."},
    {IDD_SETTINGS, IDC_PROTOCOL_BROWSE, nullptr, 0, "Chooses the file for the capture driver's protocol."},
};

std::string PromptOf(UINT command)
{
    // Keeps the part before the first newline. Without a newline, find gives npos and the whole
    // string is kept. For example, "Plays the sound", a newline and "Play" gives "Plays the
    // sound".
    const std::string prompt = LoadResourceString(command);
    return prompt.substr(0, prompt.find('\n'));
}

} // namespace

std::string ControlHelpText(UINT templateId, const TemplateControl& control)
{
    for (const ControlHelpEntry& entry : kEntries) {
        // An entry for another template with the same id is skipped, so one id may name different
        // controls in different templates.
        if (entry.templateId != templateId || entry.controlId != control.id)
            continue;
        // A label without a caption never matches, and neither does an IDC_STATIC entry without
        // one.
        if (control.id == IDC_STATIC &&
            (control.text == nullptr || entry.caption == nullptr || std::strcmp(control.text, entry.caption) != 0))
            continue;
        return entry.promptCommand != 0 ? PromptOf(entry.promptCommand) : entry.text;
    }
    // A control with no entry gets the empty text.
    return "";
}

std::string FormHelpText(UINT templateId)
{
    switch (templateId) {
    case IDD_WAVEHARVESTER_FORM:
        return "WaveHarvester records the sound other programs play. Press Shift+F1 and click a control to "
               "learn what it is for; F1 opens the help.";
    case IDD_SETTINGS:
        return "Where WaveHarvester passes the sound on, where it keeps recordings until they are saved, "
               "and where its dialogs start. Press Shift+F1 and click a control to learn what it is for.";
    // Any other template gets the empty text.
    default:
        return "";
    }
}
