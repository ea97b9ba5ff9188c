/*
 * Drives the transport form from the document and the two engines. UpdateControls derives the
 * enable flags from the playing, recording and paused state, sets the buttons, and then
 * RefreshDisplay rewrites the lamps, slider and texts from the document's format, size and
 * position. Commands, slider moves and window messages arrive through OnCommand, OnSliderChanged
 * and WindowProc and are passed to the playback or recording engine, which change the shared flags
 * and call back here. RefreshProgress limits the redraws of a running sound to one per
 * kProgressRefreshMs, and OnRefreshDue does the deferred one. CommandEnabled reads the flags of
 * the last UpdateControls, so it is current only after that call.
 */
#include "TransportView.h"

#include "CaptureReader.h"
#include "DisplayFormat.h"
#include "ResourceIds.h"
#include "StringTable.h"
#include "TickCount.h"

// m_recording is declared before m_application and m_controls, so it is built before those
// references are bound; it therefore gets the constructor's own arguments.
TransportView::TransportView(ApplicationCore& application, ViewControls& controls)
    : m_recording(*this, application, controls), m_application(application), m_controls(controls)
{
}

TransportView::~TransportView()
{
    // Both engines are stopped in the destructor body, which runs before any member is destroyed,
    // so each engine still finds the view and its controls.
    StopPlayback();
    StopRecording();
}

bool TransportView::HasData() const
{
    // A document has data once it has a file behind it or holds an unsaved recording; a new,
    // untouched document counts as empty.
    return m_pDocument != nullptr && (!m_pDocument->GetPathName().empty() || m_pDocument->IsModified());
}

// Recording needs both the capture connection and the open temporary file that takes the recorded
// data.
bool TransportView::Ready() const { return m_application.captureReady && m_application.TempFileOpen(); }

float TransportView::LostSeconds() const
{
    // Without a capture area nothing can be lost; otherwise each call builds a CaptureReader over
    // the shared area and its semaphore.
    if (m_application.connection.captureArea == nullptr)
        return 0.0f;
    return CaptureReader(m_application.connection.captureArea, m_application.connection.captureSemaphore)
        .LostSeconds();
}

void TransportView::OnInitialUpdate()
{
    // Registers the view with the document; the rest resets the form for a new or opened document.
    if (m_pDocument != nullptr)
        m_pDocument->view = this;
    m_bSliderTracking = FALSE;
    m_controls.SetupSlider(0, kSliderMax, kSliderLineSize, kSliderPageSize);
    m_controls.SetSliderPos(0);
    // Any playback or recording still running for the previous document is stopped before the form
    // is shown again.
    StopPlayback();
    StopRecording();
    // The label font is set once per view, however many documents are opened.
    if (!m_labelFontCreated) {
        m_labelFontCreated = true;
        m_controls.SetLabelFont();
    }
    m_controls.ResizeParentToFit();
}

void TransportView::StopPlayback() { m_playback.StopPlayback(); }

void TransportView::StopRecording() { m_recording.StopRecording(); }

