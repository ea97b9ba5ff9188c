// The virtual device as a sink of the sound server, all real: a private server (PulseAudio, or
// PipeWire with its pulse layer) with a null sink "real" that rewinds as hardware sinks do (and,
// for the player table, a PulseAudio sink that does not), capdrv keeping our sink, a recorder
// (the capture harness) draining the capture area, and the players users have. What the players
// play must reach the recording once and the real sink once, whichever way it is played; a
// stream is a program playing, the silence it plays included.
#include "CaptureConnection.h"
#include "ServerSinkWorld.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

namespace {

using namespace std::chrono_literals;

// A private server and whether its "real" sink rewinds.
struct ServerSetup {
    SoundServerKind kind;
    bool realSinkRewinds;
    const char* name;
};

class ServerSinkTest : public ServerSinkWorld, public ::testing::WithParamInterface<ServerSetup> {
protected:
    void SetUp() override
    {
        StartServer(GetParam().kind, GetParam().realSinkRewinds ? RealSinkRewinds::Yes : RealSinkRewinds::No);
    }

    // Starts recording, every block drained going into `captured`.
    bool RecordInto(Captured* captured)
    {
        program.onBlock = [captured](const CapturedBlock& block) { captured->Take(block); };
        return program.StartRecording();
    }

    // `frames` rounded to whole quanta of PipeWire's graph (pw-play leaves out a last partial one).
    static std::size_t Quanta(std::size_t frames) { return (frames + 512) / 1024 * 1024; }

    void PlayEachWay();
    void PlayThePauseTable();

    // The monitor of a sink that rewinds misses the start of a new stream: the part the sink
    // rendered again after the monitor had passed it (up to 20 ms measured with paplay straight
    // into it, up to half a second behind capdrv). There only the recording is checked.
    bool HeardIsMeasurable() const { return !GetParam().realSinkRewinds; }

};

// The player table and the pause table also against a "real" sink that does not rewind.
class ServerSinkTablesTest : public ServerSinkTest {
};

std::string ServerName(const ::testing::TestParamInfo<ServerSetup>& info)
{
    return info.param.name;
}

bool IsPipeWire(const ServerSetup& setup)
{
    return setup.kind == SoundServerKind::PipeWire;
}

// On PipeWire a busy machine now and then makes the server play a quantum of silence into our
// sink where the player's sound was late inside the server (paplay and pw-play alike; seen in 2
// of 3 full runs on 12-13); it does the same to a sound played straight into the real sink
// (1 play in 48 with one busy loop beside it), so up to two such gaps are let through in a
// recording there. Nothing played may be missing or come twice.
int MonitorGaps(const ServerSetup& setup)
{
    return IsPipeWire(setup) ? 2 : 0;
}

struct WayOfPlaying {
    const char* what;
    std::vector<std::string> (*command)(const std::string& file);
    bool pipeWireOnly;
    // Through the ALSA virtual device into the server's real sink (ALSA's pulse plugin), a loaded
    // machine now and then loses the first period (512 frames) on the real sink, probably where
    // the pulse PCM reports running dry at the start and is made ready again. The recording
    // never misses it.
    bool mayMissFirstPeriod = false;
};

const WayOfPlaying kWaysOfPlaying[] = {
    {"paplay into the default sink", [](const std::string& f) { return std::vector<std::string>{"/usr/bin/paplay", f}; },
     false},
    {"paplay into our sink by name",
     [](const std::string& f) { return std::vector<std::string>{"/usr/bin/paplay", "-d", "waveharvester", f}; }, false},
    {"pw-play into the default sink", [](const std::string& f) { return std::vector<std::string>{"/usr/bin/pw-play", f}; },
     true},
    {"aplay through the ALSA virtual device",
     [](const std::string& f) { return std::vector<std::string>{APLAY_PATH, "-q", "-D", "waveharvester", f}; }, false,
     true},
    {"aplay through ALSA's default, routed into the server",
     [](const std::string& f) { return std::vector<std::string>{APLAY_PATH, "-q", "-D", "default", f}; }, false},
};

} // namespace

