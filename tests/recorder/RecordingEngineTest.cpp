// The recording engine over a real capture area, lock, capture message and temporary capture
// file: blocks are appended by the writer's own code and reach the view's window as capture
// messages, as they do from a player.
#include "CaptureArea.h"
#include "CaptureWriter.h"
#include "DocumentCommands.h"
#include "FakeViewControls.h"
#include "HandleTable.h"
#include "Semaphore.h"
#include "StringTable.h"
#include "TempCaptureFile.h"
#include "TestEnvironment.h"
#include "TickCount.h"
#include "TransportView.h"
#include "WindowMessages.h"
#include "WaveTestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

// Two bytes per sample times two channels make a 4-byte frame, so one second is 44100 × 4 = 176400
// bytes, the block size that LostSecondsShownUntilTheNextRecord plays; segment 0 is expected to
// carry this format in every script.
const FormatRecord kCd = PcmFormat(2, 44100, 16);
// One byte per frame, so a block's bytes are its frames; the scripts use it as the format that
// differs from kCd.
const FormatRecord kMono8 = PcmFormat(1, 8000, 8);

// Every byte differs from the one a frame earlier.
Bytes Sound(std::size_t length, BYTE seed)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<BYTE>(seed + i * 7 + i / 3);
    return bytes;
}

// One repeated value; the scripts use 0 and 0x80 as silence, and two different constants test
// where a change counts as sound.
Bytes Constant(std::size_t length, BYTE value) { return Bytes(length, value); }

// Concatenates the parts in order, giving the bytes expected when several blocks land one after
// another in segment 0.
Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// An ALSA configuration in which `default` is the virtual device, so Record passes the check.
class PreferredDeviceConfiguration {
public:
    // Writes the configuration into the test's folder and points ALSA_CONFIG_PATH at it; the
    // destructor unsets the variable so a later test starts without it.
    // RecordWithoutThePreferredDeviceStartsNothing rewrites the same file to make another device
    // the default.
    explicit PreferredDeviceConfiguration(const TestEnvironment& environment)
    {
        const std::string path = environment.Path("alsa.conf");
        WriteWholeFile(path, "pcm.waveharvester { type null }\npcm.default \"waveharvester\"\n");
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }
    ~PreferredDeviceConfiguration() { ::unsetenv("ALSA_CONFIG_PATH"); }
};

// One instance of the program as far as recording goes: its application object with the capture
// objects and a temporary capture file, a document, and the view's logic behind a real window
// that the capture messages reach.
struct Recorder {
    // view is built in the initializer list from application and controls; because it is declared
    // after both, they are already constructed when it receives them.
    explicit Recorder(const std::string& folder) : view(application, controls)
    {
        // captureReady depends only on whether the area was mapped; Ready() combines it with the
        // temporary file and the window so a test can assert the whole setup at once.
        application.connection.OpenCaptureObjects();
        application.captureReady = application.connection.captureArea != nullptr;
        std::string name;
        // Only a valid handle is adopted, together with the name that TempFile() later reads back
        // through tempFileName.
        HANDLE file = CreateTempCaptureFile(folder, &name);
        if (file != INVALID_HANDLE_VALUE)
            application.AdoptTempFile(file, name);
        // The view shows this text in IDC_UNSAVED while the document holds unsaved sound, and the
        // tests compare against this exact string.
        application.unsavedText = "You have unsaved data!";
        document.SetTitle("Untitled");
        document.OnNewDocument();
        view.SetDocument(&document);
        // The procedure forwards every message to the view and answers 0, so capture messages
        // posted to controls.window reach TransportView::WindowProc when DispatchPendingMessages
        // runs.
        controls.window = CreateMessageWindow("WaveHarvester view", [this](HWND, UINT message, WPARAM w, LPARAM l) {
            view.WindowProc(message, w, l);
            return LRESULT{0};
        });
        // Called last, once the document is attached and the window exists.
        view.OnInitialUpdate();
    }
    ~Recorder()
    {
        // Recording stops first; after that the window, the temporary file and the capture objects
        // are released in that order.
        view.StopRecording();
        DestroyWindow(controls.window);
        if (application.tempFileHandle != INVALID_HANDLE_VALUE)
            CloseHandle(application.tempFileHandle);
        // After it is closed, the handle is left marked invalid so the application object no
        // longer holds a closed handle.
        application.tempFileHandle = INVALID_HANDLE_VALUE;
        application.connection.CloseCaptureObjects();
    }
    bool Ready() const { return application.captureReady && application.TempFileOpen() && controls.window != 0; }

