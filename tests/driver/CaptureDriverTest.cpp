/*
 * Tests the capture driver end to end inside a private ALSA setup that DriverWorld builds per
 * test: a config file with two fake real devices and one long-named device, with HOME pointed at
 * the test folder. The tests check the virtual device's listing, capdrv's detection and
 * one-per-user rule, and that played sound reaches both the recorder and the chosen real device
 * unchanged. They also cover stale or self-referring device settings, a missing bridge library and
 * float input. CaptureHarness spawns the players and serves the program side; its onBlock callback
 * collects what the recorder receives.
 */
#include "CaptureConnection.h"
#include "CaptureHarness.h"
#include "Registry.h"
#include "TestEnvironment.h"
#include "WaveOut.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// At 44 characters this is longer than the 31 that a device name may show, so the listing test
// expects its first 31 characters.
constexpr const char* kLongName = "A sound card with a rather long product name";

// A private ALSA world: two fake "real" devices (Real Two writes what it plays to a file and is
// ALSA's default), one with a long name, and the capture driver's virtual device.
class DriverWorld : public ::testing::Test {
protected:
    // ALSA_CONFIG_PATH lists the system alsa.conf, then the driver's config, then this test's
    // file; pcm.!default in the last one makes realtwo the default.
    void SetUp() override
    {
        // Real Two is a file PCM, so whatever is forwarded to it can be read back from this path
        // as raw samples.
        realTwoOutput = environment.Path("realtwo.raw");
        const std::string conf = environment.Path("alsa-test.conf");
        WriteWholeFile(conf, "pcm.realone {\n type null\n hint { show on description \"Real One\" }\n}\n"
                             "pcm.realtwo {\n type file\n slave.pcm \"null\"\n file \"" + realTwoOutput +
                                 "\"\n format \"raw\"\n hint { show on description \"Real Two\" }\n}\n"
                             "pcm.longname {\n type null\n hint { show on description \"" + kLongName + "\" }\n}\n"
                             "pcm.!default \"realtwo\"\n");
        ::setenv("ALSA_CONFIG_PATH",
                 ("/usr/share/alsa/alsa.conf:" + std::string(DRIVER_CONF_PATH) + ":" + conf).c_str(), 1);
        // ALSA also reads ~/.asoundrc: the user's own configuration stays out of the test.
        const char* home = std::getenv("HOME");
        savedHome = home != nullptr ? home : "";
        ::setenv("HOME", environment.Folder().c_str(), 1);
    }
    // Restores the environment that SetUp changed, so later tests and tools do not read this
    // test's config.
    void TearDown() override
    {
        ::unsetenv("ALSA_CONFIG_PATH");
        ::setenv("HOME", savedHome.c_str(), 1);
    }

    // Chooses the real device the virtual device forwards to. A name that no longer exists makes
    // it fall back to ALSA's default.
    void SetRealDevice(const std::string& name) { SetProgramString("RealDevice", name); }

    // A wave file made here: 16-bit stereo at 44,100 Hz, a quarter second of a recognisable ramp.
    std::string MakeWaveFile(std::string* samples)
    {
        samples->clear();
        // 11025 frames at 44100 Hz is a quarter second. Two 16-bit channels make 44100 sample
        // bytes.
        for (int frame = 0; frame < 11025; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                // The ramp stays between 1 and 30000 and is never zero, so played sound can be
                // told apart from silence. For example, frame 0 of channel 1 gives 1001.
                std::int16_t value = static_cast<std::int16_t>((frame * 37 + channel * 1000) % 30000 + 1);
                samples->append(reinterpret_cast<const char*>(&value), 2);
            }
        }
        // Each lambda copies the integer's bytes in the order the host lays them out.
        auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        auto le16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
        // The RIFF size is 36 plus the data bytes. The 16-byte fmt chunk holds tag 1 (PCM), 2
        // channels, 44100 Hz, 176400 bytes a second (44100 × 4), 4-byte frames and 16 bits.
        std::string file = "RIFF" + le32(36 + samples->size()) + "WAVEfmt " + le32(16) + le16(1) + le16(2) +
                           le32(44100) + le32(176400) + le16(4) + le16(16) + "data" +
                           le32(static_cast<std::uint32_t>(samples->size())) + *samples;
        const std::string path = environment.Path("played.wav");
        WriteWholeFile(path, file);
        return path;
    }

    // Plays a file through the virtual device while the program side serves its messages.
    int Play(CaptureHarness& program, const std::string& file)
    {
        // aplay opens the virtual device by name. The harness keeps serving its messages until the
        // player ends, and the player's exit status is returned.
        pid_t player = program.SpawnProgram({APLAY_PATH, "-q", "-D", "waveharvester", file});
        auto reports = program.ServeUntilDone({player}, 60);
        return reports[player].exitStatus;
    }

    TestEnvironment environment;
    std::string realTwoOutput;
    std::string savedHome;
};