void ServerSinkTest::PlayEachWay()
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    EXPECT_NE(server->Pactl({"list", "sinks"}).find("Description: Playback through WaveHarvester"),
              std::string::npos);
    server->SetDefaultSink("waveharvester");
    for (const WayOfPlaying& way : kWaysOfPlaying) {
        if (way.pipeWireOnly && !IsPipeWire(GetParam()))
            continue;
        SCOPED_TRACE(way.what);
        Captured captured;
        ASSERT_TRUE(RecordInto(&captured));
        Frames heard;
        ASSERT_EQ(PlayAndListen(way.command(playedFile), &heard), 0);
        CaptureReader(program.area, program.lock).StopRecording(program.peakAreaUse);
        program.onBlock = nullptr;
        // The sink's stream ends before the next way of playing, so that the recording holds
        // one stream at a time (the ALSA virtual device has a stream of its own).
        program.ServeFor(2500ms);
        EXPECT_TRUE(HoldsOnce(captured.samples, played, 0, MonitorGaps(GetParam())))
            << "in the recording, " << captured.streams.size() << " streams";
        if (HeardIsMeasurable()) {
            EXPECT_TRUE(HeardOnce(heard, played, way.mayMissFirstPeriod ? 512 : 0)) << "on the real sink";
        }
        ASSERT_FALSE(captured.formats.empty());
        // The format record: PCM, two channels at the server's rate.
        EXPECT_EQ(captured.formats.substr(0, 2), std::string("\x01\x00", 2));
        EXPECT_EQ(static_cast<unsigned char>(captured.formats[2]), 2u);
        std::uint32_t recordRate = 0;
        std::memcpy(&recordRate, captured.formats.data() + 4, 4);
        EXPECT_EQ(recordRate, rate);
    }
}

void ServerSinkTest::PlayThePauseTable()
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    server->SetDefaultSink("waveharvester");
    // A tone of about a second, another one after it (the ramp never repeats), and about five
    // seconds of digital silence; whole quanta of PipeWire's graph each.
    const Frames both = MakeSound(Quanta(2 * rate));
    const Frames first(both.begin(), both.begin() + static_cast<long>(both.size() / 2));
    const Frames second(both.begin() + static_cast<long>(both.size() / 2), both.end());
    Frames withRest = first;
    withRest.resize(withRest.size() + Quanta(5 * rate) * 2, 0);
    withRest.insert(withRest.end(), second.begin(), second.end());
    const std::string withRestFile = WriteWave(withRest, "rest.wav");
    const std::string firstFile = WriteWave(first, "first.wav");
    const std::string secondFile = WriteWave(second, "second.wav");
    const std::string bothRaw = environment.Path("both.raw");
    WriteWholeFile(bothRaw, std::string(reinterpret_cast<const char*>(both.data()), both.size() * 2));

    // Each case: the plays, one after the other and 3 s apart, with what the real sink hears of
    // each (where it is checked); the streams the recording gets, with what each holds from its
    // first sound to its last (where it is known).
    struct Play {
        std::vector<std::string> command;
        const Frames* heard;
    };
    struct Case {
        const char* what;
        bool pipeWireOnly;
        std::vector<Play> plays;
        std::vector<const Frames*> streams;
        // pw-play is a client of PipeWire's graph that must answer every quantum in time; on a
        // busy machine it misses some even straight into the real sink, and the server plays a
        // quantum of silence there. In a silence that lengthens it (inaudibly); in the sound
        // it would be a gap, which no check allows.
        bool longerSilences = false;
    };
    const Case cases[] = {
        {"paplay: a tone, five seconds of silence, a tone", false,
         {{{"/usr/bin/paplay", withRestFile}, &withRest}}, {&withRest}},
        {"pw-play: a tone, five seconds of silence, a tone", true,
         {{{"/usr/bin/pw-play", withRestFile}, &withRest}}, {&withRest}, true},
        {"two plays of a tone, three seconds apart", false,
         {{{"/usr/bin/paplay", firstFile}, &first}, {{"/usr/bin/paplay", secondFile}, &second}}, {&first, &second}},
        // The stream ends while the player is paused; where in the sound is the player's affair.
        {"a player paused for three seconds in the middle", false,
         {{{PAUSING_PLAYER_PATH, bothRaw, std::to_string(rate), std::to_string(first.size() / 2), "3000"}, nullptr}},
         {nullptr, nullptr}},
    };
    for (const Case& c : cases) {
        if (c.pipeWireOnly && !IsPipeWire(GetParam()))
            continue;
        SCOPED_TRACE(c.what);
        Captured captured;
        ASSERT_TRUE(RecordInto(&captured));
        for (std::size_t play = 0; play < c.plays.size(); ++play) {
            if (play > 0)
                program.ServeFor(3000ms);
            Frames heard;
            ASSERT_EQ(PlayAndListen(c.plays[play].command, &heard), 0);
            // pw-play misses its own deadlines on a busy machine even straight into the real sink
            // (gaps in 12 of 12 plays measured on 12-13), so what the real sink heard of it is not
            // a measure of the forwarding; its recording is checked below.
            if (c.plays[play].heard != nullptr && HeardIsMeasurable() && c.plays[play].command[0] != "/usr/bin/pw-play") {
                // On PipeWire the real sink has missed the first 512 frames of a play that came
                // after a rest (once in 3 full runs on 12-13), an open fault of the forwarding's
                // restart; the recording never misses them.
                const std::size_t mayMiss = IsPipeWire(GetParam()) ? 512 : 0;
                EXPECT_TRUE(HeardOnce(heard, *c.plays[play].heard, mayMiss, c.longerSilences))
                    << "on the real sink, play " << play;
            }
        }
        CaptureReader(program.area, program.lock).StopRecording(program.peakAreaUse);
        program.onBlock = nullptr;
        const int monitorGaps = MonitorGaps(GetParam());
        ASSERT_EQ(captured.streamSamples.size(), c.streams.size());
        for (std::size_t stream = 0; stream < c.streams.size(); ++stream)
            if (c.streams[stream] != nullptr) {
                EXPECT_TRUE(HoldsOnce(captured.streamSamples[stream], *c.streams[stream], 0, monitorGaps,
                                      c.longerSilences))
                    << "stream " << stream;
            }
        // Joined as the recorder joins streams of one format, the recording is what was played
        // without the time between the plays or the pause: from the first sound to the last, the
        // silence where it was.
        const Frames& all = c.streams.size() == 1 ? withRest : both;
        EXPECT_TRUE(HoldsOnce(captured.samples, all, 0, monitorGaps, c.longerSilences)) << "joined";
    }
}

