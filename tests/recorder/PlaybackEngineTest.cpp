/*
 * Drives a TransportView's playback through a fake wave-out device and checks the bytes played,
 * the headers queued, the document position, the on-screen controls and the messages shown. The
 * fixture installs the fake as the wave-out backend and gives the view a new document. Each case
 * then either opens a temporary wave file or makes the document an unsaved recording over a
 * capture file. Playback moves forward only when the test completes queued headers on the fake and
 * delivers their returns to the view (Complete then Deliver, or PlayToEnd). What was played is
 * then compared with the bytes that were written.
 */
#include "FakeViewControls.h"
#include "FakeWaveOut.h"
#include "TestEnvironment.h"
#include "TickCount.h"
#include "TransportView.h"
#include "WaveTestFiles.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// One tenth of a second of 44,100 frames of 4 bytes: 4,410 × 4 = 17,640, the size the table below
// expects for this format.
constexpr DWORD kCdBuffer = 17640; // 44,100 Hz 16-bit stereo

// A view with the fake device, over an opened wave file or an unsaved recording in a temporary
// capture file made by each case.
class PlaybackEngineTest : public ::testing::Test {
public:
    // The view is built from application and controls, which are declared before it and so already
    // exist. The texts set below are the ones the view's status, channel labels and pause menu
    // item are later compared with.
    PlaybackEngineTest() : view(application, controls)
    {
        application.monoText = "Mono";
        application.stereoText = "Stereo";
        application.pauseMenuText = "Pa&use\tCtrl+U";
        application.continueMenuText = "Contin&ue\tCtrl+U";
        application.unsavedText = "You have unsaved data!";
        controls.window = 0x1230;
        // The fake must be the backend before any play, and the destructor sets the backend back
        // to null.
        SetWaveOutBackend(device);
        // The document and the view are linked both ways, so the document can update the view and
        // the view can read the document's position and segments.
        document.OnNewDocument();
        view.SetDocument(&document);
        document.view = &view;
    }
    ~PlaybackEngineTest() override
    {
        // Stopping resets the device, and Deliver then hands the reset's returns to the view, so
        // no header is left with the device when the backend is removed.
        view.StopPlayback();
        device->Deliver(view);
        SetWaveOutBackend(nullptr);
        ::unsetenv("WAVEHARVESTER_FAIL_CALLS");
    }

    // Opens a wave file holding `data` in the format.
    void OpenFile(const std::string& data, const FormatRecord& format = PcmFormat(2, 44100, 16))
    {
        // Every case of a test reuses this path, so each OpenFile overwrites the previous file.
        path = environment.Path("tone.wav");
        WriteWave(path, format, data);
        ASSERT_TRUE(document.OnOpenDocument(path));
        document.SetPathName(path, false);
        // The data as written is the reference for what the fake device must play.
        expected = data;
        view.OnInitialUpdate();
    }

    // Makes the document an unsaved recording: segment 0 at `start` in the capture file.
    void RecordInto(const std::string& data, DWORD start, const FormatRecord& format = PcmFormat(2, 44100, 16))
    {
        const std::string capturePath = environment.Path("~WHcd1.tmp");
        // The data begins at byte start, with filler before and after it, so playing anything
        // outside segment 0 shows up as wrong bytes.
        WriteWholeFile(capturePath, SampleBytes(start, 7) + data + SampleBytes(999, 8));
        // The capture file is held by the application, and the view reads it through this object.
        application.tempFile = std::make_unique<CFile>(capturePath, CFile::modeReadWrite);
        document.segments[0].start = start;
        document.segments[0].size = static_cast<DWORD>(data.size());
        document.segments[0].format = format;
        document.segments[0].hasSound = TRUE;
        document.SetModifiedFlag(TRUE);
        expected = data;
        view.UpdateControls();
    }

