// One text of the form's display (position, sizes, length, format, status, lost seconds) that
// draws itself. A new text repaints only the control's own rectangle; a toolkit label would
// have the whole window laid out again for every change, several times a second while sound
// plays or records.
#pragma once

#include <wx/window.h>

class DisplayText : public wxWindow {
public:
    // alignment: wxALIGN_LEFT, wxALIGN_CENTRE_HORIZONTAL or wxALIGN_RIGHT.
    DisplayText(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& position, const wxSize& size,
                int alignment);

    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return m_text; }
    // Like a label, never a stop of the keyboard's focus.
    bool AcceptsFocus() const override { return false; }
    // Takes the form's font and the toolkit labels' text colour again (after a change of the
    // desktop's colours).
    void TakeParentLook();

private:
    void OnPaint(wxPaintEvent& event);

    wxString m_text;
    int m_alignment;
};
