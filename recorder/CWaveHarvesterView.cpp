/*
 * Builds the recorder's main form as a wxWidgets panel from a dialog template and joins it to both
 * the toolkit's events and the window-message layer. The constructor loads the state images, lays
 * out controls in dialog units scaled to the font, creates a message window whose handler forwards
 * to m_view, and watches the process's message socket from the GLib main loop so messages are
 * handled on the GUI thread. Button, slider, colour, timer and window-message events go to m_view.
 * The setters below find controls by template id in m_controls, skip updates that change nothing,
 * and record shown images in m_shownImages so reloaded images can be reapplied.
 */
#include "CWaveHarvesterView.h"

#include "ControlHelp.h"
#include "DialogTemplates.h"
#include "DisplayText.h"
#include "ResourceIds.h"
#include "WindowMessages.h"

#include <glib-unix.h>
#include <wx/bmpbuttn.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/slider.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

// Point size of the form's font, from which CreateControls derives dialog units.
constexpr int kFormFontPoints = 8;

// Serves the process's window messages on the GUI loop. The source may recurse, so that
// messages keep arriving while a handler shows a modal box or dialog.
gboolean ServeWindowMessages(gint, GIOCondition, gpointer)
{
    DispatchPendingMessages();
    // Keeps the source attached until the destructor removes it.
    return G_SOURCE_CONTINUE;
}

wxColour SystemColour(wxSystemColour colour) { return wxSystemSettings::GetColour(colour); }

} // namespace

wxBitmap LoadProgramBitmap(UINT id, bool lit)
{
    const char* const* xpm = BitmapXpm(id);
    // An id without an image gives an empty bitmap.
    if (xpm == nullptr)
        return wxBitmap();
    wxImage image{wxBitmap(xpm).ConvertToImage()};
    const wxColour face = SystemColour(wxSYS_COLOUR_BTNFACE);
    const wxColour shadow = SystemColour(wxSYS_COLOUR_BTNSHADOW);
    // The light grey takes the button face, the dark grey the shadow where the desktop's shadow
    // is dark enough to be seen on the face; a lit image's white background takes the face.
    image.Replace(192, 192, 192, face.Red(), face.Green(), face.Blue());
    // Luminance runs from 0 to 1, so e.g. a face of 0.75 and a shadow of 0.5 differ by 0.25 and
    // the image's own dark grey stays.
    if (face.GetLuminance() - shadow.GetLuminance() > 0.3)
        image.Replace(128, 128, 128, shadow.Red(), shadow.Green(), shadow.Blue());
    if (lit)
        image.Replace(255, 255, 255, face.Red(), face.Green(), face.Blue());
    return wxBitmap(image);
}

CWaveHarvesterView::CWaveHarvesterView(wxWindow* parent, ApplicationCore& application)
    : wxPanel(parent, wxID_ANY), m_application(application), m_view(application, *this)
{
    // Images load before the controls, because bitmap buttons are created showing the play-off
    // image.
    LoadStateBitmaps();
    CreateControls();
    // The handler captures this; the destructor destroys the window before the object goes.
    m_hWnd = CreateMessageWindow(kViewWindowClassName, [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
        return WindowProc(message, wParam, lParam);
    });
    // Asked after the message window exists, since only Create binds the socket; without one no
    // source is attached.
    const int descriptor = MessageQueueDescriptor();
    if (descriptor >= 0) {
        GSource* source = g_unix_fd_source_new(descriptor, G_IO_IN);
        // The double cast fits the fd callback to the generic GSourceFunc type; GLib calls it with
        // the fd source's own signature.
        g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(ServeWindowMessages)),
                              nullptr, nullptr);
        g_source_set_can_recurse(source, TRUE);
        m_watch = g_source_attach(source, nullptr);
        // The main context keeps its own reference; the id in m_watch removes the source later.
        g_source_unref(source);
    }
    // The desktop's background as GTK draws it, without an erase through a device context on
    // every repaint of a control.
    SetBackgroundStyle(wxBG_STYLE_SYSTEM);
    Bind(wxEVT_BUTTON, &CWaveHarvesterView::OnButton, this);
    Bind(wxEVT_SCROLL_TOP, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_BOTTOM, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEUP, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_LINEDOWN, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEUP, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_PAGEDOWN, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBTRACK, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_THUMBRELEASE, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SCROLL_CHANGED, &CWaveHarvesterView::OnScroll, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &CWaveHarvesterView::OnSysColourChanged, this);
    // The form takes the keyboard focus itself while none of its controls can (all disabled),
    // as a form view does, so that keys reach the window's accelerators (F1, Shift+F1) whatever
    // is enabled.
    SetCanFocus(true);
    // Bound by the timer's id so only this timer reaches OnRefreshDue.
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_view.OnRefreshDue(); }, m_refreshTimer.GetId());
    m_created = true;
}