    // True only when every part of playback is released: neither playing nor paused, no device
    // handle, the fake closed, the play file closed and every header's data freed (lpData null).
    bool Idle() const
    {
        const PlaybackEngine& engine = view.m_playback;
        bool buffersFree = true;
        for (const WAVEHDR& header : engine.m_headers)
            buffersFree = buffersFree && header.lpData == nullptr;
        return !view.m_bPlaying && !view.m_bPaused && engine.m_hWaveOut == nullptr && !device->open &&
               !engine.m_playFile.IsOpen() && buffersFree;
    }

    TestEnvironment environment;
    ApplicationCore application;
    CWaveHarvesterDoc document;
    FakeViewControls controls;
    TransportView view;
    // Shared, so the backend uses the same fake that the test inspects and drives.
    std::shared_ptr<FakeWaveOut> device = std::make_shared<FakeWaveOut>();
    std::string path;
    std::string expected;
};

// The expected sizes match a tenth of the byte rate rounded up to a multiple of 8 and then up to a
// whole frame. For 24-bit stereo, 26,460 becomes 26,464 and then 26,466. With no byte rate the
// size is still 8, never 0.
TEST(PlaybackBufferSize, ByFormat)
{
    struct Case {
        const char* name;
        FormatRecord format;
        DWORD size;
    };
    FormatRecord noRate = PcmFormat(2, 44100, 16);
    noRate.nAvgBytesPerSec = 0;
    const Case cases[] = {
        {"44,100 Hz 16-bit stereo", PcmFormat(2, 44100, 16), 17640},
        {"22,050 Hz 8-bit mono", PcmFormat(1, 22050, 8), 2208},
        {"8,000 Hz 8-bit mono", PcmFormat(1, 8000, 8), 800},
        {"11,025 Hz 8-bit mono: a tenth not a whole byte", PcmFormat(1, 11025, 8), 1104},
        {"44,100 Hz 24-bit stereo: frames of 6", PcmFormat(2, 44100, 24), 26466},
        {"48,000 Hz 16-bit 6 channels", PcmFormat(6, 48000, 16), 57600},
        {"11,025 Hz 16-bit 3 channels", PcmFormat(3, 11025, 16), 6618},
        {"1 Hz 16-bit mono: one granule", PcmFormat(1, 1, 16), 8},
        {"no byte rate: one granule, not empty buffers", noRate, 8},
    };
    for (const Case& c : cases) {
        const DWORD size = PlaybackEngine::BufferSize(c.format);
        EXPECT_EQ(size, c.size) << c.name;
        // A zero block alignment would make the modulo divide by zero, so the frame check is
        // skipped then.
        if (c.format.nBlockAlign > 0) {
            EXPECT_EQ(size % c.format.nBlockAlign, 0u) << c.name << ": whole frames";
        }
    }
}

