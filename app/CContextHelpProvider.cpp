#include "CContextHelpProvider.h"

#include "Automation.h"
#include "MessageBox.h"

#include <wx/eventfilter.h>
#include <wx/popupwin.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/utils.h>
#include <wx/window.h>

namespace {

// A help text wraps at this width, in pixels: a sentence or two in a few lines.
constexpr int kTextWidth = 320;
constexpr int kMargin = 4;
// The popup stands this far below the pointer, clear of the cursor.
constexpr int kBelowPointer = 20;

// The help text in the desktop's tooltip colours. It takes no mouse capture (as the toolkit's
// tip window does), so that the next Shift+F1, whose context help mode captures the mouse, has
// nothing to undo; it watches the program's events instead and goes at the next click, key or menu.
class HelpPopup : public wxPopupWindow, public wxEventFilter {
public:
    HelpPopup(wxWindow* parent, const wxString& text) : wxPopupWindow(parent, wxBORDER_SIMPLE)
    {
        SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOBK));
        auto* label = new wxStaticText(this, wxID_ANY, text, wxPoint(kMargin, kMargin));
        label->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
        label->Wrap(kTextWidth);
        SetClientSize(label->GetSize() + wxSize(2 * kMargin, 2 * kMargin));
        Position(wxGetMousePosition(), wxSize(0, kBelowPointer));
        wxEvtHandler::AddFilter(this);
        Show();
    }
    ~HelpPopup() override { wxEvtHandler::RemoveFilter(this); }

    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        if (!m_closing && (type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN ||
                           type == wxEVT_KEY_DOWN || type == wxEVT_MENU_OPEN)) {
            m_closing = true;
            Hide();
            CallAfter([this] { Destroy(); });
        }
        return Event_Skip;
    }

private:
    bool m_closing = false;
};

} // namespace

bool CContextHelpProvider::ShowHelp(wxWindowBase* window)
{
    const wxString text = GetHelpTextMaybeAtPoint(window);
    if (text.empty())
        return false;
    if (m_popup)
        m_popup->Destroy();
    // The popup belongs to the control's window (the frame or the dialog), not to the form,
    // whose focus handling counts its children.
    m_popup = new HelpPopup(wxGetTopLevelParent(static_cast<wxWindow*>(window)), text);
    AppendToAutomationLog(kHelpLogVariable, MessageLogLine(text.utf8_string()));
    return true;
}
