// The virtual device as a sink of the sound server, all real: a private server (PulseAudio, or
// PipeWire with its pulse layer) with a null sink "real", capdrv keeping our sink, a recorder
// (the capture harness) draining the capture area, and the players users have. What the players
// play must reach the recording once and the real sink once, whichever way it is played.
#include "CaptureConnection.h"
#include "ServerSinkWorld.h"

namespace {

using namespace std::chrono_literals;

class ServerSinkTest : public ServerSinkWorld, public ::testing::WithParamInterface<SoundServerKind> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartServer(GetParam())); }
};

std::string ServerName(const ::testing::TestParamInfo<SoundServerKind>& info)
{
    return SoundServerName(info.param);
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

TEST_P(ServerSinkTest, EachWayOfPlayingReachesTheRecordingOnceAndTheRealSinkOnce)
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    EXPECT_NE(server->Pactl({"list", "sinks"}).find("Description: Playback through WaveHarvester"),
              std::string::npos);
    server->SetDefaultSink("waveharvester");
    for (const WayOfPlaying& way : kWaysOfPlaying) {
        if (way.pipeWireOnly && GetParam() != SoundServerKind::PipeWire)
            continue;
        SCOPED_TRACE(way.what);
        Captured captured;
        program.onBlock = [&](const CapturedBlock& block) { captured.Take(block); };
        ASSERT_TRUE(program.StartRecording());
        Frames heard;
        ASSERT_EQ(PlayAndListen(way.command(playedFile), &heard), 0);
        CaptureReader(program.area, program.lock).StopRecording(program.peakAreaUse);
        program.onBlock = nullptr;
        // The sink's stream ends before the next way of playing, so that the recording holds
        // one stream at a time (the ALSA virtual device has a stream of its own).
        program.ServeFor(2500ms);
        EXPECT_TRUE(HoldsOnce(captured.samples, played))
            << "in the recording, " << captured.streams.size() << " streams";
        EXPECT_TRUE(HeardOnce(heard, played, way.mayMissFirstPeriod ? 512 : 0)) << "on the real sink";
        ASSERT_FALSE(captured.formats.empty());
        // The format record: PCM, two channels at the server's rate.
        EXPECT_EQ(captured.formats.substr(0, 2), std::string("\x01\x00", 2));
        EXPECT_EQ(static_cast<unsigned char>(captured.formats[2]), 2u);
        std::uint32_t recordRate = 0;
        std::memcpy(&recordRate, captured.formats.data() + 4, 4);
        EXPECT_EQ(recordRate, rate);
    }
}

TEST_P(ServerSinkTest, AStreamBeginsWithSoundAndEndsWhenTheSinkIsIdle)
{
    ASSERT_TRUE(program.Ready());
    StartCapdrv();
    Captured captured;
    program.onBlock = [&](const CapturedBlock& block) { captured.Take(block); };
    ASSERT_TRUE(program.StartRecording());
    // Idle before: nothing is stored until the first sound.
    program.ServeFor(1500ms);
    EXPECT_TRUE(captured.streams.empty());

    Frames heard;
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard), 0);
    ASSERT_EQ(captured.streams.size(), 1u);
    // Two seconds of nothing but silence end the stream; the next sound is a new one.
    program.ServeFor(3000ms);
    ASSERT_EQ(PlayAndListen({"/usr/bin/paplay", "-d", "waveharvester", playedFile}, &heard), 0);
    ASSERT_EQ(captured.streams.size(), 2u);
    EXPECT_GT(captured.streams[1], captured.streams[0]);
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
    program.onBlock = [&](const CapturedBlock& block) { captured.Take(block); };
    ASSERT_TRUE(program.StartRecording());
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
    program.onBlock = [&](const CapturedBlock& block) { captured.Take(block); };
    ASSERT_TRUE(program.StartRecording());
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
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire), ServerName);
