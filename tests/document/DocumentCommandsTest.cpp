/*
 * Tests the document commands (new, open, save, save as and the recent-file list) against a real
 * document, a fake file dialog and a counting view, all built fresh for each test by the fixture.
 * Message boxes take their answers from a file named by the WAVEHARVESTER_PROMPT_ANSWERS
 * environment variable, and the boxes shown are read back from the test environment's message log.
 * A recording is simulated by pointing segment 0 at a capture file. Saves that need a file size
 * limit or another user run in a forked child, so the parent's document and dialog queue stay as
 * they were. Expected file contents are built with MakeWavHeader followed by the raw samples.
 */
#include "CWaveHarvesterDoc.h"
#include "DocumentCommands.h"
#include "CRegistryKey.h"
#include "Files.h"
#include "ResourceIds.h"
#include "RecentFileList.h"
#include "TestEnvironment.h"
#include "WavHeader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <cstring>
#include <deque>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Dialogs that return what the test queued; an empty queue cancels.
class FakeDialogs : public DocumentDialogs {
public:
    // Open takes the next queued answer without recording anything, unlike the save dialog.
    bool PromptOpenFileName(std::string& path) override { return Next(path); }
    // Records the name the dialog was opened with before answering, so tests can check each
    // proposal in turn (first "Untitled.WAV", then the refused name after each No).
    bool PromptSaveFileName(std::string& path) override
    {
        proposed.push_back(path);
        return Next(path);
    }
    // Shared by both dialogs and counts every showing, cancelled ones included. When the queue is
    // empty, path is left as it was and false is returned, which the commands treat as a cancelled
    // dialog.
    bool Next(std::string& path)
    {
        ++shown;
        if (answers.empty())
            return false;
        path = answers.front();
        answers.pop_front();
        return true;
    }
    // First in, first out: one entry per dialog shown, consumed from the front.
    std::deque<std::string> answers;
    std::vector<std::string> proposed;
    int shown = 0;
};

// A view that counts what the document asked of it.
class CountingView : public DocumentView {
public:
    // Playback and recording stops share one counter, because the tests only ask whether anything
    // was stopped at all.
    void StopPlayback() override { ++stops; }
    void StopRecording() override { ++stops; }
    void UpdateControls() override { ++updates; }
    void OnInitialUpdate() override { ++initialUpdates; }
    int stops = 0, updates = 0, initialUpdates = 0;
};

// Builds a whole wave file: the header bytes copied raw from the WavHeader object, then the
// samples. The header's data size is samples.size(), and no pad byte is added. For example, 2
// channels of 16 bits give nBlockAlign 4, and at 44100 Hz nAvgBytesPerSec is 176400.
std::string WaveBytes(WORD tag, WORD channels, DWORD rate, WORD bits, const std::string& samples)
{
    FormatRecord format{};
    format.wFormatTag = tag;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    WavHeader header = MakeWavHeader(format, static_cast<DWORD>(samples.size()));
    return std::string(reinterpret_cast<const char*>(&header), sizeof header) + samples;
}

// The question before an existing file is replaced.
std::string ReplaceQuestion(const std::string& path) { return path + " already exists.\nDo you want to replace it?"; }

// Returns an empty string if getcwd fails, for instance when the path does not fit in the
// 4096-byte buffer.
std::string CurrentFolder()
{
    char folder[4096];
    return ::getcwd(folder, sizeof folder) != nullptr ? folder : "";
}

class DocumentCommandsTest : public ::testing::Test {
protected:
    // commands is built from document, dialogs and recent in the initializer list; this works
    // because members are constructed in declaration order and commands is declared after all
    // three.
    DocumentCommandsTest() : commands(document, dialogs, recent)
    {
        // The answers file starts empty, so any box shown before a test calls Answer finds no
        // scripted answer. setenv's last argument overwrites a value left by an earlier fixture.
        answers = environment.Path("answers.txt");
        ::setenv("WAVEHARVESTER_PROMPT_ANSWERS", answers.c_str(), 1);
        WriteWholeFile(answers, "");
        // The view, the recent list and the capture source are attached before NewDocument, so
        // that call runs with them in place. The lambda reads capture at the moment of the call,
        // which gives null until Record creates the file.
        document.view = &view;
        document.SetRecentFileList(&recent);
        document.SetCaptureFileSource([this] { return capture.get(); });
        commands.NewDocument();
        // A stereo 16-bit 44100 Hz file with 4000 sample bytes, which is 1000 frames, used as the
        // file every test can open.
        good = environment.Path("good.wav");
        WriteWholeFile(good, WaveBytes(1, 2, 44100, 16, std::string(4000, '\x11')));
    }
    // Removed so the variable does not leak into later tests or other processes started from this
    // one.
    ~DocumentCommandsTest() override { ::unsetenv("WAVEHARVESTER_PROMPT_ANSWERS"); }

    // The document holds an unsaved recording of the given samples.
    void Record(const std::string& samples)
    {
        // The capture file begins with four filler bytes, which is why the segment starts at
        // offset 4 and covers exactly the samples. The format is mono 8-bit at 8000 Hz, so block
        // align is 1 and the byte rate is 8000 * 1.
        const std::string path = environment.Path("capture.tmp");
        WriteWholeFile(path, "xxxx" + samples);
        capture = std::make_unique<CFile>(path, CFile::modeReadWrite);
        document.segments[0].start = 4;
        document.segments[0].size = static_cast<DWORD>(samples.size());
        document.segments[0].format.wFormatTag = 1;
        document.segments[0].format.nChannels = 1;
        document.segments[0].format.nSamplesPerSec = 8000;
        document.segments[0].format.nAvgBytesPerSec = 8000;
        document.segments[0].format.nBlockAlign = 1;
        document.segments[0].format.wBitsPerSample = 8;
        document.segments[0].hasSound = TRUE;
        // The modified flag must be set before UpdateTitleMarker, because the marker " *" follows
        // the flag. The title therefore becomes, for example, "Untitled *".
        document.SetModifiedFlag(TRUE);
        document.UpdateTitleMarker();
    }