CWaveHarvesterView::~CWaveHarvesterView()
{
    // Playback and recording stop while the view is still whole; then the GLib source and the
    // message window go, so no message is dispatched into a half-destroyed view.
    m_view.StopPlayback();
    m_view.StopRecording();
    m_created = false;
    if (m_watch != 0)
        g_source_remove(m_watch);
    if (m_hWnd != 0)
        DestroyWindow(m_hWnd);
}

wxPoint CWaveHarvesterView::ToPixels(int x, int y) const
{
    // Dialog units to pixels, rounded to nearest; e.g. with m_unitX 1.75, x 10 gives 17.5 + 0.5 =
    // 18.
    return wxPoint(static_cast<int>(x * m_unitX + 0.5), static_cast<int>(y * m_unitY + 0.5));
}

wxSize CWaveHarvesterView::ToPixels(const wxSize& size) const
{
    return wxSize(static_cast<int>(size.x * m_unitX + 0.5), static_cast<int>(size.y * m_unitY + 0.5));
}

void CWaveHarvesterView::CreateControls()
{
    const DialogTemplate& form = MainFormTemplate();
    wxFont font(wxFontInfo(kFormFontPoints).Family(wxFONTFAMILY_SWISS));
    SetFont(font);

    // Dialog units from the form's font; widened where a text of the template would not fit
    // its rectangle with the desktop's font.
    wxClientDC dc(this);
    dc.SetFont(font);
    // A dialog unit is a quarter of the average character width and an eighth of its height; e.g.
    // a 7-pixel width gives 1.75 pixels per horizontal unit.
    m_unitX = GetCharWidth() / 4.0;
    m_unitY = GetCharHeight() / 8.0;
    for (const TemplateControl& control : form.controls) {
        if (control.text == nullptr || control.kind == TemplateControl::slider ||
            control.kind == TemplateControl::bitmapButton)
            continue;
        // Group boxes keep room for their frame around the caption; e.g. a 60-pixel caption in a
        // box 30 units wide raises m_unitX to (60 + 16) / 30, about 2.53.
        const int margin = control.kind == TemplateControl::groupBox ? 16 : 2;
        const wxSize extent = dc.GetTextExtent(wxString::FromUTF8(control.text));
        m_unitX = std::max(m_unitX, (extent.x + margin) / static_cast<double>(control.rect.width));
        m_unitY = std::max(m_unitY, extent.y / static_cast<double>(control.rect.height));
    }

    // wxWidgets moves the focus between siblings in creation order, so CreationOrder also sets
    // keyboard navigation.
    for (const TemplateControl* made : CreationOrder(form)) {
        const TemplateControl& control = *made;
        const wxPoint position = ToPixels(control.rect.x, control.rect.y);
        const wxSize size = ToPixels(wxSize(control.rect.width, control.rect.height));
        // IDC_STATIC captions get a toolkit-chosen id and are kept out of m_controls.
        const int id = control.id == IDC_STATIC ? wxID_ANY : static_cast<int>(control.id);
        const wxString text = control.text != nullptr ? wxString::FromUTF8(control.text) : wxString();
        wxWindow* window = nullptr;
        // The display's texts change while sound plays or records; the captions never do.
        const bool display = id != wxID_ANY && control.id != IDC_UNSAVED;
        auto textControl = [&](int alignment) -> wxWindow* {
            if (display)
                return new DisplayText(this, id, text, position, size, alignment);
            return new wxStaticText(this, id, text, position, size, alignment | wxST_NO_AUTORESIZE);
        };
        switch (control.kind) {
        case TemplateControl::staticText:
            window = textControl(wxALIGN_LEFT);
            break;
        case TemplateControl::staticCentered:
        case TemplateControl::statusText:
            window = textControl(wxALIGN_CENTRE_HORIZONTAL);
            break;
        case TemplateControl::staticRight:
            window = textControl(wxALIGN_RIGHT);
            break;
        case TemplateControl::groupBox:
            window = new wxStaticBox(this, id, text, position, size);
            break;
        case TemplateControl::slider:
        {
            // The toolkit's slider needs more height than the template's 11 units: centre it on
            // the template's rectangle.
            m_slider = new wxSlider(this, id, 0, 0, kSliderMax, position, wxDefaultSize, wxSL_HORIZONTAL);
            const int height = std::max(size.y, m_slider->GetBestSize().y);
            // e.g. a 20-pixel rectangle and a 30-pixel slider give an offset of (20 - 30) / 2 =
            // -5, so the slider overhangs equally above and below.
            m_slider->SetSize(position.x, position.y + (size.y - height) / 2, size.x, height);
            window = m_slider;
        }
            break;
        case TemplateControl::bitmapButton: {
            // Each bitmap button starts with the play-off image until SetButtonImage changes it.
            auto* button = new wxBitmapButton(this, id, m_images[static_cast<std::size_t>(StateImage::playOff)],
                                              position, size);
            button->SetToolTip(text);
            window = button;
            break;
        }
        case TemplateControl::lamp:
            window = new wxStaticBitmap(this, id, LoadProgramBitmap(control.bitmap, false), position, size);
            break;
        // Icons and push buttons are not created, so their ids never appear in m_controls.
        case TemplateControl::icon:
        case TemplateControl::pushButton:
        default:
            break;
        }
        if (window == nullptr)
            continue;
        window->SetHelpText(wxString::FromUTF8(ControlHelpText(IDD_WAVEHARVESTER_FORM, control)));
        if (control.id != IDC_STATIC)
            m_controls[control.id] = window;
    }
    SetHelpText(wxString::FromUTF8(FormHelpText(IDD_WAVEHARVESTER_FORM)));
    // The form's own size is its minimum and the size ResizeParentToFit restores.
    m_formSize = ToPixels(wxSize(form.size.width, form.size.height));
    SetMinSize(m_formSize);
    SetSize(m_formSize);
}

