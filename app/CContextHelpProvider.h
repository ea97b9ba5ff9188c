// Context help (Shift+F1, then a click on a control): the control's help text in a popup beside
// the pointer until the next click, key or menu anywhere in the program. When
// WAVEHARVESTER_HELP_LOG names a file, each text shown is also appended there, one a line, so
// that a test can read what the user saw (see Automation.h).
#pragma once

#include <wx/cshelp.h>
#include <wx/weakref.h>

class CContextHelpProvider : public wxSimpleHelpProvider {
public:
    bool ShowHelp(wxWindowBase* window) override;

private:
    wxWeakRef<wxWindow> m_popup; // the text shown last, while it is on the screen
};