    // Replaces the whole answers file. Each line answers one box, in the order the boxes appear,
    // so "No\nNo\n" answers two questions.
    void Answer(const std::string& lines) { WriteWholeFile(answers, lines); }

    // Lists only the top level of the environment folder, sorted, so that tests can check that no
    // stray or temporary file was left there.
    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(environment.Folder()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestEnvironment environment;
    std::string answers;
    std::string good;
    CWaveHarvesterDoc document;
    FakeDialogs dialogs;
    RecentFileList recent;
    CountingView view;
    DocumentCommands commands;
    std::unique_ptr<CFile> capture;
};

// Checks the title in three states: untitled, untitled with the unsaved marker, and opened, where
// the title is the whole path.
TEST_F(DocumentCommandsTest, TitleCaptionAndMarker)
{
    EXPECT_EQ(document.GetTitle(), "Untitled");
    EXPECT_EQ(FrameCaption(document.GetTitle()), "WaveHarvester - Untitled");
    Record("abc");
    EXPECT_EQ(FrameCaption(document.GetTitle()), "WaveHarvester - Untitled *");
    document.UpdateTitleMarker();
    EXPECT_EQ(document.GetTitle(), "Untitled *") << "the marker is added once";
    document.SetModifiedFlag(FALSE);
    document.UpdateTitleMarker();
    EXPECT_EQ(document.GetTitle(), "Untitled");

    // The working directory is changed so that the relative name below resolves inside the
    // environment folder. The document is expected to store the full, collapsed path (good) and
    // not the name as typed.
    ASSERT_EQ(::chdir(environment.Folder().c_str()), 0);
    ASSERT_EQ(commands.OpenDocumentFile("./sub/../good.wav"), DocumentCommands::OpenResult::opened);
    EXPECT_EQ(document.GetPathName(), good);
    EXPECT_EQ(document.GetTitle(), good) << "the title is the whole path";
    EXPECT_EQ(FrameCaption(document.GetTitle()), "WaveHarvester - " + good);
}

// ProposedName cuts the title at the first '#', '%', ';', '/', '\\' or space and then appends
// ".WAV". An empty title therefore gives ".WAV".
TEST_F(DocumentCommandsTest, SaveAsProposesTheTitleCutAtTheFirstDubiousCharacter)
{
    struct Case {
        const char* title;
        const char* proposed;
    };
    const Case cases[] = {
        {"Untitled *", "Untitled.WAV"}, {"Untitled", "Untitled.WAV"}, {"take#2", "take.WAV"},
        {"50%", "50.WAV"},              {"a;b", "a.WAV"},             {"dir/name", "dir.WAV"},
        {"dir\\name", "dir.WAV"},       {"two words", "two.WAV"},     {"", ".WAV"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DocumentCommands::ProposedName(c.title), c.proposed) << c.title;

    // A recording with no path sends OnFileSave to the save dialog. The empty queue cancels it,
    // yet the proposal "Untitled.WAV" (from the title "Untitled *") is still recorded.
    Record("abc");
    dialogs.answers.clear();
    EXPECT_FALSE(commands.OnFileSave()) << "cancelled";
    ASSERT_EQ(dialogs.proposed.size(), 1u);
    EXPECT_EQ(dialogs.proposed[0], "Untitled.WAV");
    // WithDefaultExtension looks only at the last path component: the dot in the folder name "b.c"
    // does not count, and an existing lower-case ".wav" is kept as written.
    EXPECT_EQ(WithDefaultExtension("/a/b/take"), "/a/b/take.WAV");
    EXPECT_EQ(WithDefaultExtension("/a/b.c/take.wav"), "/a/b.c/take.wav");
    EXPECT_EQ(WithDefaultExtension("/a/b.c/take"), "/a/b.c/take.WAV");
}

// Covers two failures: bytes that are not a wave file at all, and well-formed files whose format
// tag is not 1 (PCM). Tag 3 is 32-bit float and tag 2 is 4-bit ADPCM.
TEST_F(DocumentCommandsTest, OpenRefusesFilesThatAreNotPcmWaveFiles)
{
    struct Case {
        const char* name;
        std::string bytes;
        const char* message; // %s is the path
    };
    const Case cases[] = {
        {"empty.wav", "", "The file \"%s\" hasn't a valid wave format."},
        {"text.wav", "this is not a wave file at all", "The file \"%s\" hasn't a valid wave format."},
        {"float.wav", WaveBytes(3, 2, 44100, 32, std::string(64, '\0')),
         "The file \"%s\" has an unsupported wave format (PCM only is suppodted)."},
        {"adpcm.wav", WaveBytes(2, 1, 8000, 4, std::string(64, '\0')),
         "The file \"%s\" has an unsupported wave format (PCM only is suppodted)."},
    };
    // The good file is opened first so each refusal can be shown to leave the current document,
    // its size and its recent-list entry untouched.
    ASSERT_EQ(commands.OpenDocumentFile(good), DocumentCommands::OpenResult::opened);
    const DWORD size = document.dataSize;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment.ClearMessages();
        const std::string path = environment.Path(c.name);
        WriteWholeFile(path, c.bytes);
        EXPECT_EQ(commands.OpenDocumentFile(path), DocumentCommands::OpenResult::failed);
        char expected[1024];
        // The message template has one %s, which is filled with the path just as the shown box
        // would fill it.
        std::snprintf(expected, sizeof expected, c.message, path.c_str());
        EXPECT_EQ(environment.Messages(), std::vector<std::string>{expected});
        // The previous document stays as it was.
        EXPECT_EQ(document.GetPathName(), good);
        EXPECT_EQ(document.GetTitle(), good);
        EXPECT_EQ(document.dataSize, size);
        EXPECT_FALSE(document.IsModified());
    }
    EXPECT_EQ(recent.Entries(), std::vector<std::string>{good}) << "failed opens are not listed";
}

TEST_F(DocumentCommandsTest, OpeningTheDocumentsOwnFileDoesNothing)
{
    // The unsaved recording is what would normally raise a save question. Its survival shows that
    // the alreadyOpen path skips the question and the stop calls entirely.
    ASSERT_EQ(commands.OpenDocumentFile(good), DocumentCommands::OpenResult::opened);
    Record("abc");
    // Upper-casing the whole path still counts as the same file, because the document's own path
    // is compared without regard to letter case.
    std::string upper = good;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& path : {good, upper}) {
        environment.ClearMessages();
        const int stops = view.stops;
        EXPECT_EQ(commands.OpenDocumentFile(path), DocumentCommands::OpenResult::alreadyOpen);
        EXPECT_TRUE(environment.Messages().empty()) << "no question";
        EXPECT_EQ(view.stops, stops) << "nothing stopped";
        EXPECT_TRUE(document.IsModified()) << "the recording remains";
    }
}

