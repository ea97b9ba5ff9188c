#include "CMessageBox.h"

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

// A long text wraps at about this many average characters.
constexpr int kTextWidthInCharacters = 70;
constexpr int kBorder = 12;

} // namespace

CMessageBox::CMessageBox(wxWindow* owner, const wxString& text, const wxString& caption, UINT type)
    : wxDialog(owner, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)
{
    long buttons = wxOK;
    int escape = wxID_OK;
    switch (type & MB_TYPEMASK) {
    case MB_YESNOCANCEL: buttons = wxYES_NO | wxCANCEL; escape = wxID_CANCEL; break;
    case MB_YESNO: buttons = wxYES_NO; escape = wxID_NO; break;
    case MB_OKCANCEL: buttons = wxOK | wxCANCEL; escape = wxID_CANCEL; break;
    default: break;
    }
    // The framework's question keeps its question mark; every other box has the exclamation.
    const bool question = (type & MB_ICONEXCLAMATION) != MB_ICONEXCLAMATION && (type & MB_ICONQUESTION) != 0;

    auto* message = new wxBoxSizer(wxHORIZONTAL);
    // The desktop's icon theme draws the icon; where it has none, wx's own drawing stands in.
    message->Add(new wxStaticBitmap(this, wxID_ANY,
                                    wxArtProvider::GetBitmap(question ? wxART_QUESTION : wxART_WARNING,
                                                             wxART_MESSAGE_BOX)),
                 wxSizerFlags().Top().Border(wxRIGHT, kBorder));
    auto* label = new wxStaticText(this, wxID_ANY, text);
    label->Wrap(GetCharWidth() * kTextWidthInCharacters);
    message->Add(label, wxSizerFlags(1).CentreVertical());

    auto* layout = new wxBoxSizer(wxVERTICAL);
    layout->Add(message, wxSizerFlags(1).Expand().Border(wxALL, kBorder));
    layout->Add(CreateSeparatedButtonSizer(buttons), wxSizerFlags().Expand().Border(wxALL & ~wxTOP, kBorder));
    SetSizerAndFit(layout);

    SetEscapeId(escape);
    if (buttons & wxYES_NO) {
        SetAffirmativeId(wxID_YES);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); }, wxID_YES);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); }, wxID_NO);
    }
    // The first button answers Enter, as in every box of the desktop.
    if (wxWindow* first = FindWindow(buttons & wxYES_NO ? wxID_YES : wxID_OK))
        first->SetFocus();
    if (owner != nullptr)
        CentreOnParent();
    else
        CentreOnScreen();
}

int CMessageBox::DoModal()
{
    switch (ShowModal()) {
    case wxID_YES: return IDYES;
    case wxID_NO: return IDNO;
    case wxID_CANCEL: return IDCANCEL;
    default: return IDOK;
    }
}

wxWindow* MessageBoxOwner()
{
    // A modal dialog blocks every window opened before it, so the user is in the last one.
    wxWindow* owner = wxTheApp != nullptr ? wxTheApp->GetTopWindow() : nullptr;
    for (wxWindowList::compatibility_iterator node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext()) {
        auto* dialog = dynamic_cast<wxDialog*>(node->GetData());
        if (dialog != nullptr && dialog->IsModal() && dialog->IsShown() && !dialog->IsBeingDeleted())
            owner = dialog;
    }
    return owner != nullptr && owner->IsShown() ? owner : nullptr;
}

int PresentMessageBox(HWND, const std::string& text, const std::string& caption, UINT type)
{
    CMessageBox box(MessageBoxOwner(), wxString::FromUTF8(text), wxString::FromUTF8(caption), type);
    return box.DoModal();
}
