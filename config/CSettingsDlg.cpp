/*
 * Builds the settings dialog with the toolkit from a shared dialog template and forwards its
 * events to m_logic, which holds the settings and decides what each control does. CreateControls
 * makes one toolkit window per supported template control and keeps those with an id in
 * m_controls. It keeps typed pointers to the ones UpdateData reads, then places every window using
 * dialog units scaled up until each fits. UpdateData copies between those controls and m_logic's
 * fields in either direction. The device-list, enabling, browsing and closing methods are what
 * m_logic calls back into. Browsing takes scripted answers instead of a dialog when automation
 * sets them.
 */
#include "CSettingsDlg.h"

#include "Automation.h"
#include "ControlHelp.h"
#include "DialogTemplates.h"
#include "ResourceIds.h"

#include <glib.h>
#include <wx/accel.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/cshelp.h>
#include <wx/dcclient.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/statbox.h>
#include <wx/textctrl.h>

#include <algorithm>

namespace {

// A closed drop-down list is one line high; the template's height includes the open list.
constexpr int kClosedListHeight = 14;

// OK and Cancel take the toolkit's own identifiers, so that Enter, Escape and the close box
// behave as the toolkit's users expect.
int WxId(UINT id)
{
    // IDC_STATIC becomes wxID_ANY, so each unnamed static control gets an id of its own from the
    // toolkit rather than all of them sharing one.
    switch (id) {
    case IDC_STATIC: return wxID_ANY;
    case IDOK: return wxID_OK;
    case IDCANCEL: return wxID_CANCEL;
    default: return static_cast<int>(id);
    }
}

wxString FromUtf8(const std::string& text) { return wxString::FromUTF8(text); }

} // namespace

CSettingsDlg::CSettingsDlg(wxWindow* parent, ApplicationCore& application)
    : wxDialog(parent, wxID_ANY, FromUtf8(SettingsDialogTemplate().caption), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_logic(application, *this)
{
    CreateControls();
    SetHelpText(FromUtf8(FormHelpText(IDD_SETTINGS)));
    // Shift+F1 starts context help here as in the main window: a click on a control tells
    // what it is for.
    wxAcceleratorEntry contextHelp(wxACCEL_SHIFT, WXK_F1, wxID_CONTEXT_HELP);
    // The table holds only this one entry and replaces any table set before.
    SetAcceleratorTable(wxAcceleratorTable(1, &contextHelp));
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            // The help log notes the mode from inside it, once the mouse is captured.
            g_idle_add([](gpointer) -> gboolean { LogContextHelpMode(); return G_SOURCE_REMOVE; }, nullptr);
            // Constructing wxContextHelp on this window starts context-help mode at once; the
            // object is not used after it returns.
            wxContextHelp help(this);
        },
        wxID_CONTEXT_HELP);
    Bind(wxEVT_INIT_DIALOG, &CSettingsDlg::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CSettingsDlg::OnButton, this);
    Bind(wxEVT_RADIOBUTTON, &CSettingsDlg::OnRadio, this);
    Bind(wxEVT_CHECKBOX, &CSettingsDlg::OnCheckBox, this);
}