TEST_F(DocumentCommandsTest, LeavingAnUnsavedRecordingAsksFirst)
{
    struct Case {
        const char* name;
        // A box with no scripted answer behaves like Cancel here, keeping the data.
        const char* answer; // "" = no scripted answer: the box keeps the data
        bool newDocument;   // New, else Open of the good file
        bool recordingKept;
    };
    const Case cases[] = {
        {"New, Cancel", "Cancel\n", true, true},  {"New, No", "No\n", true, false},
        {"Open, Cancel", "Cancel\n", false, true}, {"Open, No", "No\n", false, false},
        {"New, unanswered", "", true, true},
    };
    // Each case starts from a new document holding a fresh unsaved recording, so cases do not
    // carry state into one another.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        commands.NewDocument();
        Record("recorded");
        environment.ClearMessages();
        Answer(c.answer);
        if (c.newDocument) {
            commands.OnFileNew();
        } else {
            // On Cancel the open never happens, and the queued good file stays unused. On No the
            // recording is dropped and good opens, so the title becomes its path.
            dialogs.answers = {good};
            commands.OnFileOpen();
        }
        // The question names the title with its marker, "Untitled *", because the document has no
        // file yet.
        EXPECT_EQ(environment.Messages(), std::vector<std::string>{"Save changes to Untitled *?"});
        EXPECT_EQ(document.IsModified(), c.recordingKept);
        EXPECT_EQ(document.GetTitle(), c.recordingKept ? "Untitled *" : (c.newDocument ? "Untitled" : good));
    }
}

// When the document already has a file, Yes writes the recording straight into that file. The save
// dialog is not shown, and the question uses only the file name, not the whole path.
TEST_F(DocumentCommandsTest, YesSavesBeforeLeavingAndNamesTheFileInTheQuestion)
{
    ASSERT_EQ(commands.OpenDocumentFile(good), DocumentCommands::OpenResult::opened);
    Record("recorded sound");
    environment.ClearMessages();
    Answer("Yes\n");
    commands.OnFileNew();
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{"Save changes to good.wav?"});
    // The mono 8-bit recording replaced the stereo 16-bit content of good.wav completely, header
    // included.
    EXPECT_EQ(ReadWholeFile(good), WaveBytes(1, 1, 8000, 8, "recorded sound"))
        << "the recording replaced the opened file without a dialog";
    EXPECT_EQ(dialogs.shown, 0);
    EXPECT_EQ(document.GetTitle(), "Untitled");
}

TEST_F(DocumentCommandsTest, SavingARecordingDescribesTheNewFile)
{
    Record(std::string("\x01\x02\x03", 3)); // odd size: no pad byte
    const std::string target = environment.Path("take");
    // The dialog hands back the name with ".WAV" already added, as WithDefaultExtension gives it.
    dialogs.answers = {WithDefaultExtension(target)};
    ASSERT_TRUE(commands.OnFileSave());
    const std::string saved = target + ".WAV";
    EXPECT_EQ(ReadWholeFile(saved), WaveBytes(1, 1, 8000, 8, std::string("\x01\x02\x03", 3)));
    EXPECT_EQ(document.GetTitle(), saved);
    EXPECT_FALSE(document.IsModified());
    // After saving, the document describes the new file: a 44-byte header, 3 data bytes, 47 bytes
    // in all. The saved name becomes the newest recent entry.
    EXPECT_EQ(document.dataOffset, 44u);
    EXPECT_EQ(document.dataSize, 3u);
    EXPECT_EQ(document.fileSize, 47u);
    EXPECT_EQ(recent.Entries().front(), saved);
}

constexpr uid_t kNobody = 65534;