// Also true for an empty string, so a capture with no trailing bytes passes.
bool OnlyZeros(const std::string& bytes)
{
    return bytes.find_first_not_of('\0') == std::string::npos;
}

} // namespace

TEST_F(DriverWorld, DeviceListShowsTheVirtualAndTheRealDevices)
{
    // Keyed by name, so duplicate names are caught and any device can be looked up directly.
    std::map<std::string, UINT> devices;
    const UINT count = waveOutGetNumDevs();
    for (UINT id = 0; id < count; ++id) {
        WAVEOUTCAPSA caps;
        ASSERT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
        // The name must fit the 31 characters that the caps name field can hold.
        EXPECT_LE(std::strlen(caps.szPname), 31u);
        EXPECT_EQ(devices.count(caps.szPname), 0u) << caps.szPname;
        devices[caps.szPname] = caps.vDriverVersion;
    }
    // Only the virtual device reports version 0x0100; Real One must report something else.
    EXPECT_EQ(devices.at("Playback through WaveHarvester"), 0x0100u);
    EXPECT_NE(devices.at("Real One"), 0x0100u);
    EXPECT_EQ(devices.count("Real Two"), 1u);
    EXPECT_EQ(devices.count(std::string(kLongName).substr(0, 31)), 1u);
    WAVEOUTCAPSA caps;
    // Ids run from 0 to count−1, so count itself must be refused.
    EXPECT_EQ(waveOutGetDevCapsA(count, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
}

TEST_F(DriverWorld, DetectionSucceedsWithCapdrvRunning)
{
    CaptureHarness program;
    pid_t capdrv = program.SpawnProgram({CAPDRV_PATH});
    // A minute at most: only a capdrv that never serves fails.
    for (int i = 0; i < 1200 && FindWindowA(kWorkWindowClassName, nullptr) == 0; ++i)
        ::usleep(50000);
    ASSERT_NE(FindWindowA(kWorkWindowClassName, nullptr), 0u);

    CaptureConnection connection;
    connection.OpenCaptureObjects();
    EXPECT_TRUE(connection.DetectCaptureDriver());
    EXPECT_EQ(connection.driverReply, kDriverReply95);
    EXPECT_NE(connection.workWindow, 0u);
    EXPECT_TRUE(environment.Messages().empty());
    connection.NotifyDriverSettingsChanged(); // answered, nothing shown
    EXPECT_TRUE(environment.Messages().empty());

    // One work window per user.
    pid_t second = program.SpawnProgram({CAPDRV_PATH});
    int status = 0;
    ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);

    ::kill(capdrv, SIGTERM);
    ::waitpid(capdrv, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(FindWindowA(kWorkWindowClassName, nullptr), 0u);
    connection.CloseCaptureObjects();
}

TEST_F(DriverWorld, PlayedSamplesReachTheRecorderAndTheRealDeviceUnchanged)
{
    SetRealDevice("Real Two");
    std::string samples;
    const std::string file = MakeWaveFile(&samples);
    CaptureHarness program;
    ASSERT_TRUE(program.Ready());
    std::string captured;
    std::vector<DWORD> streams;
    std::vector<std::string> formats;
    // Appends each block's samples, stream id and 20-byte format, so order and continuity can be
    // checked after playback.
    program.onBlock = [&](const CapturedBlock& block) {
        captured.append(reinterpret_cast<const char*>(block.samples), block.length);
        streams.push_back(block.streamId);
        formats.emplace_back(reinterpret_cast<const char*>(block.format), 20);
    };
    ASSERT_TRUE(program.StartRecording());
    ASSERT_EQ(Play(program, file), 0);

    const std::string expectedFormat("\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00\x00\x00\x00\x00", 20);
    ASSERT_GE(captured.size(), samples.size());
    EXPECT_TRUE(captured.compare(0, samples.size(), samples) == 0);
    // The captured samples must begin with the file's samples. Anything after them may only be
    // zeros.
    EXPECT_TRUE(OnlyZeros(captured.substr(samples.size()))) << "only the player's silence may follow";
    for (const std::string& format : formats)
        EXPECT_EQ(format, expectedFormat);
    ASSERT_FALSE(streams.empty());
    // Every block of a single playback must carry the same stream id.
    EXPECT_EQ(std::count(streams.begin(), streams.end(), streams.front()),
              static_cast<long>(streams.size()));

    // The real device chosen in the settings got exactly the same sound.
    const std::string forwarded = ReadWholeFile(realTwoOutput);
    ASSERT_GE(forwarded.size(), samples.size());
    EXPECT_TRUE(forwarded.compare(0, samples.size(), samples) == 0);

    // A second run of the player is a new stream.
    const DWORD firstStream = streams.front();
    streams.clear();
    captured.clear();
    ASSERT_EQ(Play(program, file), 0);
    ASSERT_FALSE(streams.empty());
    EXPECT_NE(streams.front(), firstStream);
    EXPECT_EQ(captured.compare(0, samples.size(), samples), 0);

    // Nobody recording: playback works and nothing is stored.
    CaptureReader(program.area, program.lock).StopRecording(program.peakAreaUse);
    captured.clear();
    ::unlink(realTwoOutput.c_str());
    ASSERT_EQ(Play(program, file), 0);
    EXPECT_TRUE(captured.empty());
    // With recording stopped, no blocks may be stored in the shared area.
    EXPECT_EQ(CaptureArea::Header(program.area)->blockCount, 0u);
    EXPECT_EQ(ReadWholeFile(realTwoOutput).compare(0, samples.size(), samples), 0);
}

TEST_F(DriverWorld, PlaybackGoesOnWithAStaleDeviceOrWithoutTheBridge)
{
    std::string samples;
    const std::string file = MakeWaveFile(&samples);
    struct Case {
        const char* name;
        const char* realDevice;
        const char* bridge; // nullptr: the built one
        bool captured;
        int exitStatus;
    };
    // A stale name plays on ALSA's default; the virtual device itself is refused (it would
    // forward into itself), and the player is told.
    const Case cases[] = {
        {"stale device name", "Gone Card", nullptr, true, 0},
        {"the virtual device itself", "Playback through WaveHarvester", nullptr, false, 1},
        {"bridge library missing", "Real Two", "/nonexistent/libcapbrg32.so", false, 0},
    };
    for (const Case& c : cases) {
        SetRealDevice(c.realDevice);
        if (c.bridge != nullptr)
            ::setenv("WAVEHARVESTER_BRIDGE_LIBRARY", c.bridge, 1);
        CaptureHarness program;
        std::size_t capturedBytes = 0;
        program.onBlock = [&](const CapturedBlock& block) { capturedBytes += block.length; };
        ASSERT_TRUE(program.StartRecording()) << c.name;
        EXPECT_EQ(Play(program, file), c.exitStatus) << c.name;
        EXPECT_EQ(capturedBytes >= samples.size(), c.captured) << c.name;
        CaptureReader(program.area, program.lock).StopRecording(program.peakAreaUse);
        ::unsetenv("WAVEHARVESTER_BRIDGE_LIBRARY");
    }
}

TEST_F(DriverWorld, FloatSamplesReachTheRecorderAsIntegerPcm)
{
    // A wave file of 32-bit float samples (tag 3): the recorder gets 32-bit integer PCM.
    std::string samples;
    for (int i = 0; i < 8000; ++i) {
        // 8000 mono samples from −0.5 up to 0.495 in steps of 1/200. For example, i = 0 gives
        // −100/200 = −0.5.
        float value = static_cast<float>((i % 200) - 100) / 200.0f;
        samples.append(reinterpret_cast<const char*>(&value), 4);
    }
    auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    const std::string path = environment.Path("float.wav");
    // Header fields: tag 3 (float), 1 channel, 8000 Hz, 32000 bytes a second, 4-byte frames, 32
    // bits.
    WriteWholeFile(path, "RIFF" + le32(36 + samples.size()) + "WAVEfmt " + le32(16) + le16(3) + le16(1) +
                             le32(8000) + le32(32000) + le16(4) + le16(32) + "data" +
                             le32(static_cast<std::uint32_t>(samples.size())) + samples);
    CaptureHarness program;
    std::vector<std::string> formats;
    std::size_t frames = 0;
    program.onBlock = [&](const CapturedBlock& block) {
        formats.emplace_back(reinterpret_cast<const char*>(block.format), 20);
        WORD align = 0;
        // Offset 12 of the format is the block align. Dividing each block's length by it counts
        // frames, and a zero align adds nothing.
        std::memcpy(&align, block.format + 12, 2);
        frames += align != 0 ? block.length / align : 0;
    };
    ASSERT_TRUE(program.StartRecording());
    ASSERT_EQ(Play(program, path), 0);
    ASSERT_FALSE(formats.empty());
    const std::string& format = formats.front();
    // Only the low bytes of the tag, channel count and bit depth are compared.
    EXPECT_EQ(format[0], 1); // PCM
    EXPECT_EQ(format[2], 1); // mono
    const int bits = static_cast<unsigned char>(format[14]);
    EXPECT_EQ(bits, 32);
    EXPECT_GE(frames, 8000u);
}