void CWaveHarvesterView::LoadStateBitmaps()
{
    // On the constructor's call m_shownImages is empty, so only later calls reach the second loop.
    for (const StateImageSource& source : StateImageSources())
        m_images[static_cast<std::size_t>(source.image)] = LoadProgramBitmap(source.bitmap, source.lit);
    // Show the reloaded images where they are in use.
    for (const auto& [id, image] : m_shownImages) {
        auto found = m_controls.find(id);
        if (found == m_controls.end())
            continue;
        if (auto* button = dynamic_cast<wxBitmapButton*>(found->second))
            button->SetBitmap(m_images[static_cast<std::size_t>(image)]);
        else if (auto* lamp = dynamic_cast<wxStaticBitmap*>(found->second))
            lamp->SetBitmap(m_images[static_cast<std::size_t>(image)]);
    }
}

// Skips unknown ids, non-buttons and an image already shown, so repeated updates cost nothing; the
// disabled bitmap takes the same image so the state still shows while the button is disabled.
void CWaveHarvesterView::SetButtonImage(UINT id, StateImage image)
{
    auto found = m_controls.find(id);
    if (found == m_controls.end())
        return;
    auto* button = dynamic_cast<wxBitmapButton*>(found->second);
    if (button == nullptr)
        return;
    auto shown = m_shownImages.find(id);
    if (shown != m_shownImages.end() && shown->second == image)
        return;
    m_shownImages[id] = image;
    button->SetBitmap(m_images[static_cast<std::size_t>(image)]);
    button->SetBitmapDisabled(m_images[static_cast<std::size_t>(image)]);
}

// Skips unknown ids, controls that are not lamps and an image already shown.
void CWaveHarvesterView::SetLampImage(UINT id, StateImage image)
{
    auto found = m_controls.find(id);
    if (found == m_controls.end())
        return;
    auto* lamp = dynamic_cast<wxStaticBitmap*>(found->second);
    if (lamp == nullptr)
        return;
    auto shown = m_shownImages.find(id);
    if (shown != m_shownImages.end() && shown->second == image)
        return;
    m_shownImages[id] = image;
    lamp->SetBitmap(m_images[static_cast<std::size_t>(image)]);
}

void CWaveHarvesterView::EnableControl(UINT id, bool enabled)
{
    auto found = m_controls.find(id);
    // Returns early when nothing changes, so the focus is never moved needlessly.
    if (found == m_controls.end() || found->second->IsEnabled() == enabled)
        return;
    // GTK drops the keyboard focus of a control that is disabled; the form keeps it, so that
    // keys still reach the window's accelerators.
    const bool hadFocus = !enabled && FindFocus() == found->second;
    found->second->Enable(enabled);
    if (hadFocus)
        SetFocus();
}