// Runs a save in a child process (with its own limits) and returns its exit status.
template <typename Setup>
int SaveInChild(DocumentCommands& commands, const std::string& target, FakeDialogs& dialogs, Setup setup)
{
    // The child runs setup (limits or a change of user), queues the target and exits 0 if
    // OnFileSaveAs succeeds, 3 if it fails. _exit skips static destructors and exit handlers in
    // the child. Because fork copies memory, nothing the child changes in the document reaches the
    // parent.
    pid_t child = ::fork();
    if (child == 0) {
        setup();
        dialogs.answers = {target};
        ::_exit(commands.OnFileSaveAs() ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal is reported as 100 plus the signal number, so it cannot be
    // mistaken for the 0 or 3 of a save that ran to the end.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

// In a child about to save: becomes an unprivileged user (nobody), so that the folder and file
// permissions bite also when the tests run as the superuser; an unprivileged run stays itself.
void BecomeUnprivileged()
{
    // The group must be dropped before the user, because after setuid the process may no longer
    // change its group. Exit status 99 marks a failure to drop, distinct from 0 and 3.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        ::_exit(99);
}

// Every entry under a folder, as paths relative to it, sorted; "@" marks a symbolic link.
std::vector<std::string> EntriesUnder(const std::string& folder)
{
    // The recursive iterator does not descend through symbolic links to folders by default, and
    // is_symlink tests the entry itself. A link is therefore listed once, with its "@", and its
    // target is listed only under its real place.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::string name = entry.path().lexically_relative(folder).string();
        if (entry.is_symlink())
            name += "@";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string LinkText(const std::string& path)
{
    std::error_code error;
    // The error_code overload gives an empty path instead of throwing when the name is not a link
    // or cannot be read.
    return std::filesystem::read_symlink(path, error).string();
}

TEST_F(DocumentCommandsTest, SaveAsOfAnOpenedFileIsAnExactCopyAlsoOntoItself)
{
    // Chunks the reader skips are copied too.
    std::string bytes = WaveBytes(1, 2, 44100, 16, std::string(400, '\x22'));
    // A trailing chunk with a four-byte size and four bytes of content follows the data. It lies
    // outside what the header describes, so only a byte-for-byte copy keeps it.
    bytes += "LIST";
    bytes += std::string("\x04\x00\x00\x00" "abcd", 8);
    WriteWholeFile(good, bytes);
    ASSERT_EQ(commands.OpenDocumentFile(good), DocumentCommands::OpenResult::opened);
    const std::string copy = environment.Path("copy.wav");
    dialogs.answers = {copy};
    ASSERT_TRUE(commands.OnFileSaveAs());
    EXPECT_EQ(ReadWholeFile(copy), bytes);
    EXPECT_EQ(document.GetPathName(), copy);

    // The second Save As chooses the document's own file. The replace question is asked, Yes is
    // given, and the content must come out identical, with no temporary file left beside it.
    dialogs.answers = {copy};
    Answer("Yes\n");
    ASSERT_TRUE(commands.OnFileSaveAs());
    EXPECT_EQ(ReadWholeFile(copy), bytes) << "saved onto itself";
    EXPECT_FALSE(document.IsModified());
    EXPECT_EQ(environment.Messages(), std::vector<std::string>{ReplaceQuestion(copy)});
    EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"answers.txt", "copy.wav", "good.wav", "messages.log"}))
        << "no temporary file left";

    // Onto itself where the file is written in place (a folder the user cannot write), by its
    // own name and through a symbolic link; longer than one copy piece.
    const std::string shared = environment.Path("shared");
    // The folder is read-only (0555) while the file is writable by anyone (0666). A save there
    // cannot create a file beside the target and must write into the existing file. The child
    // drops to nobody so this holds even when the tests run as the superuser.
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    // 30000 sample bytes make the file longer than one copy piece, as the comment above says.
    const std::string longFile = WaveBytes(1, 2, 44100, 16, std::string(30000, '\x33')) + "LIST" +
                                   std::string("\x02\x00\x00\x00" "ab", 6);
    WriteWholeFile(shared + "/take.wav", longFile);
    ASSERT_EQ(::symlink("take.wav", (shared + "/link.wav").c_str()), 0);
    ASSERT_EQ(::chmod((shared + "/take.wav").c_str(), 0666), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 0555), 0);
    ::chmod(environment.Folder().c_str(), 0755);
    ASSERT_EQ(commands.OpenDocumentFile(shared + "/take.wav"), DocumentCommands::OpenResult::opened);
    for (const char* name : {"take.wav", "link.wav"}) {
        Answer("Yes\n");
        ::chmod(answers.c_str(), 0666);
        EXPECT_EQ(SaveInChild(commands, shared + "/" + name, dialogs, BecomeUnprivileged), 0) << name;
        EXPECT_EQ(ReadWholeFile(shared + "/take.wav"), longFile) << name;
    }
    ::chmod(shared.c_str(), 0755);
}