void TransportView::UpdateControls()
{
    const bool data = HasData();
    const bool playing = m_bPlaying, recording = m_bRecording, paused = m_bPaused;
    const DWORD position = m_pDocument != nullptr ? m_pDocument->position : 0;

    // Worked cases: a document with data at position 0 and nothing running allows Play, the slider
    // and Record (when Ready), but not To start. Unpaused playback allows Pause, Stop and the
    // slider, plus To start past position 0. Paused playback allows only Continue and Stop.
    m_bCanToStart = data && !recording && position > 0 && !paused;
    m_bCanPlay = data && !playing && !recording;
    m_bCanPause = (playing || recording) && !paused;
    m_bCanContinue = (playing || recording) && paused;
    m_bCanStop = playing || recording;
    m_bCanRecord = !playing && !recording && Ready();
    m_bSliderEnabled = data && !recording && !paused;

    m_controls.SetButtonImage(IDC_TO_START, m_bCanToStart ? StateImage::toStartOn : StateImage::toStartOff);
    m_controls.EnableControl(IDC_TO_START, m_bCanToStart);
    m_controls.SetButtonImage(IDC_PLAY, m_bCanPlay ? StateImage::playOn : StateImage::playOff);
    m_controls.EnableControl(IDC_PLAY, m_bCanPlay);
    // The single Pause button shows Continue while paused and its off image when neither applies;
    // it stays enabled in both the Pause and Continue cases.
    m_controls.SetButtonImage(IDC_PAUSE, m_bCanPause      ? StateImage::pauseOn
                                         : m_bCanContinue ? StateImage::continueOn
                                                          : StateImage::pauseOff);
    m_controls.EnableControl(IDC_PAUSE, m_bCanPause || m_bCanContinue);
    m_controls.SetButtonImage(IDC_STOP, m_bCanStop ? StateImage::stopOn : StateImage::stopOff);
    m_controls.EnableControl(IDC_STOP, m_bCanStop);
    m_controls.SetButtonImage(IDC_RECORD, m_bCanRecord ? StateImage::recordOn : StateImage::recordOff);
    m_controls.EnableControl(IDC_RECORD, m_bCanRecord);
    m_controls.EnableControl(IDC_SLIDER, m_bSliderEnabled);
    // The unsaved label takes its colour from whether Record is allowed.
    m_controls.SetUnsavedLabelColour(m_bCanRecord);
    RefreshDisplay();
}

void TransportView::RefreshProgress()
{
    // DWORD subtraction keeps the interval right even when the tick count wraps.
    const DWORD since = GetTickCount() - m_lastRefreshTick;
    // Example: 30 ms after the last refresh, nothing is drawn yet and the controls are asked for a
    // call in 50 ms. A second request during that wait finds m_refreshPending set and adds
    // nothing.
    if (!m_refreshedOnce || since >= kProgressRefreshMs) {
        RefreshDisplay();
        return;
    }
    if (!m_refreshPending) {
        m_refreshPending = true;
        m_controls.RefreshLater(kProgressRefreshMs - since);
    }
}

void TransportView::OnRefreshDue()
{
    // RefreshDisplay clears m_refreshPending, so a due call after an intervening refresh does
    // nothing.
    if (m_refreshPending)
        RefreshDisplay();
}