void CSettingsDlg::CreateControls()
{
    const DialogTemplate& dialog = SettingsDialogTemplate();
    SetFont(wxFont(wxFontInfo(dialog.fontPoints).Family(wxFONTFAMILY_SWISS)));

    std::vector<std::pair<const TemplateControl*, wxWindow*>> created;
    // Windows are created in the order CreationOrder gives, and the toolkit's tab order follows
    // creation order.
    for (const TemplateControl* control : CreationOrder(dialog)) {
        const int id = WxId(control->id);
        // A control with no template text gets an empty label.
        const wxString text = control->text != nullptr ? FromUtf8(control->text) : wxString();
        wxWindow* window = nullptr;
        switch (control->kind) {
        case TemplateControl::groupBox:
            window = new wxStaticBox(this, id, text);
            break;
        case TemplateControl::defaultPushButton: {
            auto* button = new wxButton(this, id, text);
            button->SetDefault();
            window = button;
            break;
        }
        case TemplateControl::pushButton:
            window = new wxButton(this, id, text);
            break;
        // The list is filled from the initial data entries whose id matches this control, in their
        // order. m_deviceList refers to the last drop-down list created.
        case TemplateControl::dropDownList:
            m_deviceList = new wxChoice(this, id);
            for (const ComboInitialData& data : SettingsDialogInitialData())
                if (data.id == control->id)
                    m_deviceList->Append(FromUtf8(data.text));
            window = m_deviceList;
            break;
        case TemplateControl::edit:
            window = new wxTextCtrl(this, id, "", wxDefaultPosition, wxDefaultSize, wxBORDER_SUNKEN);
            break;
        case TemplateControl::radioGroupStart:
            window = new wxRadioButton(this, id, text, wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
            break;
        case TemplateControl::radioButton:
            window = new wxRadioButton(this, id, text);
            break;
        case TemplateControl::checkBox:
            window = new wxCheckBox(this, id, text);
            break;
        // Kinds not handled here create no window, so the loops below never see them and they get
        // no help text or size.
        default:
            break;
        }
        if (window == nullptr)
            continue;
        window->SetHelpText(FromUtf8(ControlHelpText(IDD_SETTINGS, *control)));
        created.emplace_back(control, window);
        // Static controls are left out of m_controls, so EnableControl cannot reach them. A
        // repeated id keeps only the window created last.
        if (control->id != IDC_STATIC)
            m_controls[control->id] = window;
    }
    // at() throws std::out_of_range when the template lacks any of these seven ids, so the
    // template must contain every one of them.
    m_tmpDir = static_cast<wxTextCtrl*>(m_controls.at(IDC_TMP_DIR));
    m_defDir = static_cast<wxTextCtrl*>(m_controls.at(IDC_DEF_DIR));
    m_protocolFile = static_cast<wxTextCtrl*>(m_controls.at(IDC_PROTOCOL_FILE));
    m_lastUsedFolder = static_cast<wxRadioButton*>(m_controls.at(IDC_LAST_USED_DIR));
    m_thisFolder = static_cast<wxRadioButton*>(m_controls.at(IDC_THIS_DIR));
    m_protocolOn = static_cast<wxCheckBox*>(m_controls.at(IDC_PROTOCOL_ON));
    m_soundsOff = static_cast<wxCheckBox*>(m_controls.at(IDC_SOUNDS_OFF));

    // Dialog units from the font. The toolkit's controls need more room than the template's
    // rectangles give at that size, so both units grow by one factor until every control's
    // natural size fits its rectangle: the layout keeps its proportions.
    const double unitX = GetCharWidth() / 4.0, unitY = GetCharHeight() / 8.0;
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    double scale = 1.0;
    for (const auto& [control, window] : created) {
        const wxSize best = window->GetBestSize();
        // A drop-down list is measured and sized at kClosedListHeight instead of its template
        // height.
        const int height = control->kind == TemplateControl::dropDownList ? kClosedListHeight : control->rect.height;
        if (control->kind == TemplateControl::groupBox) {
            const wxSize label = dc.GetTextExtent(FromUtf8(control->text));
            // A group box is measured only by its label width plus 24 pixels of margin, never by
            // height. Example: a 76-pixel label in a 50-unit box with unitX 2 gives (76 + 24) /
            // 100 = 1.0, which leaves the scale unchanged.
            scale = std::max(scale, (label.x + 24) / (control->rect.width * unitX));
            continue;
        }
        // Controls without template text are only checked for height.
        if (control->text != nullptr)
            scale = std::max(scale, best.x / (control->rect.width * unitX));
        scale = std::max(scale, best.y / (height * unitY));
    }
    auto pixels = [&](int x, int y) {
        // Adding 0.5 before truncating rounds to the nearest pixel for these non-negative values.
        return wxPoint(static_cast<int>(x * unitX * scale + 0.5), static_cast<int>(y * unitY * scale + 0.5));
    };
    for (const auto& [control, window] : created) {
        const DialogRect& rect = control->rect;
        const int height = control->kind == TemplateControl::dropDownList ? kClosedListHeight : rect.height;
        const wxPoint position = pixels(rect.x, rect.y);
        // Width and height come from the difference of two rounded corners, not from rounding the
        // size alone. That way controls whose template edges meet also meet in pixels.
        const wxPoint corner = pixels(rect.x + rect.width, rect.y + height);
        window->SetSize(position.x, position.y, corner.x - position.x, corner.y - position.y);
    }
    // The client area scales exactly like the controls, so the template's proportions hold for the
    // whole dialog.
    const wxPoint corner = pixels(dialog.size.width, dialog.size.height);
    SetClientSize(corner.x, corner.y);
}

int CSettingsDlg::DoModal()
{
    CentreOnParent();
    // Any result other than OK, including the close box, maps to IDCANCEL.
    return ShowModal() == wxID_OK ? IDOK : IDCANCEL;
}

void CSettingsDlg::OnInitDialog(wxInitDialogEvent&)
{
    // OK receives the focus only when the logic's OnInitDialog returns true.
    if (m_logic.OnInitDialog())
        m_controls.at(IDOK)->SetFocus();
}

void CSettingsDlg::OnButton(wxCommandEvent& event)
{
    // The OK event is not skipped, so the toolkit's own OK handling does not run; whether the
    // dialog ends is up to m_logic.OnOK.
    if (event.GetId() == wxID_OK) {
        m_logic.OnOK();
        return;
    }
    switch (static_cast<UINT>(event.GetId())) {
    case IDC_TMP_DIR_BROWSE: m_logic.OnBrowseTmpDir(); break;
    case IDC_DEF_DIR_BROWSE: m_logic.OnBrowseDefDir(); break;
    case IDC_PROTOCOL_BROWSE: m_logic.OnBrowseProtocolFile(); break;
    default: event.Skip(); break; // Cancel: the toolkit ends the dialog, nothing changes
    }
}

void CSettingsDlg::OnRadio(wxCommandEvent& event)
{
    if (event.GetId() == static_cast<int>(IDC_LAST_USED_DIR))
        m_logic.OnLastUsedFolder();
    else if (event.GetId() == static_cast<int>(IDC_THIS_DIR))
        m_logic.OnThisFolder();
}

void CSettingsDlg::OnCheckBox(wxCommandEvent& event)
{
    if (event.GetId() == static_cast<int>(IDC_PROTOCOL_ON))
        m_logic.OnProtocolSwitch();
}

void CSettingsDlg::UpdateData(bool saveAndValidate)
{
    if (saveAndValidate) {
        m_logic.m_strTmpDir = m_tmpDir->GetValue().utf8_string();
        // The value is 0 for the last-used folder, 1 for this folder, and -1 when neither button
        // is on.
        m_logic.m_nDefDirChoice = m_lastUsedFolder->GetValue() ? 0 : m_thisFolder->GetValue() ? 1 : -1;
        m_logic.m_bProtocolOn = m_protocolOn->GetValue() ? TRUE : FALSE;
        m_logic.m_bSoundsOff = m_soundsOff->GetValue() ? TRUE : FALSE;
        m_logic.m_strDefDir = m_defDir->GetValue().utf8_string();
        m_logic.m_strProtocolFile = m_protocolFile->GetValue().utf8_string();
        return;
    }
    // ChangeValue sets the text without sending a text-changed event, unlike SetValue.
    m_tmpDir->ChangeValue(FromUtf8(m_logic.m_strTmpDir));
    // Values other than 0 and 1 leave both radio buttons as they are.
    if (m_logic.m_nDefDirChoice == 0)
        m_lastUsedFolder->SetValue(true);
    else if (m_logic.m_nDefDirChoice == 1)
        m_thisFolder->SetValue(true);
    m_protocolOn->SetValue(m_logic.m_bProtocolOn != FALSE);
    m_soundsOff->SetValue(m_logic.m_bSoundsOff != FALSE);
    m_defDir->ChangeValue(FromUtf8(m_logic.m_strDefDir));
    m_protocolFile->ChangeValue(FromUtf8(m_logic.m_strProtocolFile));
}

void CSettingsDlg::AddDeviceItem(const std::string& text) { m_deviceList->Append(FromUtf8(text)); }

int CSettingsDlg::DeviceItemCount() const { return static_cast<int>(m_deviceList->GetCount()); }

std::string CSettingsDlg::DeviceItemText(int index) const
{
    return m_deviceList->GetString(static_cast<unsigned>(index)).utf8_string();
}

void CSettingsDlg::SetDeviceSelection(int index) { m_deviceList->SetSelection(index); }

int CSettingsDlg::DeviceSelection() const { return m_deviceList->GetSelection(); }

void CSettingsDlg::EnableControl(UINT id, bool enabled)
{
    // An id with no window in m_controls, including IDC_STATIC, is ignored.
    auto found = m_controls.find(id);
    if (found != m_controls.end())
        found->second->Enable(enabled);
}

bool CSettingsDlg::BrowseForFolder(std::string& folder)
{
    // When the automation variable is set, the next scripted path stands in for the dialog, and
    // the script's answer is the result.
    if (AutomationScripted(kFileDialogAnswersVariable))
        return NextScriptedPath(kFileDialogAnswersVariable, folder);
    wxDirDialog dialog(this, wxDirSelectorPromptStr, FromUtf8(folder), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    folder = dialog.GetPath().utf8_string();
    return true;
}

bool CSettingsDlg::ChooseProtocolFile(std::string& path)
{
    if (AutomationScripted(kFileDialogAnswersVariable))
        return NextScriptedPath(kFileDialogAnswersVariable, path);
    const std::string::size_type slash = path.rfind('/');
    // Examples: "/a.wav" gives folder "/" and name "a.wav", "/x/a.wav" gives "/x" and "a.wav", and
    // "a.wav" gives an empty folder and name "a.wav".
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Save-style, no filter and no default extension; an existing file is taken without asking.
    wxFileDialog dialog(this, "Save As", FromUtf8(folder), FromUtf8(name), "*", wxFD_SAVE);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    path = dialog.GetPath().utf8_string();
    return true;
}

void CSettingsDlg::PostClose()
{
    // CallAfter runs the close after the current event has been handled. IsModal stops it ending a
    // dialog that has already closed.
    CallAfter([this] {
        if (IsModal())
            EndModal(wxID_CANCEL);
    });
}

// Every result other than IDOK ends the dialog as cancelled.
void CSettingsDlg::EndDialog(int result) { EndModal(result == IDOK ? wxID_OK : wxID_CANCEL); }
