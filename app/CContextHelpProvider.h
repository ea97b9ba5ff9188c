// Context help (Shift+F1, then a click on a control): the control's help text in a tip window
// beside the pointer, closed by the next click or key. When WAVEHARVESTER_HELP_LOG names a file,
// each text shown is also appended there, one a line, so that a test can read what the user saw.
#pragma once

#include <wx/cshelp.h>

class wxTipWindow;

class CContextHelpProvider : public wxSimpleHelpProvider {
public:
    ~CContextHelpProvider() override;
    bool ShowHelp(wxWindowBase* window) override;

private:
    wxTipWindow* m_tip = nullptr; // the one shown; the tip window clears this when it closes
};