TEST_F(DocumentCommandsTest, NoToReplacingShowsTheSaveAsDialogAgain)
{
    struct Case {
        const char* name;
        // Dialog answers are names without the folder. Each is made into a full path inside the
        // environment folder before it is queued.
        std::vector<std::string> chosen; // names typed; when none is left the dialog is cancelled
        const char* answers;             // to the replace questions
        int questions;
        const char* savedAs; // nullptr: not saved
    };
    const Case cases[] = {
        {"No, then a new name", {"old", "new.wav"}, "No\n", 1, "new.wav"},
        {"No, then cancel", {"old.WAV"}, "No\n", 1, nullptr},
        {"No twice, then a new name", {"old.WAV", "old.WAV", "new.wav"}, "No\nNo\n", 2, "new.wav"},
        {"unanswered is No", {"old.WAV", "new.wav"}, "", 1, "new.wav"},
        {"Yes", {"old"}, "Yes\n", 1, "old.WAV"},
        {"a new name at once", {"new"}, "", 0, "new.WAV"},
    };
    const std::string old = environment.Path("old.WAV");
    const std::string oldBytes = WaveBytes(1, 1, 8000, 8, "the old file");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new document with a fresh recording and removes both spellings
        // of new.wav, so only old.WAV can raise a replace question.
        commands.NewDocument();
        Record("new sound");
        for (const char* name : {"new.wav", "new.WAV"})
            std::filesystem::remove(environment.Path(name));
        WriteWholeFile(old, oldBytes);
        environment.ClearMessages();
        Answer(c.answers);
        dialogs.proposed.clear();
        dialogs.answers.clear();
        for (const std::string& name : c.chosen)
            dialogs.answers.push_back(environment.Path(name));
        EXPECT_EQ(commands.OnFileSave(), c.savedAs != nullptr);
        EXPECT_EQ(environment.Messages(), std::vector<std::string>(c.questions, ReplaceQuestion(old)));
        // A "Yes" case replaces old.WAV, so there the dialog is not shown again and the old
        // content is expected to change.
        const bool replaced = c.savedAs != nullptr && std::string(c.savedAs) == "old.WAV";
        // The dialog came back for each No, proposing the refused name.
        std::vector<std::string> proposed = {"Untitled.WAV"};
        // The save dialog is expected to reopen once after each No, proposing the refused full
        // path. In "No, then cancel" that gives Untitled.WAV, then old, followed by a cancel
        // because the queue is empty.
        for (int i = 0; i < c.questions && !replaced; ++i)
            proposed.push_back(old);
        EXPECT_EQ(dialogs.proposed, proposed);
        if (c.savedAs == nullptr) {
            EXPECT_TRUE(document.IsModified());
            EXPECT_EQ(document.GetTitle(), "Untitled *");
        } else {
            EXPECT_EQ(document.GetPathName(), environment.Path(c.savedAs));
            EXPECT_EQ(ReadWholeFile(environment.Path(c.savedAs)), WaveBytes(1, 1, 8000, 8, "new sound"));
            // The folder of the saved file is the dialogs' folder now.
            EXPECT_EQ(CurrentFolder(), environment.Folder());
        }
        if (!replaced) {
            EXPECT_EQ(ReadWholeFile(old), oldBytes) << "the old file is unchanged";
        }
        ::chdir("/");
    }
}