void CWaveHarvesterView::SetText(UINT id, const std::string& text)
{
    auto found = m_controls.find(id);
    if (found == m_controls.end())
        return;
    const wxString label = wxString::FromUTF8(text);
    // Comparing first avoids relabelling, and so redrawing, on every refresh.
    if (found->second->GetLabel() != label)
        found->second->SetLabel(label);
}

void CWaveHarvesterView::SetUnsavedLabelColour(bool canRecord)
{
    auto found = m_controls.find(IDC_UNSAVED);
    if (found == m_controls.end())
        return;
    // Dark red while recording is possible, otherwise the desktop's shadow grey.
    const wxColour colour = canRecord ? wxColour(128, 0, 0) : SystemColour(wxSYS_COLOUR_BTNSHADOW);
    if (found->second->GetForegroundColour() != colour) {
        found->second->SetForegroundColour(colour);
        found->second->Refresh();
    }
}

void CWaveHarvesterView::SetupSlider(int minimum, int maximum, int lineSize, int pageSize)
{
    // Ignored when the template created no slider.
    if (m_slider == nullptr)
        return;
    m_slider->SetRange(minimum, maximum);
    m_slider->SetLineSize(lineSize);
    m_slider->SetPageSize(pageSize);
}

void CWaveHarvesterView::SetSliderPos(int position)
{
    if (m_slider != nullptr && m_slider->GetValue() != position)
        m_slider->SetValue(position);
}

void CWaveHarvesterView::RefreshLater(UINT milliseconds)
{
    // A pending refresh is neither restarted nor moved: e.g. two calls 10 ms apart, each asking
    // 100 ms, give one refresh 100 ms after the first.
    if (!m_refreshTimer.IsRunning())
        m_refreshTimer.StartOnce(static_cast<int>(milliseconds));
}

int CWaveHarvesterView::GetSliderPos() const { return m_slider != nullptr ? m_slider->GetValue() : 0; }

void CWaveHarvesterView::SetLabelFont()
{
    auto found = m_controls.find(IDC_UNSAVED);
    if (found == m_controls.end())
        return;
    // The form's font without its face name (the desktop's default), at five sixths of its size.
    const wxFont font(wxFontInfo(GetFont().GetFractionalPointSize() * 5 / 6).Family(wxFONTFAMILY_DEFAULT));
    found->second->SetFont(font);
}

void CWaveHarvesterView::ResizeParentToFit()
{
    wxWindow* parent = GetParent();
    if (parent == nullptr)
        return;
    wxSize client = parent->GetClientSize();
    // Shrinks the parent's client area to at most the form's size and never grows it; e.g. a
    // 500×400 client and a 320×240 form give 320×240, and a 300×400 client gives 300×240.
    client.x = std::min(client.x, m_formSize.x);
    client.y = std::min(client.y, m_formSize.y);
    parent->SetClientSize(client);
    SetSize(m_formSize);
}

void CWaveHarvesterView::OnButton(wxCommandEvent& event)
{
    // Maps the form's button ids to command ids; other buttons pass on to the default handling.
    switch (event.GetId()) {
    case IDC_TO_START: m_view.OnCommand(ID_TO_START); break;
    case IDC_PLAY: m_view.OnCommand(ID_PLAY); break;
    case IDC_PAUSE: m_view.OnCommand(ID_PAUSE); break;
    case IDC_STOP: m_view.OnCommand(ID_STOP); break;
    case IDC_RECORD: m_view.OnCommand(ID_RECORD); break;
    default: event.Skip(); break;
    }
}

void CWaveHarvesterView::OnScroll(wxScrollEvent& event)
{
    // Scroll events from other controls pass on.
    if (event.GetEventObject() != m_slider) {
        event.Skip();
        return;
    }
    // A finished movement is the end of tracking; everything before it only moves the thumb.
    const wxEventType type = event.GetEventType();
    m_view.OnSliderChanged(type == wxEVT_SCROLL_CHANGED ? TB_ENDTRACK : 0);
}

void CWaveHarvesterView::OnSysColourChanged(wxSysColourChangedEvent& event)
{
    // Display texts take the panel's new colours before m_view handles the change; Skip lets the
    // default handling run too.
    for (const auto& [id, control] : m_controls)
        if (auto* text = dynamic_cast<DisplayText*>(control))
            text->TakeParentLook();
    m_view.WindowProc(WM_SYSCOLORCHANGE, 0, 0);
    event.Skip();
}

LRESULT CWaveHarvesterView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages from other processes, and SendMessageA to this window, arrive here; the answer is
    // always 0 whatever m_view does.
    m_view.WindowProc(message, wParam, lParam);
    return 0;
}