TEST_F(PlaybackEngineTest, PlaysTheWholeDataOfFilesOfEverySize)
{
    struct Case {
        const char* name;
        FormatRecord format;
        std::size_t size;
        std::vector<DWORD> firstWrites; // the lengths of the first headers queued
        std::size_t writes;
    };
    // writes is the size divided by the buffer, rounded up: 12 × 17,640 + 4 needs 13 headers. The
    // last entry of firstWrites is the remainder, e.g. 100 after three full buffers.
    const Case cases[] = {
        {"shorter than one buffer", PcmFormat(2, 44100, 16), 1000, {1000}, 1},
        {"exactly one buffer", PcmFormat(2, 44100, 16), kCdBuffer, {kCdBuffer}, 1},
        {"not a multiple of the buffer", PcmFormat(2, 44100, 16), 3 * kCdBuffer + 100,
         {kCdBuffer, kCdBuffer, kCdBuffer, 100}, 4},
        {"more than ten buffers", PcmFormat(2, 44100, 16), 12 * kCdBuffer + 4, {kCdBuffer}, 13},
        {"8-bit mono", PcmFormat(1, 22050, 8), 5 * 2208 + 1, {2208, 2208, 2208, 2208, 2208, 1}, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->played.clear();
        device->written.clear();
        // played and written were cleared above, so each case checks only its own headers and
        // bytes.
        OpenFile(SampleBytes(c.size), c.format);
        view.OnPlay();
        ASSERT_TRUE(view.m_bPlaying);
        // The view opens the mapper device and asks for completions as messages to its window.
        EXPECT_EQ(device->openedDevice, WAVE_MAPPER);
        EXPECT_EQ(device->openedFlags, CALLBACK_WINDOW);
        EXPECT_EQ(device->openedCallback, controls.window);
        EXPECT_EQ(device->openedFormat.nSamplesPerSec, c.format.nSamplesPerSec);
        EXPECT_EQ(device->queue.size(), std::min<std::size_t>(10, c.writes)) << "up to ten buffers queued";
        EXPECT_EQ(controls.texts[IDC_STATUS], "Playing");
        device->PlayToEnd(view);
        EXPECT_TRUE(SameBytes(device->played, expected));
        EXPECT_EQ(device->written.size(), c.writes);
        for (std::size_t i = 0; i < c.firstWrites.size(); ++i)
            EXPECT_EQ(device->written[i], c.firstWrites[i]) << "header " << i;
        EXPECT_TRUE(Idle());
        EXPECT_EQ(document.position, c.size) << "the position stays at the end";
        // The slider ends at 200 whatever the length, since it spans the sound and not a fixed
        // time.
        EXPECT_EQ(controls.slider, 200);
        EXPECT_EQ(controls.texts[IDC_POSITION], controls.texts[IDC_LENGTH]);
        EXPECT_EQ(controls.texts[IDC_STATUS], "");
        EXPECT_TRUE(view.m_bCanToStart);
        EXPECT_TRUE(view.m_bCanPlay);
        // No header may still be counted as outstanding with the device once playback ends.
        EXPECT_EQ(view.m_playback.m_outstanding, 0);
    }
    // No case of the loop may show any message.
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{});
}

TEST_F(PlaybackEngineTest, UnsavedRecordingPlaysSegmentZeroOfTheCaptureFile)
{
    // Segment 0 starts 4,000 bytes into the capture file and holds two buffers and 12 bytes.
    RecordInto(SampleBytes(2 * kCdBuffer + 12, 3), 4000, PcmFormat(2, 44100, 16));
    view.OnPlay();
    ASSERT_TRUE(view.m_bPlaying);
    // Playback reads the application's capture file directly instead of opening a file of its own.
    EXPECT_EQ(view.m_playback.m_pReader, application.tempFile.get());
    EXPECT_FALSE(view.m_playback.m_playFile.IsOpen());
    device->PlayToEnd(view);
    EXPECT_TRUE(SameBytes(device->played, expected));
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(application.tempFile->IsOpen()) << "the capture file stays the application's";
}