// Replacing an existing file must keep its 0640 mode, not the mode a newly created file would get.
TEST_F(DocumentCommandsTest, ReplacedFileKeepsItsPermissionBits)
{
    Record("new sound");
    WriteWholeFile(environment.Path("old.wav"), "old bytes");
    ASSERT_EQ(::chmod(environment.Path("old.wav").c_str(), 0640), 0);
    dialogs.answers = {environment.Path("old.wav")};
    Answer("Yes\n");
    ASSERT_TRUE(commands.OnFileSaveAs());
    struct stat info;
    ASSERT_EQ(::stat(environment.Path("old.wav").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadWholeFile(environment.Path("old.wav")), WaveBytes(1, 1, 8000, 8, "new sound"));
}

TEST_F(DocumentCommandsTest, SaveAsOntoLinksAndFilesInFoldersTheUserCannotWrite)
{
    // Cases that give files to another owner cannot be laid out without the superuser, so they are
    // skipped with a printed note instead of failing.
    const bool superuser = ::geteuid() == 0;
    const std::string world = environment.Path("world");
    // Each case lays out the world (the old file holds OLD), chooses a name in the Save As
    // dialog, and names what must then show the new recording.
    struct Case {
        const char* name;
        std::function<void()> layout;
        const char* saveTo;
        std::vector<std::string> showNew;
        std::vector<std::string> entries; // everything in the world afterwards
        bool unprivileged = false;        // the save runs as another user (see BecomeUnprivileged)
        bool needsSuperuser = false;      // the layout gives files away
        std::function<void()> check = [] {};
    };
    const std::string old = WaveBytes(1, 1, 8000, 8, "the old file");
    // make writes the old wave content at a path relative to the world folder, creating its parent
    // folders first. link creates a symbolic link there whose text is taken as given, so relative
    // targets resolve from the link's own folder.
    auto make = [&](const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(world + "/" + name).parent_path());
        WriteWholeFile(world + "/" + name, old);
    };
    auto link = [&](const std::string& text, const std::string& name) {
        std::filesystem::create_directories(std::filesystem::path(world + "/" + name).parent_path());
        ASSERT_EQ(::symlink(text.c_str(), (world + "/" + name).c_str()), 0) << name;
    };
    // stat follows links, so the inode, mode and owner reported are those of the final file.
    auto info = [&](const std::string& name) {
        struct stat result {};
        ::stat((world + "/" + name).c_str(), &result);
        return result;
    };
    // The showNew names are the files that must hold the new recording. The entries list the whole
    // world afterwards, so a link replaced by a plain file, or a leftover temporary file, makes
    // the test fail.
    const Case cases[] = {
        {"symbolic link into another folder, relative",
         [&] { make("music/take.wav"); link("../music/take.wav", "desk/take.wav"); },
         "desk/take.wav", {"music/take.wav"},
         {"desk", "desk/take.wav@", "music", "music/take.wav"}},
        {"chain of links, absolute then relative",
         [&] {
             make("music/a/take.wav");
             link(world + "/music/link.wav", "desk/take.wav");
             link("a/take.wav", "music/link.wav");
         },
         "desk/take.wav", {"music/a/take.wav"},
         {"desk", "desk/take.wav@", "music", "music/a", "music/a/take.wav", "music/link.wav@"}},
        {"link to a file that is not there: the file is made where the link points",
         [&] { std::filesystem::create_directories(world + "/music"); link("../music/new.wav", "desk/new.wav"); },
         "desk/new.wav", {"music/new.wav"},
         {"desk", "desk/new.wav@", "music", "music/new.wav"}},
        {"link to a file in a folder the user cannot write",
         [&] {
             // The link's folder is writable but the target's folder is not. The save must
             // therefore write in place through the link, and needs the unprivileged child for the
             // folder's permissions to take effect.
             make("shared/take.wav");
             link("../shared/take.wav", "desk/take.wav");
             ::chmod((world + "/shared/take.wav").c_str(), 0666);
             ::chmod((world + "/shared").c_str(), 0555);
         },
         "desk/take.wav", {"shared/take.wav"},
         {"desk", "desk/take.wav@", "shared", "shared/take.wav"}, true},
        {"file with a second name (hard link)",
         [&] {
             // A hard link gives the file a second name. Both names showing the new content, with
             // one inode, shows the file was written in place rather than replaced by a new one.
             make("music/take.wav");
             std::filesystem::create_directories(world + "/other");
             ASSERT_EQ(::link((world + "/music/take.wav").c_str(), (world + "/other/take.wav").c_str()), 0);
         },
         "music/take.wav", {"music/take.wav", "other/take.wav"},
         {"music", "music/take.wav", "other", "other/take.wav"}, false, false,
         [&] { EXPECT_EQ(info("music/take.wav").st_ino, info("other/take.wav").st_ino); }},
        {"writable file in a folder the user cannot write",
         [&] {
             make("shared/take.wav");
             ::chmod((world + "/shared/take.wav").c_str(), 0646);
             if (superuser)
                 ::chown((world + "/shared/take.wav").c_str(), kNobody, kNobody);
             ::chmod((world + "/shared").c_str(), 0555);
         },
         "shared/take.wav", {"shared/take.wav"}, {"shared", "shared/take.wav"}, true, false,
         [&] { EXPECT_EQ(info("shared/take.wav").st_mode & 07777, 0646u) << "the permission bits stay"; }},
        {"another user's writable file in a shared sticky folder",
         [&] {
             // The file is created by the superuser, and the folder is world-writable with the
             // sticky bit (01777). The unprivileged saver may therefore write into the file but
             // may not remove or rename over it, and the owner must stay 0.
             make("shared/take.wav");
             ::chmod((world + "/shared/take.wav").c_str(), 0666);
             ::chmod((world + "/shared").c_str(), 01777);
         },
         "shared/take.wav", {"shared/take.wav"}, {"shared", "shared/take.wav"}, true, true,
         [&] { EXPECT_EQ(info("shared/take.wav").st_uid, 0u) << "the owner stays"; }},
        {"a file of another owner and group, replaced by the superuser",
         [&] {
             make("music/take.wav");
             ::chown((world + "/music/take.wav").c_str(), kNobody, kNobody);
             ::chmod((world + "/music/take.wav").c_str(), 0640);
         },
         "music/take.wav", {"music/take.wav"}, {"music", "music/take.wav"}, false, true,
         [&] {
             EXPECT_EQ(info("music/take.wav").st_uid, kNobody);
             EXPECT_EQ(info("music/take.wav").st_gid, kNobody);
             EXPECT_EQ(info("music/take.wav").st_mode & 07777, 0640u);
         }},
    };
    // Children of another user log their boxes and reach the world.
    ::chmod(environment.Folder().c_str(), 0755);
    WriteWholeFile(environment.MessageLogPath(), "");
    ::chmod(environment.MessageLogPath().c_str(), 0666);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsSuperuser && !superuser) {
            std::printf("skipped without the superuser: %s\n", c.name);
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove_all(world, ignored);
        ASSERT_EQ(::mkdir(world.c_str(), 0755), 0);
        c.layout();
        std::map<std::string, std::string> linkTexts;
        // The text of every link is recorded before the save, so it can be checked afterwards that
        // the save changed no link.
        for (const std::string& entry : EntriesUnder(world)) {
            if (entry.back() == '@')
                linkTexts[entry] = LinkText(world + "/" + entry.substr(0, entry.size() - 1));
        }
        const std::string samples = std::string("new sound for ") + c.name;
        Record(samples);
        WriteWholeFile(environment.MessageLogPath(), "");
        ::chmod(environment.MessageLogPath().c_str(), 0666);
        const std::string target = world + "/" + c.saveTo;
        // Replacing a file that is there is confirmed first (a dangling link names none).
        struct stat before;
        // stat follows the link chain, so a dangling link counts as no file. In that case no
        // replace question is expected, and the file is created where the link points.
        const bool replacing = ::stat(target.c_str(), &before) == 0;
        Answer("Yes\n");
        ::chmod(answers.c_str(), 0666);
        if (c.unprivileged) {
            EXPECT_EQ(SaveInChild(commands, target, dialogs, BecomeUnprivileged), 0);
        } else {
            dialogs.answers = {target};
            EXPECT_TRUE(commands.OnFileSaveAs());
            // The document keeps the name chosen in the dialog, not the file the link resolves to.
            EXPECT_EQ(document.GetPathName(), target) << "the document names the file as chosen";
        }
        EXPECT_EQ(environment.Messages(),
                  replacing ? std::vector<std::string>{ReplaceQuestion(target)} : std::vector<std::string>{});
        for (const std::string& name : c.showNew)
            EXPECT_EQ(ReadWholeFile(world + "/" + name), WaveBytes(1, 1, 8000, 8, samples)) << name;
        EXPECT_EQ(EntriesUnder(world), c.entries) << "links stay links, nothing left beside";
        for (const auto& [entry, text] : linkTexts)
            EXPECT_EQ(LinkText(world + "/" + entry.substr(0, entry.size() - 1)), text) << entry;
        c.check();
        // Folder modes are restored so remove_all can clear the world before the next case.
        for (const char* folder : {"shared", "music", "desk"})
            ::chmod((world + "/" + folder).c_str(), 0755);
    }

    // Links that lead nowhere a file can be made: the save fails and the links stay.
    std::error_code ignored;
    std::filesystem::remove_all(world, ignored);
    ASSERT_EQ(::mkdir(world.c_str(), 0755), 0);
    // Two links that point at each other never resolve, and the third points into a folder that
    // does not exist, so no file can be made for either name tried.
    link("loop-b.wav", "loop-a.wav");
    link("loop-a.wav", "loop-b.wav");
    link("missing-folder/take.wav", "into-nothing.wav");
    Record("never saved");
    for (const char* name : {"loop-a.wav", "into-nothing.wav"}) {
        SCOPED_TRACE(name);
        environment.ClearMessages();
        dialogs.answers = {world + "/" + name};
        EXPECT_FALSE(commands.OnFileSaveAs());
        // No replace question comes first, because stat fails on both names; only the "Cannot find
        // this file" box is shown. The document stays modified and every link is left in place.
        EXPECT_EQ(environment.Messages(),
                  std::vector<std::string>{world + "/" + name +
                                           "\nCannot find this file.\nPlease verify that the correct path "
                                           "and file name are given."});
        EXPECT_TRUE(document.IsModified());
        EXPECT_EQ(EntriesUnder(world), (std::vector<std::string>{"into-nothing.wav@", "loop-a.wav@", "loop-b.wav@"}));
    }
}

