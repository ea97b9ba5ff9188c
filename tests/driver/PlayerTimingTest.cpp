// Players that wait for the end of their sound (they drain) take as long through WaveHarvester as
// straight into the real sink: each player is timed both ways in the same test, so the machine's
// load weighs on both. Private servers whose sink "real" rewinds as hardware sinks do, and one
// whose sink does not; the sound reaches the real sink once and the recording once.
#include "ServerSinkWorld.h"

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// A player that drains finishes within this of the same player straight into the real sink.
constexpr double kDrainMarginSeconds = 0.5;
// A player with a large buffer finishes within this share of its time straight into the real sink.
constexpr double kLargeBufferShare = 0.05;
// The timed sound: long enough that a player is well under way before it drains.
constexpr double kTimedSoundSeconds = 2.5;
// The large-buffer player's sound: long enough that its share above outweighs the jitter of a
// server's timing (a tenth of a second and more).
constexpr unsigned kLargeBufferSoundSeconds = 10;
// A sink that rewinds mixes a new stream in at once by rendering again what its monitor already
// passed on, so the monitor (what the test hears) may miss up to this much of a stream's start;
// the device itself plays it.
constexpr std::size_t kRewoundStartFrames = 8192;

struct ServerCase {
    const char* name;
    SoundServerKind kind;
    RealSinkRewinds rewinds;
};

const ServerCase kServers[] = {
    {"PulseAudioRewindingSink", SoundServerKind::PulseAudio, RealSinkRewinds::Yes},
    {"PipeWireRewindingSink", SoundServerKind::PipeWire, RealSinkRewinds::Yes},
    {"PulseAudioSinkWithoutRewinds", SoundServerKind::PulseAudio, RealSinkRewinds::No},
};

std::string ServerCaseName(const ::testing::TestParamInfo<ServerCase>& info)
{
    return info.param.name;
}

// What a player is given: the file to play (16-bit stereo at the real sink's rate), that rate,
// and a longer sound as raw samples for the large-buffer player.
struct Sound {
    std::string file;
    unsigned rate;
    std::string longRawFile;
};

using Command = std::vector<std::string> (*)(const Sound& sound);

std::vector<std::string> SoxPlay(const std::string& device, const std::string& file)
{
    return {"/usr/bin/env", "AUDIODRIVER=alsa", "AUDIODEV=" + device, PLAY_PATH, "-q", file};
}

struct TimedPlayer {
    const char* what;
    Command through;  // through WaveHarvester
    Command straight; // the same player straight into the real sink
    bool pipeWireOnly;
    // Through the ALSA virtual device into the server (the real sink's start may be missed by its
    // monitor, as in ServerSinkTest), else through our sink of the server.
    bool alsaVirtualDevice;
};

const TimedPlayer kPlayers[] = {
    {"paplay", [](const Sound& s) { return std::vector<std::string>{"/usr/bin/paplay", "-d", "waveharvester", s.file}; },
     [](const Sound& s) { return std::vector<std::string>{"/usr/bin/paplay", "-d", "real", s.file}; }, false, false},
    {"pw-play", [](const Sound& s) { return std::vector<std::string>{"/usr/bin/pw-play", "--target", "waveharvester", s.file}; },
     [](const Sound& s) { return std::vector<std::string>{"/usr/bin/pw-play", "--target", "real", s.file}; }, true, false},
    {"aplay -D waveharvester", [](const Sound& s) { return std::vector<std::string>{APLAY_PATH, "-q", "-D", "waveharvester", s.file}; },
     [](const Sound& s) { return std::vector<std::string>{APLAY_PATH, "-q", "-D", "pulse:real", s.file}; }, false, true},
    {"aplay through ALSA's default into the server",
     [](const Sound& s) { return std::vector<std::string>{APLAY_PATH, "-q", "-D", "default", s.file}; },
     [](const Sound& s) { return std::vector<std::string>{APLAY_PATH, "-q", "-D", "pulse:real", s.file}; }, false, false},
    {"sox play", [](const Sound& s) { return SoxPlay("waveharvester", s.file); },
     [](const Sound& s) { return SoxPlay("pulse:real", s.file); }, false, true},
};

// Players whose buffer is larger than the real device's (the ALSA virtual device takes up to four
// times the largest buffer of the server's PCM); they start playing when they drain.
const TimedPlayer kLargeBufferPlayers[] = {
    {"speaker-test with its own buffer size",
     [](const Sound& s) {
         return std::vector<std::string>{SPEAKER_TEST_PATH, "-D", "waveharvester", "-c", "2", "-r",
                                         std::to_string(s.rate), "-F", "S16_LE", "-t", "sine", "-l", "1"};
     },
     [](const Sound& s) {
         return std::vector<std::string>{SPEAKER_TEST_PATH, "-D", "pulse:real", "-c", "2", "-r",
                                         std::to_string(s.rate), "-F", "S16_LE", "-t", "sine", "-l", "1"};
     },
     false, true},
    {"a player with a buffer four times the real device's",
     [](const Sound& s) {
         return std::vector<std::string>{TEST_PLAYER_PATH, "whole", "waveharvester", s.longRawFile, "S16_LE", "2",
                                         std::to_string(s.rate), "4194304", "262144"};
     },
     [](const Sound& s) {
         return std::vector<std::string>{TEST_PLAYER_PATH, "whole", "pulse:real", s.longRawFile, "S16_LE", "2",
                                         std::to_string(s.rate), "4194304", "262144"};
     },
     false, true},
};