    BYTE* Area() const { return application.connection.captureArea; }
    // The area's header as CaptureArea::Header finds it; tests read recordingEnabled, blockCount
    // and ownerWindow directly from it.
    CaptureAreaHeader& Header() const { return *CaptureArea::Header(Area()); }

    // A player's buffer through the writer: stored and notified while someone records.
    DWORD Play(DWORD streamId, const FormatRecord& format, const Bytes& samples) const
    {
        // The format record is passed as raw bytes and the log callback discards its text; the
        // tests treat a result of 1 as stored and 2 as refused for lack of room.
        return CaptureWriter::Append(Area(), application.connection.captureSemaphore,
                                     application.connection.captureMessage, reinterpret_cast<const BYTE*>(&format),
                                     streamId, samples.data(), static_cast<DWORD>(samples.size()),
                                     [](const char*, DWORD) {});
    }
    // The capture messages waiting now reach the view.
    // Handles the waiting messages; then the display catches up, as when the window's timer for
    // a held-back refresh fires.
    void Pump()
    {
        DispatchPendingMessages();
        view.OnRefreshDue();
    }

    // Reads the whole file on each call. An offset at or past its end gives an empty result, and
    // substr cuts the length short at the end of the file, so a segment larger than the file
    // compares unequal instead of throwing.
    Bytes TempFile(std::size_t offset, std::size_t length) const
    {
        const std::string all = ReadWholeFile(application.tempFileName);
        if (offset >= all.size())
            return {};
        const std::string part = all.substr(offset, length);
        return Bytes(part.begin(), part.end());
    }
    // Segment 0's bytes, located from the document's start and size, for comparison with what was
    // played.
    Bytes Recording() const { return TempFile(document.segments[0].start, document.segments[0].size); }

    ApplicationCore application;
    CWaveHarvesterDoc document;
    FakeViewControls controls;
    TransportView view;
};

class RecordingEngineTest : public ::testing::Test {
protected:
    // alsa is declared after environment, so the configuration is written into a folder that
    // already exists, and the variable is unset before the folder goes.
    RecordingEngineTest() : alsa(environment) {}

    // Each call makes a new instance on the same folder; several can live at once, as
    // AnotherInstanceRecording needs.
    std::unique_ptr<Recorder> NewRecorder() { return std::make_unique<Recorder>(environment.Folder()); }

    TestEnvironment environment;
    PreferredDeviceConfiguration alsa;
};

// One step of a script: a player's buffer, or a transport command.
struct Step {
    // pause sends ID_PAUSE, which the scripts use as a toggle because a second pause resumes; stop
    // sends ID_STOP.
    enum Kind { play, pump, pause, stop } kind;
    DWORD stream = 0;
    FormatRecord format{};
    Bytes samples;
};
Step PlayStep(DWORD stream, const FormatRecord& format, Bytes samples)
{
    return Step{Step::play, stream, format, std::move(samples)};
}
// Transport steps carry no stream, format or samples.
const Step kPump{Step::pump, 0, {}, {}};
const Step kPause{Step::pause, 0, {}, {}};
const Step kStop{Step::stop, 0, {}, {}};