TEST_F(DocumentCommandsTest, AFailedSaveLeavesTheOldFileAndTheDocument)
{
    struct Case {
        const char* name;
        std::function<void()> limit;
        const char* message;
        const char* secondName = nullptr; // a hard link to the old file in the same folder
        bool throughLink = false;         // the name chosen is a symbolic link to the old file
    };
    const std::string folder = environment.Path("locked");
    // SIGXFSZ is ignored so that writing past the 20000-byte limit makes the write fail instead of
    // killing the child. The 100000-byte recording is far larger than the limit.
    const auto fileSizeLimit = [] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    // Drops to the nobody user and group, exiting with 99 if either change fails.
    const auto anotherUser = [] {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(99);
    };
    // Only this message has a %s. The snprintf below fills it with the chosen name, and leaves the
    // other message as it is.
    const char* const readOnly = "Unable to write to %s, it is read-only or opened by someone else.";
    const Case cases[] = {
        {"file size limit part-way", fileSizeLimit, "Failed to save document."},
        {"file size limit part-way, a file with a second name", fileSizeLimit, "Failed to save document.",
         "second.wav"},
        {"file size limit part-way, saved through a symbolic link", fileSizeLimit, "Failed to save document.",
         nullptr, true},
        {"read-only folder, another user", anotherUser, readOnly},
        {"read-only folder, another user, saved through a symbolic link", anotherUser, readOnly, nullptr, true},
    };
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/old.wav";
    const std::string old = WaveBytes(1, 1, 8000, 8, "the old file");
    // The recording is made once, before the loop. Each save runs in a child, so the parent's
    // recording and title stay as they were for every case.
    Record(std::string(100000, '\x05'));
    const std::string title = document.GetTitle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        // The folder is rebuilt for each case with the old file at mode 0644, plus a hard link or
        // a symbolic link when the case asks for one. The expected entries are sorted to match
        // EntriesUnder.
        std::filesystem::remove_all(folder, ignored);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        WriteWholeFile(target, old);
        ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
        std::vector<std::string> entries{"old.wav"};
        if (c.secondName != nullptr) {
            ASSERT_EQ(::link(target.c_str(), (folder + "/" + c.secondName).c_str()), 0);
            entries.push_back(c.secondName);
        }
        std::string chosen = target;
        if (c.throughLink) {
            chosen = folder + "/link.wav";
            ASSERT_EQ(::symlink("old.wav", chosen.c_str()), 0);
            entries.push_back("link.wav@");
        }
        std::sort(entries.begin(), entries.end());
        environment.ClearMessages();
        // The child of another user must be able to log its boxes and take its answer.
        ::chmod(environment.Folder().c_str(), 0755);
        WriteWholeFile(environment.MessageLogPath(), "");
        ::chmod(environment.MessageLogPath().c_str(), 0666);
        Answer("Yes\n");
        ::chmod(answers.c_str(), 0666);
        // Exit status 3 means OnFileSaveAs returned false in the child. The old file, its second
        // name and the link text must all be unchanged, and the folder must list only the expected
        // entries.
        EXPECT_EQ(SaveInChild(commands, chosen, dialogs, c.limit), 3);
        EXPECT_EQ(ReadWholeFile(target), old);
        if (c.secondName != nullptr) {
            EXPECT_EQ(ReadWholeFile(folder + "/" + c.secondName), old);
        }
        if (c.throughLink) {
            EXPECT_EQ(LinkText(chosen), "old.wav");
        }
        char expected[1024];
        std::snprintf(expected, sizeof expected, c.message, chosen.c_str());
        // The replace question comes first, confirmed by the scripted Yes, and the failure box
        // follows it.
        EXPECT_EQ(environment.Messages(), (std::vector<std::string>{ReplaceQuestion(chosen), expected}));
        EXPECT_EQ(EntriesUnder(folder), entries) << "no temporary file behind";
    }
    // The parent's document was never touched by the children; a failed save in this process
    // keeps its flag and path too.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    // The folder does not exist, so the save fails in this process. The document keeps its
    // modified flag, its title and its empty path.
    dialogs.answers = {environment.Path("missing-folder/x.wav")};
    EXPECT_FALSE(commands.OnFileSaveAs());
    EXPECT_TRUE(document.IsModified());
    EXPECT_EQ(document.GetTitle(), title);
    EXPECT_EQ(document.GetPathName(), "");
    ::chmod(folder.c_str(), 0755);
}