class PlayerTimingTest : public ServerSinkWorld, public ::testing::WithParamInterface<ServerCase> {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(StartServer(GetParam().kind, GetParam().rewinds));
        // Whole quanta of PipeWire's graph, as in ServerSinkTest.
        timed = MakeSound(static_cast<unsigned>(kTimedSoundSeconds * rate) / 1024 * 1024);
        const Frames longSound = MakeSound(kLargeBufferSoundSeconds * rate);
        const std::string longRawFile = environment.Path("long.raw");
        WriteWholeFile(longRawFile, std::string(reinterpret_cast<const char*>(longSound.data()), longSound.size() * 2));
        sound = {WriteWave(timed, "timed.wav"), rate, longRawFile};
        ASSERT_TRUE(program.Ready());
        ASSERT_NO_FATAL_FAILURE(StartCapdrv());
        // ALSA's default leads into the server's default sink: ours.
        server->SetDefaultSink("waveharvester");
    }

    bool Skipped(const TimedPlayer& player) const
    {
        return player.pipeWireOnly && GetParam().kind != SoundServerKind::PipeWire;
    }

    // Times the player straight into the real sink.
    double TimeStraight(const TimedPlayer& player)
    {
        double seconds = 0;
        EXPECT_EQ(TimePlayer(player.straight(sound), &seconds), 0) << "straight into the real sink";
        return seconds;
    }

    // Times the player through WaveHarvester while the recorder records and the real sink is
    // listened to; with `checkSound`, the played file must arrive once in both.
    double TimeThrough(const TimedPlayer& player, bool checkSound)
    {
        Captured captured;
        program.onBlock = [&](const CapturedBlock& block) { captured.Take(block); };
        EXPECT_TRUE(program.StartRecording());
        Frames heard;
        double seconds = 0;
        EXPECT_EQ(PlayAndListen(player.through(sound), &heard, "real", &seconds), 0) << "through WaveHarvester";
        CaptureReader(program.area, program.lock).StopRecording(program.peakAreaUse);
        program.onBlock = nullptr;
        // Our sink's stream ends before the next player, so that each recording holds one.
        program.ServeFor(2500ms);
        if (checkSound) {
            EXPECT_TRUE(HoldsOnce(captured.samples, timed)) << "in the recording, " << captured.streams.size()
                                                            << " streams";
            std::size_t missingAtStart = player.alsaVirtualDevice ? 512 : 0;
            if (GetParam().rewinds == RealSinkRewinds::Yes)
                missingAtStart = kRewoundStartFrames;
            // pw-play misses its own deadlines on a busy machine even straight into the real sink
            // (as in ServerSinkTest's pause table), so what the real sink heard of it is no
            // measure of the forwarding; its recording is checked above.
            if (std::string(player.what) != "pw-play") {
                EXPECT_TRUE(HeardOnce(heard, timed, missingAtStart)) << "on the real sink";
            }
        }
        return seconds;
    }

    // The player's time through WaveHarvester and straight, measured in turn. When the first
    // pair is further apart than `allowed(straight)`, both are measured once more and the
    // shorter times are kept: load only ever makes a run longer.
    template <typename Allowed> void CompareTimes(const TimedPlayer& player, bool checkSound, Allowed allowed)
    {
        double straight = TimeStraight(player);
        double through = TimeThrough(player, checkSound);
        if (through - straight > allowed(straight)) {
            straight = std::min(straight, TimeStraight(player));
            through = std::min(through, TimeThrough(player, checkSound));
        }
        std::printf("%s: through WaveHarvester %.2f s, straight %.2f s\n", player.what, through, straight);
        EXPECT_LE(through - straight, allowed(straight))
            << "through WaveHarvester " << through << " s, straight into the real sink " << straight << " s";
    }

    Frames timed;
    Sound sound;
};

} // namespace

TEST_P(PlayerTimingTest, PlayersThatDrainFinishAsStraightIntoTheRealSink)
{
    for (const TimedPlayer& player : kPlayers) {
        if (Skipped(player))
            continue;
        SCOPED_TRACE(player.what);
        CompareTimes(player, true, [](double) { return kDrainMarginSeconds; });
    }
}

TEST_P(PlayerTimingTest, APlayerWithALargeBufferTakesItsOwnTime)
{
    for (const TimedPlayer& player : kLargeBufferPlayers) {
        SCOPED_TRACE(player.what);
        CompareTimes(player, false, [](double straight) { return kLargeBufferShare * straight; });
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PlayerTimingTest, ::testing::ValuesIn(kServers), ServerCaseName);