// Position, display and device calls after each step of one session.
TEST_F(PlaybackEngineTest, PositionAndDisplayAfterEachTransition)
{
    OpenFile(SampleBytes(20 * kCdBuffer)); // 2.0 s
    struct Step {
        const char* name;
        std::function<void()> action;
        DWORD position;
        const char* status;
        const char* positionText;
        int slider;
        bool playing, paused, canToStart, sliderOn;
    };
    auto play = [&] { view.OnCommand(ID_PLAY); };
    auto pause = [&] { view.OnCommand(ID_PAUSE); };
    // Completing count headers and delivering their returns is what advances the position, by one
    // buffer per header.
    auto played = [&](int count) {
        return [&, count] {
            device->Complete(count);
            device->Deliver(view);
        };
    };
    // Each row is the state after its action. Times are in tenths of a second and the slider moves
    // 10 per tenth, so three buffers of 17,640 bytes show 0.3 and slider 30. To start is enabled
    // only away from 0, and pausing disables it and the slider.
    const Step steps[] = {
        {"play", play, 0, "Playing", "0.0", 0, true, false, false, true},
        {"three buffers played", played(3), 3 * kCdBuffer, "Playing", "0.3", 30, true, false, true, true},
        {"pause", pause, 3 * kCdBuffer, "Paused playing", "0.3", 30, true, true, false, false},
        {"nothing plays while paused", played(2), 3 * kCdBuffer, "Paused playing", "0.3", 30, true, true, false, false},
        {"continue", pause, 3 * kCdBuffer, "Playing", "0.3", 30, true, false, true, true},
        {"two more", played(2), 5 * kCdBuffer, "Playing", "0.5", 50, true, false, true, true},
        {"stop keeps the position", [&] { view.OnCommand(ID_STOP); }, 5 * kCdBuffer, "", "0.5", 50, false, false,
         true, true},
        {"returns of the reset do not move it", [&] { device->Deliver(view); }, 5 * kCdBuffer, "", "0.5", 50, false,
         false, true, true},
        {"play again goes on from there", play, 5 * kCdBuffer, "Playing", "0.5", 50, true, false, true, true},
        {"to the end", [&] { device->PlayToEnd(view); }, 20 * kCdBuffer, "", "2.0", 200, false, false, true, true},
        {"play at the end starts from 0", play, 0, "Playing", "0.0", 0, true, false, false, true},
        {"one buffer", played(1), kCdBuffer, "Playing", "0.1", 10, true, false, true, true},
        {"to start while playing", [&] { view.OnCommand(ID_TO_START); }, 0, "Playing", "0.0", 0, true, false, false,
         true},
        {"the reset's returns are not counted", [&] { device->Deliver(view); }, 0, "Playing", "0.0", 0, true, false,
         false, true},
        {"stop", [&] { view.OnCommand(ID_STOP); device->Deliver(view); }, 0, "", "0.0", 0, false, false, false, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.action();
        EXPECT_EQ(document.position, step.position);
        EXPECT_EQ(controls.texts[IDC_STATUS], step.status);
        EXPECT_EQ(controls.texts[IDC_POSITION], step.positionText);
        EXPECT_EQ(controls.slider, step.slider);
        EXPECT_EQ(view.m_bPlaying, step.playing);
        EXPECT_EQ(view.m_bPaused, step.paused);
        EXPECT_EQ(view.m_bCanToStart, step.canToStart);
        EXPECT_EQ(view.m_bSliderEnabled, step.sliderOn);
        // The pause item's text follows the paused flag, using the texts set in the fixture.
        EXPECT_EQ(view.PauseMenuText(), step.paused ? "Contin&ue\tCtrl+U" : "Pa&use\tCtrl+U");
        // The device stays open through a pause and closes on stop or at the end.
        EXPECT_EQ(device->open, step.playing);
    }
    // The fake's call log must show that pause and continue reached the device as pause and
    // restart.
    const std::vector<std::string> pauses(device->calls.begin(), device->calls.end());
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), "pause"), pauses.end());
    EXPECT_NE(std::find(pauses.begin(), pauses.end(), "restart"), pauses.end());
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{});
}

// A settable clock for SetTickCountSource, so the test decides the milliseconds the view sees.
DWORD testTick = 0;
DWORD TestTick() { return testTick; }