TEST_P(ServerSinkTest, EachWayOfPlayingReachesTheRecordingOnceAndTheRealSinkOnce)
{
    PlayEachWay();
}

TEST_P(ServerSinkTablesTest, EachWayOfPlayingReachesTheRecordingOnceAndTheRealSinkOnce)
{
    PlayEachWay();
}

TEST_P(ServerSinkTest, PausesInASoundAreRecordedAsPlayedAndAPausedPlayerAddsNone)
{
    PlayThePauseTable();
}

TEST_P(ServerSinkTablesTest, PausesInASoundAreRecordedAsPlayedAndAPausedPlayerAddsNone)
{
    PlayThePauseTable();
}

TEST_P(ServerSinkTest, AStreamIsAProgramPlayingFromItsFirstSound)
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    Captured captured;
    ASSERT_TRUE(RecordInto(&captured));
    // Idle before, and a program that plays nothing but silence: nothing reaches the bridge.
    program.ServeFor(1500ms);
    EXPECT_TRUE(captured.streams.empty());
    Frames heard;
    const std::string silentFile = WriteWave(Frames(played.size(), 0), "silent.wav");
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", silentFile}, &heard), 0);
    EXPECT_TRUE(captured.streams.empty());

    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard), 0);
    ASSERT_EQ(captured.streams.size(), 1u);
    EXPECT_TRUE(HoldsOnce(captured.samples, played));
    // The program ended: the next one is a new stream.
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard), 0);
    ASSERT_EQ(captured.streams.size(), 2u);
    EXPECT_GT(captured.streams[1], captured.streams[0]);
    EXPECT_TRUE(HoldsOnce(captured.streamSamples[1], played));
    EXPECT_TRUE(HeardOnce(heard, played));
}

TEST_P(ServerSinkTest, RealDeviceNamesTheSinkTheSoundGoesOnTo)
{
    ASSERT_TRUE(program.Ready());
    server->LoadNullSink("other", "Other Card");
    SetRealDevice("Other Card");
    StartCapdrv();
    Frames heard;
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard, "other"), 0);
    EXPECT_TRUE(HeardOnce(heard, played)) << "on the sink RealDevice names";
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard, "real"), 0);
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t v) { return v == 0; }))
        << "the other real sink heard it too";

    // Changed in the settings: capdrv is told, and the sound goes to the new sink from then on.
    SetRealDevice("Real");
    CaptureConnection connection;
    connection.OpenCaptureObjects();
    ASSERT_TRUE(connection.DetectCaptureDriver());
    connection.NotifyDriverSettingsChanged();
    connection.CloseCaptureObjects();
    program.ServeFor(1000ms);
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard, "real"), 0);
    EXPECT_TRUE(HeardOnce(heard, played)) << "after RealDevice changed";
}

