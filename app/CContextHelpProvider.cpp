#include "CContextHelpProvider.h"

#include "Automation.h"
#include "MessageBox.h"

#include <wx/tipwin.h>

namespace {

// The width a help text wraps at, in pixels: a sentence or two in a few lines.
constexpr wxCoord kTipWidth = 320;

} // namespace

CContextHelpProvider::~CContextHelpProvider()
{
    if (m_tip != nullptr)
        m_tip->SetTipWindowPtr(nullptr);
}

bool CContextHelpProvider::ShowHelp(wxWindowBase* window)
{
    const wxString text = GetHelpTextMaybeAtPoint(window);
    if (text.empty())
        return false;
    if (m_tip != nullptr) {
        m_tip->SetTipWindowPtr(nullptr);
        m_tip->Close();
    }
    m_tip = new wxTipWindow(static_cast<wxWindow*>(window), text, kTipWidth, &m_tip);
    AppendToAutomationLog(kHelpLogVariable, MessageLogLine(text.utf8_string()));
    return true;
}