// Buffers that end less than 80 ms after the last refresh update the display only when the
// window's timer fires; a pause, the end of the sound or a stop shows the exact values at once.
TEST_F(PlaybackEngineTest, ProgressIsShownAtMostEvery80MsAndNeverLeftBehind)
{
    testTick = 1000;
    SetTickCountSource(TestTick);
    OpenFile(SampleBytes(20 * kCdBuffer)); // 2.0 s
    struct Step {
        const char* name;
        DWORD tick;
        std::function<void()> action;
        const char* positionText;
        int slider;
        int refreshRequests;
    };
    auto played = [&](int count) {
        return [&, count] {
            device->Complete(count);
            device->Deliver(view, false);
        };
    };
    // refreshRequests counts the view's requests for a delayed refresh. Only the first held-back
    // buffer in an interval asks for one, so 1,050 adds none after 1,010. 1,170 is exactly 80 ms
    // after the refresh at 1,090 and is shown at once.
    const Step steps[] = {
        {"play", 1000, [&] { view.OnCommand(ID_PLAY); }, "0.0", 0, 0},
        {"the first buffer enables To start: shown at once", 1000, played(1), "0.1", 10, 0},
        {"the second 10 ms later is held back", 1010, played(1), "0.1", 10, 1},
        {"the third too, with no second request", 1050, played(1), "0.1", 10, 1},
        {"the timer shows both", 1090, [&] { view.OnRefreshDue(); }, "0.3", 30, 1},
        {"80 ms after that: shown at once", 1170, played(1), "0.4", 40, 1},
        {"a timer with nothing held back changes nothing", 1175, [&] { view.OnRefreshDue(); }, "0.4", 40, 1},
        {"held back again", 1180, played(1), "0.4", 40, 2},
        {"pause shows it at once", 1181, [&] { view.OnCommand(ID_PAUSE); }, "0.5", 50, 2},
        {"continue", 1182, [&] { view.OnCommand(ID_PAUSE); }, "0.5", 50, 2},
        {"the rest within a millisecond: the end is exact", 1183, [&] {
             // Completes the remaining headers one at a time, all at the same tick, until the
             // fake's queue is empty.
             while (!device->queue.empty())
                 played(1)();
         }, "2.0", 200, 3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        testTick = step.tick;
        step.action();
        EXPECT_EQ(controls.texts[IDC_POSITION], step.positionText);
        EXPECT_EQ(controls.slider, step.slider);
        EXPECT_EQ(controls.refreshRequests, step.refreshRequests);
    }
    EXPECT_EQ(controls.refreshDelay, 80u - 1u) << "the last request waits for the rest of the 80 ms";
    EXPECT_FALSE(view.m_bPlaying);
    // Puts the default clock back so later tests see real ticks.
    SetTickCountSource(nullptr);
}

TEST_F(PlaybackEngineTest, WhatPlaysAfterASeekIsTheDataFromTheAlignedPosition)
{
    struct Case {
        const char* name;
        FormatRecord format;
        DWORD size;
        int slider;
        DWORD aligned; // slider x size x 0.005, truncated, aligned up to a frame, never past the end
    };
    // In the second case, 705,606 × 37 × 0.005 = 130,537.11 is truncated to 130,537 and then
    // raised to a multiple of 4, giving 130,540. In the last case 705,603 would go up to 705,604,
    // past the end, so it stays at 705,603.
    const Case cases[] = {
        {"stereo 16-bit to the middle", PcmFormat(2, 44100, 16), 20 * kCdBuffer, 100, 10 * kCdBuffer},
        {"a position inside a frame goes up", PcmFormat(2, 44100, 16), 40 * kCdBuffer + 6, 37, 130540},
        {"24-bit stereo, frames of 6", PcmFormat(2, 44100, 24), 6 * 100007, 150, 450036},
        {"the end, in a frame cut short, is never passed", PcmFormat(2, 44100, 16), 40 * kCdBuffer + 3, 200,
         40 * kCdBuffer + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFile(SampleBytes(c.size, c.size), c.format);
        view.OnPlay();
        // Two buffers are played before the seek, so the seek happens during playback.
        device->Complete(2);
        device->Deliver(view);
        const std::size_t before = device->played.size();
        controls.slider = c.slider;
        view.OnSliderChanged(5); // dragging: only the display follows
        EXPECT_EQ(document.position, before);
        // TB_ENDTRACK ends the drag. Only then is the position set, and playback goes on from it.
        view.OnSliderChanged(TB_ENDTRACK);
        EXPECT_EQ(document.position, c.aligned);
        EXPECT_LE(document.position, c.size);
        device->PlayToEnd(view);
        // Only the bytes played after the seek are compared, and they must start at the aligned
        // position.
        EXPECT_TRUE(SameBytes(device->played.substr(before), expected.substr(c.aligned)));
        EXPECT_TRUE(Idle());
        EXPECT_EQ(document.position, c.size);
        device->played.clear();
    }
    // Idle, a seek moves only the position.
    controls.slider = 50;
    // The last case left a file of 705,603 bytes: × 50 × 0.005 = 176,400.75, truncated to 176,400,
    // which is already whole frames.
    view.OnSliderChanged(TB_ENDTRACK);
    EXPECT_EQ(document.position, 176400u);
    // A seek while idle opens no device.
    EXPECT_FALSE(device->open);
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{});
}

// The returns of a device reset by Stop may come after Play has started a new device: they must
// neither move the position nor queue a header twice.
TEST_F(PlaybackEngineTest, LateReturnsOfAStoppedDeviceAfterANewPlay)
{
    OpenFile(SampleBytes(30 * kCdBuffer));
    view.OnPlay();
    device->Complete(4);
    device->Deliver(view);
    view.OnStop();
    // Four headers came back before the stop and were queued again, so the reset returns the ten
    // still queued.
    EXPECT_EQ(device->returned.size(), 10u);
    std::deque<WAVEHDR*> late;
    // Holding the returns in late makes them arrive only after the new Play has queued its own
    // headers.
    late.swap(device->returned);
    view.OnPlay();
    const std::size_t before = device->played.size();
    device->returned = late; // now they arrive
    device->Deliver(view);
    // The stale returns leave the position at the four buffers that had played.
    EXPECT_EQ(document.position, 4 * kCdBuffer);
    device->PlayToEnd(view);
    EXPECT_TRUE(SameBytes(device->played.substr(before), expected.substr(4 * kCdBuffer)));
    EXPECT_EQ(document.position, 30 * kCdBuffer);
    EXPECT_TRUE(Idle());
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{});
}

