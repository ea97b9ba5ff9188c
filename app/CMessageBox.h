// Every box of the program as a real modal box on the GUI thread (PresentMessageBox is the
// platform's message box presenter): the caption, the text wrapped to a readable width, the
// exclamation icon (the question mark for the framework's Save changes question) drawn by the
// program itself, since GTK's own message dialog draws none, and the buttons the box type asks
// for. The box belongs to the window the user is in, the innermost open modal dialog, else the
// main window: it is centred on that window and stacked above it.
#pragma once

#include "Win32Types.h"

#include <wx/dialog.h>

#include <string>

class CMessageBox : public wxDialog {
public:
    CMessageBox(wxWindow* owner, const wxString& text, const wxString& caption, UINT type);

    // Shows the box until a button (or Escape, or the close box) answers it: IDOK, IDYES, IDNO
    // or IDCANCEL.
    int DoModal();
};

int PresentMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);

// The window a box shown now belongs to; null when no window of the program is shown.
wxWindow* MessageBoxOwner();
