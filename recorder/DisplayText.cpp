#include "DisplayText.h"

#include <wx/dcclient.h>
#include <wx/stattext.h>

namespace {

// The text colour of the toolkit's labels; asking builds a label, so it is asked once and again
// only after a change of the desktop's colours.
wxColour& LabelColour()
{
    static wxColour colour;
    if (!colour.IsOk())
        colour = wxStaticText::GetClassDefaultAttributes().colFg;
    return colour;
}

} // namespace

DisplayText::DisplayText(wxWindow* parent, wxWindowID id, const wxString& text, const wxPoint& position,
                         const wxSize& size, int alignment)
    : m_text(text), m_alignment(alignment)
{
    // No background of its own: the form's, drawn first in the same frame, shows through.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, position, size, wxBORDER_NONE);
    // Set on the control itself, so that painting never asks the toolkit for its defaults.
    SetFont(parent->GetFont());
    SetForegroundColour(LabelColour());
    Bind(wxEVT_PAINT, &DisplayText::OnPaint, this);
}

void DisplayText::TakeParentLook()
{
    LabelColour() = wxStaticText::GetClassDefaultAttributes().colFg;
    SetFont(GetParent()->GetFont());
    SetForegroundColour(LabelColour());
    Refresh();
}

void DisplayText::SetLabel(const wxString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    Refresh();
}

void DisplayText::OnPaint(wxPaintEvent&)
{
    wxPaintDC dc(this);
    dc.SetFont(GetFont());
    dc.SetTextForeground(GetForegroundColour());
    dc.DrawLabel(m_text, wxRect(GetClientSize()), m_alignment | wxALIGN_TOP);
}