void TransportView::RefreshDisplay()
{
    // The time is stamped and the pending flag cleared first, so any later RefreshProgress
    // measures from this refresh.
    m_lastRefreshTick = GetTickCount();
    m_refreshedOnce = true;
    m_refreshPending = false;
    const bool modified = m_pDocument != nullptr && m_pDocument->IsModified();
    const bool hasPath = m_pDocument != nullptr && !m_pDocument->GetPathName().empty();
    // With no document, the zeroed format and sizes describe an empty sound.
    FormatRecord format{};
    DWORD dataSize = 0, fullSize = 44, position = 0;
    if (m_pDocument != nullptr) {
        format = m_pDocument->SourceFormat();
        dataSize = m_pDocument->SourceSize();
        fullSize = m_pDocument->SourceFullSize();
        position = m_pDocument->position;
    }
    // A rate of 0 or 1 becomes 1, so the divisions below never divide by zero.
    const DWORD rate = format.nAvgBytesPerSec <= 1 ? 1 : format.nAvgBytesPerSec;

    if (m_bPlaying)
        m_strStatus = LoadResourceString(m_bPaused ? IDS_PAUSED_PLAYING : IDS_PLAYING);
    else if (m_bRecording)
        m_strStatus = LoadResourceString(m_bPaused ? IDS_PAUSED_RECORDING : IDS_RECORDING);
    else
        m_strStatus.clear();

    m_controls.SetLampImage(IDC_PLAYING_LAMP, m_bPlaying ? StateImage::playOn : StateImage::playingLampOff);
    m_controls.SetLampImage(IDC_RECORDING_LAMP, m_bRecording ? StateImage::recordOn : StateImage::recordingLampOff);
    m_controls.SetLampImage(IDC_PAUSE_LAMP, m_bPaused ? StateImage::pauseOn : StateImage::pauseLampOff);

    // While the user drags, the slider is left where the user put it.
    if (!m_bSliderTracking) {
        // A recording puts the slider at the end once it holds data. Otherwise the position is
        // scaled: 500 of 2000 bytes gives a quarter of kSliderMax, and adding 0.49 before
        // truncation rounds fractions of .51 and more upward.
        if (m_bRecording)
            m_sliderPosition = modified ? kSliderMax : 0;
        else if (dataSize == 0)
            m_sliderPosition = 0;
        else
            m_sliderPosition = static_cast<int>(position * static_cast<double>(kSliderMax) / dataSize + 0.49);
        m_controls.SetSliderPos(m_sliderPosition);
    }

    m_strFullSize = FormatThousands(fullSize);
    m_strDataSize = FormatThousands(dataSize);
    const double length = static_cast<double>(dataSize) / rate;
    m_strLength = FormatTime(length);

    // While dragging, the time follows the slider: slider 100 with a 20-second length gives 100 ×
    // 20 × 0.005 = 10 seconds. A recording shows its whole length once it holds data.
    double seconds;
    if (m_bSliderTracking)
        seconds = m_controls.GetSliderPos() * length * 0.005;
    else if (!m_bRecording)
        seconds = static_cast<double>(position) / rate;
    else
        seconds = modified ? length : 0.0;
    m_strPosition = FormatTime(seconds);

    // The lost-seconds text stays empty until the capture area reports a loss.
    const float lost = LostSeconds();
    m_strLostSeconds = lost > 0.0f ? FormatResourceString(IDS_SEC_LOST, FormatTime(lost).c_str()) : "";

    // A document with neither a file nor recorded data shows no format.
    if (!hasPath && !modified) {
        m_strFormat.clear();
    } else {
        // Any channel count other than 1 or 2 is shown as Unknown; the rate is passed in kHz, so
        // 44100 becomes 44.1.
        const char* channels = format.nChannels == 1   ? m_application.monoText.c_str()
                               : format.nChannels == 2 ? m_application.stereoText.c_str()
                                                       : "Unknown";
        m_strFormat = FormatResourceString(IDS_FORMAT_LINE, format.nSamplesPerSec * 0.001,
                                           static_cast<int>(format.wBitsPerSample), channels);
    }
    m_strUnsaved = modified ? m_application.unsavedText : "";
    m_controls.SetText(IDC_UNSAVED, m_strUnsaved);

    m_controls.SetText(IDC_FULL_SIZE, m_strFullSize);
    m_controls.SetText(IDC_LENGTH, m_strLength);
    m_controls.SetText(IDC_POSITION, m_strPosition);
    m_controls.SetText(IDC_FORMAT, m_strFormat);
    m_controls.SetText(IDC_STATUS, m_strStatus);
    m_controls.SetText(IDC_DATA_SIZE, m_strDataSize);
    m_controls.SetText(IDC_LOST_SECONDS, m_strLostSeconds);
}

bool TransportView::OnCommand(UINT command)
{
    // Each handled command returns true even when its handler finds nothing to do.
    switch (command) {
    case ID_TO_START: OnToStart(); return true;
    case ID_PLAY: OnPlay(); return true;
    case ID_PAUSE: OnPause(); return true;
    case ID_STOP: OnStop(); return true;
    case ID_RECORD: OnRecord(); return true;
    case ID_SETTINGS: OnSettings(); return true;
    default: return false;
    }
}

void TransportView::OnSettings()
{
    // Without a dialog the command only refreshes the flags. UpdateControls runs afterwards
    // because Record's flag reads the application's state through Ready.
    if (m_settingsDialog)
        m_settingsDialog();
    UpdateControls();
}

