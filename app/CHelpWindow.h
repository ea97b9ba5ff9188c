// The program's help, for users of the installed program: making the virtual device the one
// programs play through (on ALSA and on a sound server), recording, playing back and saving,
// where recordings go, and what to do when the driver is not working.
#pragma once

#include <wx/dialog.h>

class CHelpWindow : public wxDialog {
public:
    explicit CHelpWindow(wxWindow* parent);
};

// The help text.
const char* HelpText();