TEST_F(PlaybackEngineTest, FailuresShowTheirMessageAndLeaveTheViewIdle)
{
    struct Case {
        const char* name;
        std::function<void(PlaybackEngineTest&)> arrange;
        std::string message;
    };
    // Each arrange sets up one failure: an open result, the index of the header whose prepare or
    // write fails, a deleted file, or an allocation failure through WAVEHARVESTER_FAIL_CALLS.
    const Case cases[] = {
        {"device busy", [](PlaybackEngineTest& t) { t.device->openResult = MMSYSERR_ALLOCATED; },
         "Audio driver is busy - another application is playing audio."},
        {"no device", [](PlaybackEngineTest& t) { t.device->openResult = MMSYSERR_NODRIVER; },
         "No audio device driver is present."},
        {"format refused", [](PlaybackEngineTest& t) { t.device->openResult = WAVERR_BADFORMAT; },
         "This waveform-audio format is unsupported by you audio driver."},
        {"other open error", [](PlaybackEngineTest& t) { t.device->openResult = MMSYSERR_BADDEVICEID; },
         "Unexpected multimedia error 2 in the \"waveOutOpen\" function (MMSYSERR_BADDEVICEID - device ID out of "
         "range)"},
        {"prepare fails at the third header", [](PlaybackEngineTest& t) { t.device->prepareFailAt = 2; },
         "Unexpected multimedia error 7 in the \"waveOutPrepareHeader\" function (MMSYSERR_NOMEM - memory "
         "allocation error)"},
        {"write fails at the second header", [](PlaybackEngineTest& t) { t.device->writeFailAt = 1; },
         "Unexpected multimedia error 7 in the \"waveOutWrite\" function (MMSYSERR_NOMEM - memory allocation "
         "error)"},
        {"file deleted before play", [](PlaybackEngineTest& t) { ::unlink(t.path.c_str()); },
         "PLACEHOLDER was not found."},
        {"no memory for the buffers", [](PlaybackEngineTest&) { ::setenv("WAVEHARVESTER_FAIL_CALLS", "LocalAlloc:8", 1); },
         // The error text itself needs memory, which is out too.
         "Unexpected error 8 in the \"LocalAlloc\" function (?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *device = FakeWaveOut{};
        OpenFile(SampleBytes(15 * kCdBuffer));
        environment.ClearMessages();
        c.arrange(*this);
        view.OnPlay();
        ::unsetenv("WAVEHARVESTER_FAIL_CALLS");
        // Hands any headers returned during the failed start back to the view before the view is
        // checked as idle.
        device->Deliver(view);
        std::string message = c.message;
        // PLACEHOLDER is 11 characters long, and it is replaced with the case's file path, which
        // is only known at run time.
        if (message.rfind("PLACEHOLDER", 0) == 0)
            message = path + message.substr(11);
        EXPECT_EQ(environment.Messages(), std::vector<std::string>{message});
        EXPECT_TRUE(Idle());
        EXPECT_EQ(device->queue.size(), 0u);
        EXPECT_TRUE(view.m_bCanPlay);
        EXPECT_EQ(controls.texts[IDC_STATUS], "");
    }
}

// A reader that fails once the file has given `good` reads.
class FailingFile : public CFile {
public:
    // good counts the reads still allowed.
    FailingFile(const std::string& name, int good) : CFile(name, CFile::modeRead), m_good(good) {}
    UINT Read(void* buffer, UINT count) override
    {
        // The count goes down on every call, so once it reaches zero this read and every later one
        // throws. With 12, reads 1 to 12 succeed and the 13th fails.
        if (m_good-- <= 0)
            throw CFileException(CFileException::hardIO, static_cast<LONG>(ERROR_READ_FAULT));
        return CFile::Read(buffer, count);
    }

private:
    int m_good;
};

TEST_F(PlaybackEngineTest, AReadErrorWhilePlayingIsReportedOnceUnderTheDocumentsName)
{
    // The recording starts at byte 0 of the capture file, and the path name set next is the one
    // the error message must use.
    RecordInto(SampleBytes(30 * kCdBuffer), 0);
    document.SetPathName(environment.Path("named.wav"), false);
    // Swaps in the failing reader over the same capture file.
    application.tempFile = std::make_unique<FailingFile>(environment.Path("~WHcd1.tmp"), 12);
    view.OnPlay();
    device->PlayToEnd(view);
    EXPECT_EQ(environment.Messages(),
              std::vector<std::string>{"A hardware I/O error was reported while accessing " +
                                       environment.Path("named.wav") + "."});
    EXPECT_TRUE(Idle());
    // The thirteenth read fails when the third buffer comes back: the two before it had played.
    EXPECT_TRUE(SameBytes(device->played, expected.substr(0, 3 * kCdBuffer)));
}

TEST_F(PlaybackEngineTest, AFileCutShortWhilePlayingPlaysWhatItHoldsAndEndsThere)
{
    OpenFile(SampleBytes(30 * kCdBuffer));
    view.OnPlay();
    device->Complete(2);
    // The file loses its end while the first ten buffers are queued: 14.5 buffers of data remain.
    const DWORD dataStart = document.dataOffset;
    // Cut to the data offset plus 14.5 buffers, so refills past that point find half a buffer and
    // then nothing.
    ASSERT_EQ(::truncate(path.c_str(), dataStart + 14 * kCdBuffer + kCdBuffer / 2), 0);
    device->PlayToEnd(view);
    EXPECT_TRUE(SameBytes(device->played, expected.substr(0, 14 * kCdBuffer + kCdBuffer / 2))) << "no stale bytes";
    // The last header holds the half buffer the file still had, 8,820 bytes.
    EXPECT_EQ(device->written.back(), kCdBuffer / 2);
    EXPECT_EQ(environment.Messages(),
              std::vector<std::string>{"An attempt was made to access " + path + " past its end."});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(document.position, 14 * kCdBuffer + kCdBuffer / 2);
}

TEST_F(PlaybackEngineTest, PauseErrorsAreReportedAndThePauseGoesOn)
{
    OpenFile(SampleBytes(15 * kCdBuffer));
    view.OnPlay();
    // From here on, every pause or restart call fails on the fake.
    device->pauseResult = MMSYSERR_INVALHANDLE;
    view.OnPause();
    // The view counts as paused despite the failure, and the second call still continues.
    EXPECT_TRUE(view.m_bPaused);
    view.OnPause();
    EXPECT_FALSE(view.m_bPaused);
    const std::string text = "Unexpected multimedia error 5 in the \"waveOutPause/Restart\" function "
                             "(MMSYSERR_INVALHANDLE - device handle is invalid)";
    // One message for the pause and one for the restart.
    EXPECT_EQ(environment.Messages(), (std::vector<std::string>{text, text}));
    EXPECT_TRUE(view.m_bPlaying);
}

} // namespace