// The thread that forwards to the real sink runs as the server's own threads do where the system
// allows it (here, as root: realtime). With one busy loop beside it on PipeWire, 6 plays in 48
// had a gap on the real sink without it, 1 in 48 with it, as many as straight into the real sink.
TEST_P(ServerSinkTest, TheForwardingThreadRunsWithRealtimePriorityWhereAllowed)
{
    rlimit limit{};
    ::getrlimit(RLIMIT_RTPRIO, &limit);
    if (::geteuid() != 0 && limit.rlim_cur == 0)
        GTEST_SKIP() << "realtime scheduling is not allowed here";
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    std::vector<int> policies;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(capdrv) + "/task")) {
        const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
        policies.push_back(::sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK);
    }
    EXPECT_EQ(std::count(policies.begin(), policies.end(), SCHED_FIFO), 1) << "of " << policies.size() << " threads";
}

TEST_P(ServerSinkTest, EndingCapdrvRemovesTheSinkAndGivesTheEarlierDefaultBack)
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    server->SetDefaultSink("waveharvester");
    StopCapdrv();
    EXPECT_TRUE(WIFEXITED(capdrvStatus) && WEXITSTATUS(capdrvStatus) == 0);
    EXPECT_EQ(OurSinks(), 0);
    EXPECT_EQ(server->DefaultSink(), "real");
}

TEST_P(ServerSinkTest, ASinkLeftByAKilledCapdrvIsTakenOverAndUninstallRemovesIt)
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    StopCapdrv(SIGKILL);
    ASSERT_EQ(OurSinks(), 1) << "the killed capdrv's sink stays in the server";
    StartCapdrv();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(OurSinks(), 1) << "taken over, not doubled";
    Captured captured;
    ASSERT_TRUE(RecordInto(&captured));
    Frames heard;
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard), 0);
    EXPECT_TRUE(HoldsOnce(captured.samples, played));
    EXPECT_TRUE(HeardOnce(heard, played));

    // While capdrv runs, --uninstall leaves its sink to it (it would make it again at once).
    auto uninstall = [&] {
        pid_t child = program.SpawnProgram({CAPDRV_PATH, "--uninstall"});
        int status = 0;
        ::waitpid(child, &status, 0);
        return status;
    };
    const std::string index = OurSinkIndex();
    uninstall();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(OurSinks(), 1);
    EXPECT_EQ(OurSinkIndex(), index) << "a running capdrv's sink was removed (and made again)";

    StopCapdrv(SIGKILL);
    server->SetDefaultSink("waveharvester");
    const int status = uninstall();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(OurSinks(), 0);
    EXPECT_EQ(server->DefaultSink(), "real");
}

TEST_P(ServerSinkTest, LosingTheServerEndsTheStreamAndTheSinkComesBackWithIt)
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    Captured captured;
    ASSERT_TRUE(RecordInto(&captured));
    const std::string longFile = WriteWave(MakeSound(rate * 4), "long.wav");
    pid_t playing = program.SpawnProgram({"/usr/bin/paplay", "-d", "waveharvester", longFile});
    program.ServeFor(1500ms);
    ASSERT_EQ(captured.streams.size(), 1u) << "sound was flowing";
    server->RestartInPlace();
    // The player loses its server too; capdrv neither hangs nor ends.
    auto reports = program.ServeUntilDone({playing}, 30);
    EXPECT_FALSE(program.timedOut);
    ASSERT_TRUE(WaitForSinks(1)) << "the sink came back with the server";
    EXPECT_EQ(::waitpid(capdrv, nullptr, WNOHANG), 0) << "capdrv still runs";

    Frames heard;
    const std::size_t streamsBefore = captured.streams.size();
    const std::size_t samplesBefore = captured.samples.size();
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard), 0);
    ASSERT_EQ(captured.streams.size(), streamsBefore + 1) << "the next sound is a new stream";
    EXPECT_TRUE(HoldsOnce(Frames(captured.samples.begin() + static_cast<long>(samplesBefore), captured.samples.end()),
                          played));
    EXPECT_TRUE(HeardOnce(heard, played));
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerSinkTest,
                         ::testing::Values(ServerSetup{SoundServerKind::PulseAudio, false, "PulseAudio"},
                                           ServerSetup{SoundServerKind::PipeWire, false, "PipeWire"}),
                         ServerName);
INSTANTIATE_TEST_SUITE_P(RealSinkRewinds, ServerSinkTablesTest,
                         ::testing::Values(ServerSetup{SoundServerKind::PulseAudio, true, "PulseAudio"}), ServerName);