TEST_F(DocumentCommandsTest, AFailedSaveInPlaceIsReportedAndLeavesTheFileCutShort)
{
    // A writable file in a folder the user cannot write is written straight into: a save that
    // fails part-way says so, and the file holds the start of the recording.
    const std::string folder = environment.Path("shared");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string target = folder + "/take.wav";
    WriteWholeFile(target, WaveBytes(1, 1, 8000, 8, "the old file"));
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string samples(100000, '\x05');
    Record(samples);
    ::chmod(environment.Folder().c_str(), 0755);
    WriteWholeFile(environment.MessageLogPath(), "");
    ::chmod(environment.MessageLogPath().c_str(), 0666);
    Answer("Yes\n");
    ::chmod(answers.c_str(), 0666);
    // The child drops to nobody first and then sets the 20000-byte size limit with SIGXFSZ
    // ignored. The write stops part-way and OnFileSaveAs returns false, giving exit status 3.
    EXPECT_EQ(SaveInChild(commands, target, dialogs,
                          [] {
                              BecomeUnprivileged();
                              ::signal(SIGXFSZ, SIG_IGN);
                              rlimit limit{20000, 20000};
                              ::setrlimit(RLIMIT_FSIZE, &limit);
                          }),
              3);
    EXPECT_EQ(environment.Messages(), (std::vector<std::string>{ReplaceQuestion(target), "Failed to save document."}));
    const std::string left = ReadWholeFile(target);
    // The file keeps exactly the first 20000 bytes of the new wave file: the new header followed
    // by the start of the samples.
    EXPECT_EQ(left.size(), 20000u);
    EXPECT_EQ(left, WaveBytes(1, 1, 8000, 8, samples).substr(0, left.size()));
    ::chmod(folder.c_str(), 0755);
}

TEST_F(DocumentCommandsTest, RecentFileList)
{
    // After six adds the list holds 6, 5, 4, 3, 2, because 1 falls off at five entries. Adding
    // "/A/3.WAV" matches "/a/3.wav" regardless of case, so that entry is dropped and the new
    // spelling goes first.
    RecentFileList list;
    for (const char* path : {"/a/1.wav", "/a/2.wav", "/a/3.wav", "/a/4.wav", "/a/5.wav", "/a/6.wav", "/A/3.WAV"})
        list.Add(path);
    EXPECT_EQ(list.Entries(),
              (std::vector<std::string>{"/A/3.WAV", "/a/6.wav", "/a/5.wav", "/a/4.wav", "/a/2.wav"}))
        << "newest first, five at most, one entry per path whatever its letter case";

    // The list is written under the program key to the environment's registry file and read back
    // into a second list, which must match. "File1" holds the newest entry and "File5" the oldest.
    list.WriteList(kProgramKeyPath);
    RecentFileList read;
    read.ReadList(kProgramKeyPath);
    EXPECT_EQ(read.Entries(), list.Entries());
    const std::string registry = ReadWholeFile(environment.RegistryPath());
    EXPECT_NE(registry.find("[HKEY_CURRENT_USER\\Software\\Kestrelworks\\WaveHarvester\\Recent File List]"),
              std::string::npos);
    EXPECT_NE(registry.find("\"File1\"=\"/A/3.WAV\""), std::string::npos);
    EXPECT_NE(registry.find("\"File5\"=\"/a/2.wav\""), std::string::npos);

    // Removing two entries from the front leaves 5, 4 and 2. "/a/2.wav" moves up to "File3", and
    // the places that are now empty are deleted from the stored key.
    list.Remove(0);
    list.Remove(0);
    list.WriteList(kProgramKeyPath);
    const std::string shorter = ReadWholeFile(environment.RegistryPath());
    EXPECT_EQ(shorter.find("\"File4\""), std::string::npos) << "emptied places are deleted";
    EXPECT_NE(shorter.find("\"File3\"=\"/a/2.wav\""), std::string::npos);
}

TEST_F(DocumentCommandsTest, ARecentFileThatFailsToOpenIsRemoved)
{
    const std::string gone = environment.Path("gone.wav");
    // Each Add goes to the front, so the list reads good, gone. ID_FILE_MRU_FILE1 + 1 is therefore
    // the missing file.
    recent.Add(gone);
    recent.Add(good);
    // OnCommand returns true for the recent-file command even though the open fails. The failed
    // entry is removed, and only good is left.
    ASSERT_TRUE(commands.OnCommand(ID_FILE_MRU_FILE1 + 1));
    EXPECT_EQ(recent.Entries(), std::vector<std::string>{good});
    // Opening good through the first entry succeeds and leaves the list as it was.
    ASSERT_TRUE(commands.OnCommand(ID_FILE_MRU_FILE1));
    EXPECT_EQ(document.GetPathName(), good);
    EXPECT_EQ(recent.Entries(), std::vector<std::string>{good});
}

} // namespace