TEST_F(RecordingEngineTest, ScriptsOfBlocks)
{
    // Different seeds and lengths make a byte out of place, or a block in the wrong order, show in
    // the comparison.
    const Bytes a = Sound(4096, 1), b = Sound(4096, 50), c = Sound(2048, 99);
    const Bytes silence = Constant(4096, 0);
    struct Case {
        const char* name;
        std::vector<Step> steps;
        Bytes recording; // segment 0 in the temporary capture file
        bool modified;
        bool recording_; // still recording at the end
        std::vector<std::string> messages;
        DWORD position;
    };
    // The text expected when a sounding block of another format arrives, loaded from the resources
    // so the comparison follows them.
    const std::string anotherFormat = LoadResourceString(IDS_ANOTHER_FORMAT);
    // Worked sizes: the merge case keeps 4096 + 1024 + 4096 = 9216 bytes. In "paused stretch is
    // missing" the first pause drops b and the second resumes, leaving a and c, 6144 bytes. In
    // "blocks queued at Stop" b and c are still queued when Stop comes, and the later pump adds
    // nothing to a's 4096.
    const Case cases[] = {
        {"first block at offset 0", {PlayStep(7, kCd, a), kPump}, a, true, true, {}, 0},
        {"several blocks of one stream, one drain", {PlayStep(7, kCd, a), PlayStep(7, kCd, b), kPump},
         Join({a, b}), true, true, {}, 0},
        {"silence is written but not modified", {PlayStep(1, kCd, silence), kPump}, silence, false, true, {}, 0},
        {"silence is discarded at a stream change",
         {PlayStep(1, kCd, silence), kPump, PlayStep(2, kCd, a), kPump}, a, true, true, {}, 0},
        {"second stream of the same format merges seamlessly",
         {PlayStep(1, kCd, a), kPump, PlayStep(2, kCd, Constant(1024, 3)), kPump, PlayStep(2, kCd, b), kPump},
         Join({a, Constant(1024, 3), b}), true, true, {}, 0},
        {"a silent second stream stays out at Stop",
         {PlayStep(1, kCd, a), PlayStep(2, kCd, silence), kPump, kStop}, a, true, false, {}, 0},
        {"a silent second format is no error",
         {PlayStep(1, kCd, a), kPump, PlayStep(2, kMono8, Constant(800, 0x80)), kPump,
          PlayStep(3, kMono8, Constant(800, 0x80)), kPump, kStop},
         a, true, false, {}, 0},
        {"a sounding second format stops the recording",
         {PlayStep(1, kCd, a), kPump, PlayStep(2, kMono8, Constant(800, 0x80)), PlayStep(2, kMono8, Sound(800, 9)),
          PlayStep(2, kMono8, Sound(800, 9)), kPump},
         a, true, false, {anotherFormat}, 0},
        {"paused stretch is missing", {PlayStep(1, kCd, a), kPump, kPause, PlayStep(1, kCd, b), kPump, kPause,
                                       PlayStep(1, kCd, c), kPump},
         Join({a, c}), true, true, {}, 0},
        {"a format change while paused still stops",
         {PlayStep(1, kCd, a), kPump, kPause, PlayStep(2, kMono8, Sound(800, 9)), kPump}, a, true, false,
         {anotherFormat}, 0},
        {"blocks queued at Stop are discarded",
         {PlayStep(1, kCd, a), kPump, PlayStep(1, kCd, b), PlayStep(1, kCd, c), kStop, kPump}, a, true, false, {},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages from the previous case are cleared; each case also gets its own recorder and
        // temporary file.
        environment.ClearMessages();
        auto recorder = NewRecorder();
        ASSERT_TRUE(recorder->Ready());
        // Recording starts before any block arrives. Play returns 1 in every case, including
        // blocks sent while paused, so the writer stores the same way throughout and only the
        // view's handling decides what lands in segment 0.
        recorder->view.OnRecord();
        ASSERT_TRUE(recorder->view.m_bRecording);
        ASSERT_TRUE(recorder->application.capturing);
        EXPECT_EQ(recorder->document.GetTitle(), "Untitled");
        for (const Step& step : c.steps) {
            switch (step.kind) {
            case Step::play: EXPECT_EQ(recorder->Play(step.stream, step.format, step.samples), 1u); break;
            case Step::pump: recorder->Pump(); break;
            case Step::pause: recorder->view.OnCommand(ID_PAUSE); break;
            case Step::stop: recorder->view.OnCommand(ID_STOP); break;
            }
        }
        // Segment 0 starts at offset 0 of the temporary file and keeps the first stream's CD
        // format, even when mono blocks came later.
        const Segment& first = recorder->document.segments[0];
        EXPECT_EQ(first.start, 0u);
        EXPECT_EQ(first.size, c.recording.size());
        EXPECT_TRUE(recorder->Recording() == c.recording) << "the recorded bytes differ";
        EXPECT_EQ(std::memcmp(&first.format, &kCd, sizeof kCd), 0);
        EXPECT_EQ(recorder->document.IsModified(), c.modified);
        // The title gains " *" exactly when the document is modified.
        EXPECT_EQ(recorder->document.GetTitle(), c.modified ? "Untitled *" : "Untitled");
        EXPECT_EQ(recorder->view.m_bRecording, c.recording_);
        EXPECT_EQ(recorder->application.capturing, c.recording_);
        // The shared header's recordingEnabled mirrors the view's state. A blockCount of 0 means
        // every block was unlinked, whether it was stored or not.
        EXPECT_EQ(recorder->Header().recordingEnabled, c.recording_ ? 1 : 0);
        EXPECT_EQ(recorder->Header().blockCount, 0u) << "every block is taken out";
        EXPECT_EQ(environment.Messages(), c.messages);
        // While recording the position is the recorded size; a stopped recording is at 0.
        EXPECT_EQ(recorder->document.position, c.recording_ ? first.size : 0u);
        if (c.recording_) {
            EXPECT_EQ(recorder->controls.texts[IDC_STATUS], "Recording");
            EXPECT_EQ(recorder->controls.texts[IDC_UNSAVED], c.modified ? "You have unsaved data!" : "");
            EXPECT_EQ(recorder->controls.slider, c.modified ? 200 : 0);
        } else {
            EXPECT_EQ(recorder->controls.texts[IDC_STATUS], "");
            EXPECT_TRUE(recorder->controls.enabled[IDC_RECORD]);
        }
        // In every case the area's peak use must have reached at least 56 + 36 + 2048 = 2140
        // bytes.
        EXPECT_GE(recorder->application.peakAreaUse, static_cast<std::int32_t>(56 + 36 + 2048));
    }
}

// 8-bit mono: each byte is a frame, so a block's first byte is compared with the first byte of
// the block before, and only when the segment already holds a byte.
TEST_F(RecordingEngineTest, EightBitMonoDetectionAcrossBlocks)
{
    struct Case {
        const char* name;
        std::vector<std::pair<DWORD, Bytes>> blocks; // stream, samples
        bool hasSound;
    };
    // "one-byte blocks that change" plays 0x80, 0x80, 0x7F; the third byte differs from the
    // second, so sound is found. The lone 0x10 has nothing before it, and the test expects no
    // sound when a new constant comes with a new stream.
    const Case cases[] = {
        {"constant blocks", {{1, Constant(100, 0x80)}, {1, Constant(100, 0x80)}}, false},
        {"a block of another constant", {{1, Constant(100, 0x80)}, {1, Constant(100, 0x81)}}, true},
        {"one-byte blocks that change", {{1, {0x80}}, {1, {0x80}}, {1, {0x7F}}}, true},
        {"one-byte blocks that stay", {{1, {0x80}}, {1, {0x80}}, {1, {0x80}}}, false},
        {"a change inside a block", {{1, Join({Constant(99, 0x80), {0x90}})}}, true},
        {"another constant after a stream change", {{1, Constant(100, 0x80)}, {2, Constant(100, 0x81)}}, false},
        {"the first byte of a recording has nothing to compare with", {{1, {0x10}}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = NewRecorder();
        recorder->view.OnRecord();
        for (const auto& [stream, samples] : c.blocks) {
            ASSERT_EQ(recorder->Play(stream, kMono8, samples), 1u);
            recorder->Pump(); // one drain per block, so each block meets the one before it
        }
        EXPECT_EQ(recorder->document.segments[0].hasSound, c.hasSound);
        EXPECT_EQ(recorder->document.IsModified(), c.hasSound);
        // firstFrame ends as the first byte of the last block, the value the next block's first
        // byte would be compared with.
        EXPECT_EQ(recorder->document.segments[0].firstFrame[0], c.blocks.back().second[0]);
    }
}

TEST_F(RecordingEngineTest, NextRecordingOverwritesFromOffsetZero)
{
    auto recorder = NewRecorder();
    const Bytes first = Sound(8192, 3), second = Sound(4096, 77);
    recorder->view.OnRecord();
    recorder->Play(1, kCd, first);
    recorder->Pump();
    recorder->view.OnStop();
    recorder->view.OnRecord();
    EXPECT_FALSE(recorder->document.IsModified()) << "Record clears the flag";
    recorder->Play(2, kCd, second);
    recorder->Pump();
    EXPECT_EQ(recorder->document.segments[0].size, 4096u);
    // The second take writes 4096 bytes from offset 0 over the first take's 8192. The file
    // therefore begins with the second take, bytes 4096 to 8191 still belong to the first, and
    // only segment 0's size tells them apart.
    EXPECT_TRUE(recorder->TempFile(0, 8192) == Join({second, Bytes(first.begin() + 4096, first.end())}));
}

// Save As dialogs that return the names the test queued; an empty queue cancels.
class QueuedDialogs : public DocumentDialogs {
public:
    // Open dialogs are not used here and always cancel.
    bool PromptOpenFileName(std::string&) override { return false; }
    bool PromptSaveFileName(std::string& path) override
    {
        // shown counts every call, cancelled ones included, so a test can tell whether the dialog
        // was offered.
        ++shown;
        if (names.empty())
            return false;
        // Names are handed out first in, first out.
        path = names.front();
        names.erase(names.begin());
        return true;
    }
    std::vector<std::string> names;
    int shown = 0;
};

TEST_F(RecordingEngineTest, RecordOnAnUnsavedRecordingAsksAsNewDoes)
{
    struct Case {
        const char* name;
        const char* answer; // to "Save changes to %1?"; "" = unanswered
        bool nameGiven;     // the Save As dialog names a file (else it is cancelled)
        bool records;
    };
    // Only "No", and a "Yes" whose Save As names a file, let the new recording start; an empty
    // answer ends the same way as Cancel.
    const Case cases[] = {
        {"Cancel", "Cancel\n", false, false},
        {"unanswered keeps the recording", "", false, false},
        {"No", "No\n", false, true},
        {"Yes, saved", "Yes\n", true, true},
        {"Yes, Save As cancelled", "Yes\n", false, false},
    };
    // The program finds the answers file through WAVEHARVESTER_PROMPT_ANSWERS; each case writes
    // its answer into the file just before the second Record.
    const std::string answers = environment.Path("answers.txt");
    ::setenv("WAVEHARVESTER_PROMPT_ANSWERS", answers.c_str(), 1);
    const Bytes first = Sound(4096, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto recorder = NewRecorder();
        QueuedDialogs dialogs;
        RecentFileList recent;
        DocumentCommands commands(recorder->document, dialogs, recent);
        // Saving reads the sound from this recorder's temporary file.
        recorder->document.SetCaptureFileSource([&recorder] { return recorder->application.tempFile.get(); });
        // Before it starts, Record asks the document commands whether unsaved data may be given
        // up.
        recorder->view.SetSaveModified([&commands] { return commands.SaveModified(); });
        const std::string saved = environment.Path("first.wav");
        // The file is removed first so that FileExists and the saved size reflect this case alone.
        std::filesystem::remove(saved);
        if (c.nameGiven)
            dialogs.names = {saved};

        recorder->view.OnRecord();
        recorder->Play(1, kCd, first);
        recorder->Pump();
        recorder->view.OnStop();
        ASSERT_TRUE(recorder->document.IsModified());
        environment.ClearMessages();
        // The answer is in place before the second Record, whose question is the only message
        // expected.
        WriteWholeFile(answers, c.answer);

        recorder->view.OnRecord();
        EXPECT_EQ(environment.Messages(), std::vector<std::string>{"Save changes to Untitled *?"});
        // Save As appears only after "Yes"; "No" and Cancel never show it.
        EXPECT_EQ(dialogs.shown, std::string(c.answer) == "Yes\n" ? 1 : 0);
        EXPECT_EQ(recorder->view.m_bRecording, c.records);
        EXPECT_EQ(recorder->application.capturing, c.records);
        EXPECT_EQ(recorder->document.IsModified(), !c.records) << "a new recording starts unmodified";
        if (c.records) {
            // A successful save renames the document to the chosen path; after "No" it stays
            // Untitled.
            EXPECT_EQ(recorder->document.GetTitle(), c.nameGiven ? saved : "Untitled");
            EXPECT_EQ(recorder->controls.texts[IDC_STATUS], "Recording");
        } else {
            EXPECT_EQ(recorder->document.GetTitle(), "Untitled *");
            EXPECT_TRUE(recorder->Recording() == first) << "the unsaved recording is still there";
            EXPECT_EQ(recorder->controls.texts[IDC_UNSAVED], "You have unsaved data!");
        }
        if (c.nameGiven) {
            const std::string file = ReadWholeFile(saved);
            // The file holds 44 bytes ahead of the samples, so this take gives 44 + 4096 = 4140
            // bytes.
            EXPECT_EQ(file.size(), 44 + first.size());
            EXPECT_TRUE(file.size() > 44 && Bytes(file.begin() + 44, file.end()) == first)
                << "the first recording was saved before the next began";
        } else {
            EXPECT_FALSE(FileExists(saved));
        }
        // A document that holds nothing unsaved records without a question.
        recorder->view.OnStop();
        // Only cases that ended with nothing unsaved run this check. After a refusal, the first
        // take is still unsaved.
        if (!recorder->document.IsModified()) {
            environment.ClearMessages();
            recorder->view.OnRecord();
            EXPECT_TRUE(environment.Messages().empty());
            EXPECT_TRUE(recorder->view.m_bRecording);
        }
        // commands is declared after recorder and is destroyed before it at the end of the
        // iteration, so the view's callback is emptied while commands still exists.
        recorder->view.SetSaveModified({});
    }
    ::unsetenv("WAVEHARVESTER_PROMPT_ANSWERS");
}

// A clock the test sets by hand; SetTickCountSource makes the view read it in place of the real
// tick count.
DWORD recordingTick = 0;
DWORD RecordingTick() { return recordingTick; }

// Drains less than 80 ms after the last refresh leave the display to the window's timer; Stop
// shows the whole recording at once, whatever was held back.
TEST_F(RecordingEngineTest, DisplayFollowsDrainsAtMostEvery80MsAndStopShowsTheWhole)
{
    // Trace: Record at 5000 refreshes the display. The drain at 5000 falls within 80 ms of that
    // refresh, so the size stays 0 and a refresh is requested 80 ms later. At 5080 the refresh
    // shows 4096. The next drain at 5100 comes 20 ms after it, so it is held back again, and Stop
    // shows all 8192 bytes at once.
    recordingTick = 5000;
    SetTickCountSource(RecordingTick);
    auto recorder = NewRecorder();
    recorder->view.OnRecord();
    const Bytes a = Sound(4096, 9);
    recorder->Play(1, kCd, a);
    DispatchPendingMessages();
    EXPECT_EQ(recorder->document.segments[0].size, 4096u) << "stored at once";
    EXPECT_EQ(recorder->controls.texts[IDC_DATA_SIZE], "0") << "the drain came with Record's refresh";
    EXPECT_EQ(recorder->controls.refreshRequests, 1);
    EXPECT_EQ(recorder->controls.refreshDelay, 80u);
    recordingTick = 5080;
    recorder->view.OnRefreshDue();
    // Sizes are shown with a space between the thousands.
    EXPECT_EQ(recorder->controls.texts[IDC_DATA_SIZE], "4 096");
    EXPECT_EQ(recorder->controls.texts[IDC_UNSAVED], "You have unsaved data!");
    recorder->Play(1, kCd, a);
    recordingTick = 5100;
    DispatchPendingMessages();
    EXPECT_EQ(recorder->controls.texts[IDC_DATA_SIZE], "4 096") << "held back";
    EXPECT_EQ(recorder->controls.refreshRequests, 2);
    recorder->view.OnStop();
    EXPECT_EQ(recorder->controls.texts[IDC_DATA_SIZE], "8 192");
    EXPECT_EQ(recorder->controls.texts[IDC_STATUS], "");
    // The real clock is restored so later tests do not see a clock stuck at 5100.
    SetTickCountSource(nullptr);
}

TEST_F(RecordingEngineTest, BlockLinkedAfterTheFinalDrainIsTakenButNotStored)
{
    auto recorder = NewRecorder();
    const Bytes a = Sound(4096, 1);
    recorder->view.OnRecord();
    recorder->Play(1, kCd, a);
    recorder->Pump();
    recorder->view.OnStop();
    // A writer that had passed its test of recordingEnabled before the stop links its block now.
    {
        HANDLE lock = recorder->application.connection.captureSemaphore;
        WaitForSingleObject(lock, INFINITE);
        // Allocation happens under the lock, as the writer's does; the assertion treats an offset
        // of 0 as no room.
        const DWORD offset = CaptureArea::Allocate(recorder->Area(), 4096);
        ASSERT_NE(offset, 0u);
        // The block's header fields are filled at their CaptureBlock offsets and the samples go
        // after kBlockHeadSize, the layout the engine reads.
        std::memcpy(recorder->Area() + offset + offsetof(CaptureBlock, format), &kCd, sizeof kCd);
        CaptureArea::Store32(recorder->Area(), offset + offsetof(CaptureBlock, streamId), 9);
        CaptureArea::Store32(recorder->Area(), offset + offsetof(CaptureBlock, length), 4096);
        const Bytes late = Sound(4096, 200);
        std::memcpy(recorder->Area() + offset + kBlockHeadSize, late.data(), late.size());
        ReleaseSemaphore(lock, 1, nullptr);
    }
    // The notification a writer would send; the pump then finds the block after recording has
    // already stopped.
    PostMessageA(recorder->controls.window, recorder->application.connection.captureMessage, 0, 0);
    recorder->Pump();
    // The late block is unlinked, yet segment 0 keeps only a's 4096 bytes and the document stays
    // modified from the first take.
    EXPECT_EQ(recorder->Header().blockCount, 0u);
    EXPECT_EQ(recorder->document.segments[0].size, 4096u);
    EXPECT_TRUE(recorder->Recording() == a);
    EXPECT_TRUE(recorder->document.IsModified());
}

TEST_F(RecordingEngineTest, SizeLimitStopsAndKeepsTheRecording)
{
    struct Case {
        const char* name;
        std::vector<DWORD> streams; // one 4096-byte sounding block each
        DWORD limit;
        DWORD kept;
    };
    // With a limit of 10000, 4096 and 8192 fit but 12288 would pass it, so the third block stops
    // the recording and 8192 bytes stay. With a limit of 12288 the third block ends exactly on it
    // and recording goes on. Blocks of merged streams add to the same size.
    const Case cases[] = {
        {"segment 0 reaches the limit", {1, 1, 1}, 10000, 8192},
        {"a merged second stream counts", {1, 2, 3}, 10000, 8192},
        {"exactly at the limit is allowed", {1, 1, 1}, 12288, 12288},
    };
    const std::string limitText = LoadResourceString(IDS_WAVE_SIZE_LIMIT);
    ASSERT_NE(limitText.find("largest size of a wave file"), std::string::npos);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.ClearMessages();
        auto recorder = NewRecorder();
        // The limit is lowered on the view's recording state before Record, so a few blocks reach
        // it.
        recorder->view.m_recording.m_sizeLimit = c.limit;
        recorder->view.OnRecord();
        BYTE seed = 1;
        for (DWORD stream : c.streams)
            recorder->Play(stream, kCd, Sound(4096, seed += 40));
        // One drain takes all the blocks, so the limit is met in the middle of a drain.
        recorder->Pump();
        EXPECT_EQ(recorder->document.segments[0].size, c.kept);
        EXPECT_TRUE(recorder->document.IsModified()) << "what was stored is kept";
        // Recording stopped exactly when fewer bytes were kept than were played.
        const bool stopped = c.kept < c.streams.size() * 4096;
        EXPECT_EQ(recorder->view.m_bRecording, !stopped);
        EXPECT_EQ(environment.Messages(), stopped ? std::vector<std::string>{limitText} : std::vector<std::string>{});
    }
    // 36 + 4294967258 = 4294967294, one below 0xFFFFFFFF, and the size is even.
    EXPECT_EQ(kLargestWaveDataSize, 4294967258u);
    EXPECT_EQ(kLargestWaveDataSize % 2, 0u);
    EXPECT_LE(36ull + kLargestWaveDataSize, 0xFFFFFFFFull) << "the RIFF size still fits";
}

TEST_F(RecordingEngineTest, WriteErrorGivesTheRecordingUp)
{
    // The file size limit applies to the child only; the write that passes it fails with EFBIG.
    pid_t child = ::fork();
    // The child reports only through its exit status, since its expectations cannot reach the
    // parent's results; on failure it prints the first message to stderr.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        {
            auto recorder = NewRecorder();
            // The limit is set after the recorder and its temporary file exist. 8192 bytes let two
            // 4096-byte blocks in, and the write of the third fails.
            rlimit limit{8192, RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            recorder->view.OnRecord();
            for (BYTE i = 0; i < 4; ++i)
                recorder->Play(1, kCd, Sound(4096, static_cast<BYTE>(i * 30)));
            recorder->Pump();
            const std::vector<std::string> messages = environment.Messages();
            // Segment 0 still counts the 8192 bytes that were written, yet the document ends
            // unmodified with its plain title, and the file error is flagged on the view's
            // recording state.
            const bool ok = messages.size() == 1 &&
                            messages[0].find(recorder->application.tempFileName) != std::string::npos &&
                            !recorder->view.m_bRecording && !recorder->application.capturing &&
                            recorder->Header().recordingEnabled == 0 && recorder->Header().blockCount == 0 &&
                            recorder->view.m_recording.m_bFileError && !recorder->document.IsModified() &&
                            recorder->document.GetTitle() == "Untitled" &&
                            recorder->document.segments[0].size == 8192 && recorder->document.position == 0;
            if (!ok)
                std::fprintf(stderr, "messages: %zu, first: %s\n", messages.size(),
                             messages.empty() ? "" : messages[0].c_str());
            ::_exit(ok ? 0 : 1);
        }
    }
    int status = 0;
    // The parent only checks that the child exited normally with status 0.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(RecordingEngineTest, AnotherInstanceRecording)
{
    auto first = NewRecorder();
    auto second = NewRecorder();
    first->view.OnRecord();
    ASSERT_TRUE(first->view.m_bRecording);
    // A copy of the header, taken while the first instance records, to compare byte for byte after
    // the refusal.
    const CaptureAreaHeader before = first->Header();
    // The second document is marked modified so that the refusal can be seen to leave it as it
    // was.
    second->document.SetModifiedFlag(TRUE);
    second->view.OnRecord();
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{LoadResourceString(IDS_ANOTHER_INSTANCE_WRITING)});
    EXPECT_FALSE(second->view.m_bRecording);
    EXPECT_FALSE(second->application.capturing);
    EXPECT_TRUE(second->document.IsModified()) << "the refused instance keeps its state";
    EXPECT_EQ(std::memcmp(&before, &first->Header(), sizeof before), 0);
    EXPECT_EQ(first->Header().ownerWindow, first->controls.window);
}

TEST_F(RecordingEngineTest, ClaimOfARecorderThatIsGoneIsTaken)
{
    auto recorder = NewRecorder(); // keeps the area alive, as a player would
    pid_t child = ::fork();
    if (child == 0) {
        // The child opens the same capture objects and records. _exit skips every destructor, so
        // StopRecording never runs and the claim stays in the header.
        auto gone = NewRecorder();
        gone->view.OnRecord();
        ::_exit(gone->view.m_bRecording ? 0 : 1); // ends without stopping
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(recorder->Header().recordingEnabled, 1);
    // The recorded owner is the child's window, not this one.
    ASSERT_NE(recorder->Header().ownerWindow, recorder->controls.window);

    // Record takes the claim over without a message, and blocks are stored again under the new
    // owner.
    recorder->view.OnRecord();
    EXPECT_TRUE(environment.Messages().empty());
    EXPECT_TRUE(recorder->view.m_bRecording);
    EXPECT_EQ(recorder->Header().ownerWindow, recorder->controls.window);
    const Bytes a = Sound(4096, 5);
    EXPECT_EQ(recorder->Play(1, kCd, a), 1u);
    recorder->Pump();
    EXPECT_TRUE(recorder->Recording() == a);
}

TEST_F(RecordingEngineTest, LostSecondsShownUntilTheNextRecord)
{
    auto recorder = NewRecorder();
    recorder->view.OnRecord();
    // Without draining, the area fills and the writer counts what it refuses.
    const Bytes a = Sound(176400, 1); // one second of CD sound
    int refused = 0;
    // Fourteen seconds are offered with no drain between them. The assertions require that 11 fit
    // and 3 are refused, so 11 × 176400 = 1940400 bytes are stored and 3.0 seconds are reported
    // lost.
    for (int i = 0; i < 14; ++i)
        refused += recorder->Play(1, kCd, a) == 2;
    ASSERT_EQ(refused, 3);
    recorder->Pump();
    EXPECT_EQ(recorder->controls.texts[IDC_LOST_SECONDS], "3.0 sec.lost");
    EXPECT_EQ(recorder->document.segments[0].size, 11u * 176400);
    // The lost count survives Stop and is cleared only when the next Record starts.
    recorder->view.OnStop();
    EXPECT_EQ(recorder->controls.texts[IDC_LOST_SECONDS], "3.0 sec.lost");
    recorder->view.OnRecord();
    EXPECT_EQ(recorder->controls.texts[IDC_LOST_SECONDS], "");
}

TEST_F(RecordingEngineTest, RecordWithoutThePreferredDeviceStartsNothing)
{
    // The default now names another device, so Record's check of the preferred device fails.
    WriteWholeFile(environment.Path("alsa.conf"), "pcm.waveharvester { type null }\npcm.hw0 { type null }\n"
                                                  "pcm.default \"hw0\"\n");
    const std::string marker = environment.Path("chooser-started");
    const std::string chooser = environment.Path("chooser.sh");
    WriteWholeFile(chooser, "#!/bin/sh\necho \"$@\" > " + marker + "\n");
    ::chmod(chooser.c_str(), 0755);
    ::setenv("WAVEHARVESTER_DEVICE_CHOOSER", chooser.c_str(), 1);
    auto recorder = NewRecorder();
    recorder->view.OnRecord();
    ::unsetenv("WAVEHARVESTER_DEVICE_CHOOSER");
    EXPECT_FALSE(recorder->view.m_bRecording);
    EXPECT_FALSE(recorder->application.capturing);
    EXPECT_EQ(recorder->Header().recordingEnabled, 0);
    EXPECT_EQ(environment.Messages(),
              std::vector<std::string>{FormatResourceString(IDS_SET_PREFERRED_DEVICE, "Playback through WaveHarvester")});
    // Waits at most 3000 × 10 ms = 30 s for the marker, since the chooser may write it after
    // OnRecord has returned.
    for (int i = 0; i < 3000 && !FileExists(marker); ++i)
        ::usleep(10000);
    EXPECT_EQ(ReadWholeFile(marker), "--choose\n");
}

} // namespace