void TransportView::OnToStart()
{
    // Moves the slider to 0 and takes the end-of-drag path, which seeks to the start and updates
    // the controls.
    m_controls.SetSliderPos(0);
    OnSliderChanged(TB_ENDTRACK);
}

void TransportView::OnPlay() { m_playback.OnPlay(); }

void TransportView::OnPause()
{
    // Playback pauses or restarts its device; recording only stops storing what arrives
    // (a format change still stops it).
    if (m_bPlaying)
        m_playback.PauseOrRestart();
    // Outside playback and recording the command changes nothing.
    if (m_bPlaying || m_bRecording) {
        m_bPaused = !m_bPaused;
        UpdateControls();
    }
}

void TransportView::OnStop()
{
    if (m_bPlaying)
        StopPlayback();
    if (m_bRecording)
        StopRecording();
}

void TransportView::OnSliderChanged(int scrollCode)
{
    // Every scroll code other than TB_ENDTRACK is a move in progress, so the display follows the
    // slider without seeking.
    if (scrollCode != TB_ENDTRACK) {
        m_bSliderTracking = TRUE;
        RefreshDisplay();
        return;
    }
    if (m_pDocument != nullptr) {
        const DWORD size = m_pDocument->SourceSize();
        const DWORD align = m_pDocument->SourceFormat().nBlockAlign;
        // Example: slider 37 over 1000 bytes gives 37 × 1000 × 0.005 = 185. Rounding up to whole
        // frames of nBlockAlign gives 188 for an align of 4, so the seek lands on a frame
        // boundary.
        DWORD position = static_cast<DWORD>(m_controls.GetSliderPos() * static_cast<double>(size) * 0.005);
        position = AlignUp(position, align);
        // A rounded-up frame never points past the end of the data.
        if (position > size)
            position = size;
        m_playback.Seek(position);
    }
    // Tracking ends only after the seek, so the UpdateControls below puts the slider back under
    // the document's position.
    m_bSliderTracking = FALSE;
    UpdateControls();
}

bool TransportView::WindowProc(UINT message, WPARAM, LPARAM lParam)
{
    if (message == MM_WOM_DONE) {
        m_playback.OnWaveOutDone(reinterpret_cast<WAVEHDR*>(lParam));
        return true;
    }
    // A zero captureMessage means none was registered, so it must not match a message whose value
    // is 0.
    if (m_application.connection.captureMessage != 0 && message == m_application.connection.captureMessage) {
        m_recording.DrainCaptureArea();
        return true;
    }
    // On a system colour change the button images are reloaded, and UpdateControls applies them
    // again.
    if (message == WM_SYSCOLORCHANGE) {
        m_controls.LoadStateBitmaps();
        UpdateControls();
        return true;
    }
    return false;
}

int TransportView::CommandEnabled(UINT command) const
{
    switch (command) {
    case ID_TO_START: return m_bCanToStart;
    case ID_PLAY: return m_bCanPlay;
    case ID_PAUSE: return m_bCanPause || m_bCanContinue;
    case ID_STOP: return m_bCanStop;
    case ID_RECORD: return m_bCanRecord;
    case ID_FILE_NEW: return Ready();
    case ID_FILE_SAVE: return m_pDocument != nullptr && m_pDocument->IsModified();
    case ID_FILE_SAVE_AS: return m_pDocument != nullptr && (!m_pDocument->GetPathName().empty() || m_pDocument->IsModified());
    // -1 leaves the command's state to the caller; the other cases return the BOOL flags as ints.
    default: return -1;
    }
}

const std::string& TransportView::PauseMenuText() const
{
    // Continue is offered while paused, going by the flags of the last UpdateControls.
    return m_bCanContinue ? m_application.continueMenuText : m_application.pauseMenuText;
}
