// The virtual device as players see it: real player processes play through it into "real"
// devices that consume at the sample rate (pacedsink, which keeps every frame it is handed in a
// file), under a private ALSA configuration, while the program's side records the capture area.
#include "CaptureHarness.h"
#include "Registry.h"
#include "TestEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;

// One child's outcome. exitStatus stays -1 until the child is reaped; for a killed child it is 128
// plus the signal, so 137 after the timeout's SIGKILL. seconds counts from the start of the whole
// RunAll, since all children start together.
struct RunResult {
    int exitStatus = -1;
    std::string out, err;
    double seconds = 0;
};

struct Format {
    const char* name; // ALSA's name, as aplay takes it
    unsigned bytes;   // per sample
    // The byte a silent sample is made of, used to check padding: 0x80 for unsigned 8-bit, whose
    // midpoint is silence, and 0 for the others.
    unsigned char silence;
    bool isFloat;
};

const Format kU8{"U8", 1, 0x80, false};
const Format kS16{"S16_LE", 2, 0, false};
const Format kS24{"S24_3LE", 3, 0, false};
const Format kS32{"S32_LE", 4, 0, false};
const Format kFloat{"FLOAT_LE", 4, 0, true};

// Deterministic samples that never repeat within a test file.
std::string MakeSamples(const Format& format, unsigned channels, unsigned frames)
{
    std::string samples;
    // The seed mixes in channels and sample width, so files of different layouts differ. Each
    // sample takes the next state of a linear congruential generator modulo 2^32.
    std::uint32_t state = 12345u + channels * 7u + format.bytes;
    for (unsigned i = 0; i < frames * channels; ++i) {
        state = state * 1664525u + 1013904223u;
        if (format.isFloat) {
            // The top 16 bits, 0 to 65535, taken modulo 20001 and minus 10000 give −10000 to
            // 10000. The floats therefore lie in [−1, 1] in steps of 0.0001 and convert without
            // clamping.
            const float value = static_cast<float>(static_cast<int>(state >> 16) % 20001 - 10000) / 10000.0f;
            samples.append(reinterpret_cast<const char*>(&value), 4);
        } else {
            // Integer bytes come from bits 8–15, 16–23 and 24–31 in turn, starting over for a
            // fourth byte. A 32-bit sample's bytes are those three followed by bits 8–15 again.
            for (unsigned b = 0; b < format.bytes; ++b)
                samples += static_cast<char>((state >> (8 + 8 * (b % 3))) & 0xFF);
        }
    }
    // Size: frames × channels × format.bytes.
    return samples;
}

// What the capture area holds for float samples: 32-bit integers.
std::string AsCaptured(const Format& format, const std::string& samples)
{
    // Integer formats are captured unchanged.
    if (!format.isFloat)
        return samples;
    std::string converted(samples.size(), '\0');
    for (std::size_t at = 0; at + 4 <= samples.size(); at += 4) {
        float value;
        std::memcpy(&value, samples.data() + at, 4);
        // Each float is clamped to [−1, 1], scaled by 2147483647 and rounded to nearest in the
        // default mode. So 0.5 gives 1073741823.5, which rounds to the even 1073741824, and −1.0
        // gives −2147483647.
        const auto integer = static_cast<std::int32_t>(
            std::nearbyint(std::clamp(static_cast<double>(value), -1.0, 1.0) * 2147483647.0));
        std::memcpy(&converted[at], &integer, 4);
    }
    return converted;
}

// Builds a PCM WAVE file with a 44-byte header. The header holds the RIFF size (36 plus the data)
// and a 16-byte fmt chunk: format tag 1, channels, rate, byte rate, block align and bits. The data
// chunk follows. The lambdas copy each value's bytes in host order, which is the little-endian
// order RIFF needs on a little-endian machine.
std::string WaveFile(const std::string& samples, unsigned channels, unsigned rate, unsigned bits)
{
    auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
    // Block align in bytes: 2 channels of 16 bits give 4, and the byte rate at 44100 Hz is then
    // 176400.
    const unsigned align = channels * bits / 8;
    return "RIFF" + le32(static_cast<std::uint32_t>(36 + samples.size())) + "WAVEfmt " + le32(16) + le16(1) +
           le16(static_cast<std::uint16_t>(channels)) + le32(rate) + le32(rate * align) +
           le16(static_cast<std::uint16_t>(align)) + le16(static_cast<std::uint16_t>(bits)) + "data" +
           le32(static_cast<std::uint32_t>(samples.size())) + samples;
}

// The source appears whole and in one piece; everything around it is silence, at most
// `allowedSilence` bytes of it (a player's padding of its last period).
void ExpectHolds(const std::string& what, const std::string& bytes, const std::string& source, unsigned char silence,
                 std::size_t allowedSilence, bool atStart)
{
    // Only the first occurrence counts; with allowedSilence 0 and atStart true the bytes must
    // equal the source exactly.
    const std::size_t at = bytes.find(source);
    // The ASSERT returns from this helper only, so the calling test goes on.
    ASSERT_NE(at, std::string::npos) << what << ": the played samples are not there whole (" << bytes.size()
                                     << " bytes for " << source.size() << ")";
    if (atStart) {
        EXPECT_EQ(at, 0u) << what;
    }
    // Everything before and after the source must be silence bytes, and no more of them than
    // allowedSilence.
    std::string around = bytes.substr(0, at) + bytes.substr(at + source.size());
    EXPECT_EQ(around.find_first_not_of(static_cast<char>(silence)), std::string::npos) << what << ": not silence";
    EXPECT_LE(around.size(), allowedSilence) << what << ": silence inserted";
}

// Collects key=value lines into a map. Lines with a space, such as the chunks mode's delay lines
// or error lines with text, are skipped. A key printed twice keeps its last value, so in mode
// twice the second play's values win.
std::map<std::string, std::string> Values(const std::string& output)
{
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos && line.find(' ') == std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// Each test gets its own folder as HOME, so the ALSA user file read is the test's own, plus the
// private configuration from Configure. TearDown drops ALSA_CONFIG_PATH and puts HOME back, as an
// empty value if it was unset.
class VirtualDeviceWorld : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* home = std::getenv("HOME");
        savedHome = home != nullptr ? home : "";
        ::setenv("HOME", environment.Folder().c_str(), 1);
        Configure("");
    }
    void TearDown() override
    {
        ::unsetenv("ALSA_CONFIG_PATH");
        ::setenv("HOME", savedHome.c_str(), 1);
    }

    // Each pacedsink writes the frames it consumes to <pcm>.raw in the test folder.
    std::string SinkFile(const std::string& pcm) const { return environment.Path(pcm + ".raw"); }

    // The hint description is the name RealDevice can give, as the tests name "Real Paced" for
    // realpaced. options are extra lines inside the pcm's block.
    std::string Sink(const std::string& pcm, const std::string& description, const std::string& options = "")
    {
        return "pcm." + pcm + " {\n type pacedsink\n file \"" + SinkFile(pcm) + "\"\n" + options +
               " hint { show on description \"" + description + "\" }\n}\n";
    }

    // The private ALSA configuration: the driver's, the test's "real" devices, and `extra`.
    void Configure(const std::string& extra)
    {
        // Each call rewrites the file whole, so configuration added by an earlier call is dropped.
        // ALSA_CONFIG_PATH loads the system file, the driver's, then this one, so `extra` can
        // replace the default with pcm.!default. realnull uses ALSA's null type, which takes sound
        // and keeps none.
        const std::string conf = environment.Path("alsa-test.conf");
        WriteWholeFile(conf, "pcm_type.pacedsink { lib \"" PACED_SINK_PATH "\" }\n" + Sink("realpaced", "Real Paced") +
                                 Sink("realother", "Real Other") + Sink("realnopause", "Real Without Pause", " pause false\n") +
                                 Sink("realnofloat", "Real Integer Only", " nofloat true\n") +
                                 Sink("realbusy", "Real Busy", " busy true\n") +
                                 Sink("realsmall", "Real Small Buffer", " maxbytes 8192\n") +
                                 Sink("realstraight", "Real Straight") +
                                 "pcm.realnull {\n type null\n hint { show on description \"Real Null\" }\n}\n" + extra);
        ::setenv("ALSA_CONFIG_PATH",
                 ("/usr/share/alsa/alsa.conf:" + std::string(DRIVER_CONF_PATH) + ":" + conf).c_str(), 1);
    }

    // Writes a string value under the WaveHarvester key of HKEY_CURRENT_USER, creating or opening
    // the key. The length passed includes the terminating NUL. A failed create ends only this
    // helper through the ASSERT.
    void SetValue(const char* name, const std::string& value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kestrelworks\\WaveHarvester", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        RegCloseKey(key);
    }

    // Removes these sinks' files, so each run's checks read only what that run wrote.
    void ClearSinks()
    {
        for (const char* pcm : {"realpaced", "realother", "realnopause", "realnofloat", "realpaced2", "realsmall", "realstraight"})
            ::unlink(SinkFile(pcm).c_str());
    }

    // Runs the programs at once, serving capture messages, until all have ended.
    std::vector<RunResult> RunAll(const std::vector<std::vector<std::string>>& commands, int limitSeconds = 30)
    {
        std::vector<pid_t> children;
        std::vector<RunResult> results(commands.size());
        const Clock::time_point start = Clock::now();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string out = environment.Path("out" + std::to_string(i));
            const std::string err = environment.Path("err" + std::to_string(i));
            pid_t child = ::fork();
            if (child == 0) {
                int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(outFd, 1);
                ::dup2(errFd, 2);
                std::vector<char*> argv;
                for (const std::string& argument : commands[i])
                    argv.push_back(const_cast<char*>(argument.c_str()));
                argv.push_back(nullptr);
                ::execv(argv[0], argv.data());
                ::_exit(127);
            }
            children.push_back(child);
        }
        std::size_t ended = 0;
        std::vector<bool> done(commands.size(), false);
        // Between checks it waits up to 5 ms on the message queue's descriptor and dispatches what
        // arrived, so the capture side keeps being served while players run. Children are reaped
        // without blocking.
        while (ended < children.size()) {
            pollfd waiting{MessageQueueDescriptor(), POLLIN, 0};
            ::poll(&waiting, 1, 5);
            DispatchPendingMessages();
            for (std::size_t i = 0; i < children.size(); ++i) {
                int status = 0;
                if (done[i] || ::waitpid(children[i], &status, WNOHANG) != children[i])
                    continue;
                done[i] = true;
                ++ended;
                results[i].exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                results[i].seconds = std::chrono::duration<double>(Clock::now() - start).count();
            }
            // Past the limit, every child still running gets SIGKILL on each round until it is
            // reaped.
            if (Clock::now() - start > std::chrono::seconds(limitSeconds)) {
                for (std::size_t i = 0; i < children.size(); ++i)
                    if (!done[i])
                        ::kill(children[i], SIGKILL);
            }
        }
        // A last dispatch after all children ended handles messages still queued.
        DispatchPendingMessages();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            results[i].out = ReadWholeFile(environment.Path("out" + std::to_string(i)));
            results[i].err = ReadWholeFile(environment.Path("err" + std::to_string(i)));
        }
        return results;
    }

    RunResult Run(const std::vector<std::string>& command, int limitSeconds = 30)
    {
        return RunAll({command}, limitSeconds)[0];
    }

    // Always passes buffer and period, so the player never falls back to its own defaults.
    std::vector<std::string> TestPlayer(const std::string& mode, const std::string& device, const std::string& file,
                                        const Format& format, unsigned channels, unsigned rate, unsigned buffer,
                                        unsigned period)
    {
        return {TEST_PLAYER_PATH, mode, device, file, format.name, std::to_string(channels), std::to_string(rate),
                std::to_string(buffer), std::to_string(period)};
    }

    // Records what the capture area receives while the tests play.
    void Record()
    {
        ASSERT_TRUE(program.Ready());
        // Appends each captured block's samples and keeps 20 format bytes of the latest block,
        // which PlayerMatrix checks.
        program.onBlock = [this](const CapturedBlock& block) {
            captured.append(reinterpret_cast<const char*>(block.samples), block.length);
            capturedFormat.assign(reinterpret_cast<const char*>(block.format), 20);
        };
        ASSERT_TRUE(program.StartRecording());
    }
    void DrainCapture()
    {
        // Called after each run, before captured is compared.
        program.Drain();
    }

    TestEnvironment environment;
    std::string savedHome;
    CaptureHarness program;
    std::string captured;
    std::string capturedFormat;
};

// A missing key gives NaN, so any EXPECT_GE or EXPECT_LE on it fails instead of throwing.
double Number(const std::map<std::string, std::string>& values, const std::string& key)
{
    auto found = values.find(key);
    return found == values.end() ? std::nan("") : std::stod(found->second);
}

} // namespace

// A blocking writei of the whole file, or of exactly one buffer, returns after the real device
// played it all, with every byte at the real device and in the capture area.
TEST_F(VirtualDeviceWorld, BigBlockingWritesReturnWithEverythingPlayed)
{
    // The real device is named by its hint description, here realpaced's.
    SetValue("RealDevice", "Real Paced");
    Record();
    // 22050 frames at 44100 Hz are half a second of sound; a buffer of 4096 frames is about 0.093
    // s.
    const unsigned rate = 44100, frames = 22050, buffer = 4096, period = 1024;
    const std::string samples = MakeSamples(kS16, 2, frames);
    const std::string file = environment.Path("source.raw");
    WriteWholeFile(file, samples);
    for (const char* mode : {"whole", "onebuffer"}) {
        ClearSinks();
        captured.clear();
        const RunResult run = Run(TestPlayer(mode, "waveharvester", file, kS16, 2, rate, buffer, period), 20);
        ASSERT_EQ(run.exitStatus, 0) << mode << "\n" << run.out << run.err;
        DrainCapture();
        const auto values = Values(run.out);
        // The virtual device must grant exactly the requested 4096-frame buffer.
        EXPECT_EQ(values.at("buffer"), std::to_string(buffer)) << mode;
        // The drain ends between 0.47 s and 0.8 s: no sooner than the sound lasts.
        EXPECT_GE(Number(values, "drained_after"), 0.5 - 0.03) << mode;
        EXPECT_LE(Number(values, "drained_after"), 0.5 + 0.3) << mode;
        // The last blocking write returns when the rest fits the buffer, not before.
        EXPECT_GE(Number(values, "written_after"), 0.5 - static_cast<double>(buffer) / rate - 0.03) << mode;
        // Silence byte 0 with none allowed: the sink file and the capture must each equal the
        // source exactly.
        ExpectHolds(std::string(mode) + " at the real device", ReadWholeFile(SinkFile("realpaced")), samples, 0, 0, true);
        ExpectHolds(std::string(mode) + " in the capture area", captured, samples, 0, 0, true);
    }
}

// Delay, drain and non-blocking writes through the virtual device tell the real device's time.
TEST_F(VirtualDeviceWorld, TimingIsTheRealDevicesTime)
{
    SetValue("RealDevice", "Real Paced");
    // 66150 frames make 1.5 s; a period lasts about 23 ms.
    const unsigned rate = 44100, buffer = 4096, period = 1024;
    const double periodSeconds = static_cast<double>(period) / rate;
    const std::string samples = MakeSamples(kS16, 2, rate * 3 / 2);
    const std::string file = environment.Path("source.raw");
    WriteWholeFile(file, samples);
    // The same player runs straight on the paced sink and through the virtual device. With
    // RealDevice "Real Paced" both write realpaced.raw, so both must meet the same limits.
    for (const char* device : {"realpaced", "waveharvester"}) {
        SCOPED_TRACE(device);
        // snd_pcm_delay against the wall clock, after every period written.
        ClearSinks();
        RunResult run = Run(TestPlayer("chunks", device, file, kS16, 2, rate, buffer, period), 20);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        std::istringstream lines(run.out);
        std::string line;
        int points = 0;
        while (std::getline(lines, line)) {
            long delay = 0, avail = 0;
            double expected = 0;
            int state = 0;
            if (std::sscanf(line.c_str(), "delay=%ld expected=%lf avail=%ld state=%d", &delay, &expected, &avail,
                            &state) != 4)
                continue;
            ++points;
            // The delay must match the wall clock within a period plus 10 ms: 1024 + 441 = 1465
            // frames.
            EXPECT_LE(std::abs(static_cast<double>(delay) - expected), period + 0.01 * rate) << line;
            EXPECT_LE(delay, static_cast<long>(buffer)) << line;
            EXPECT_LE(avail, static_cast<long>(buffer)) << line;
            // Delay plus free space stays within a period of the buffer size, that is between 3072
            // and 5120.
            EXPECT_NEAR(static_cast<double>(delay + avail), buffer, period) << line;
            EXPECT_EQ(state, 3) << line; // SND_PCM_STATE_RUNNING while sound plays
        }
        // Lines print for periods starting past 4096 frames, about 60 of the 65 periods, so more
        // than 20 means most were reported.
        EXPECT_GT(points, 20);
        auto values = Values(run.out);
        EXPECT_GE(Number(values, "drained_after"), 1.5 - 0.03);
        // The upper bound is 1.5 + 0.023 + 0.15 ≈ 1.67 s.
        EXPECT_LE(Number(values, "drained_after"), 1.5 + periodSeconds + 0.15);
        ExpectHolds("chunks", ReadWholeFile(SinkFile("realpaced")), samples, 0, 0, true);

        // Non-blocking: no write waits for the device; -EAGAIN when the buffer is full.
        ClearSinks();
        run = Run(TestPlayer("poll", device, file, kS16, 2, rate, buffer, period), 20);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        values = Values(run.out);
        // More than 10 -EAGAIN answers show the buffer filled up, and no single write took longer
        // than a period.
        EXPECT_GT(Number(values, "eagain"), 10);
        EXPECT_LE(Number(values, "longest_write"), periodSeconds);
        // -11 is -EAGAIN: the first non-blocking drain must return at once.
        EXPECT_EQ(values["nonblocking_drain"], "-11");
        EXPECT_GE(Number(values, "drained_after"), 1.5 - 0.03);
        ExpectHolds("poll", ReadWholeFile(SinkFile("realpaced")), samples, 0, 0, true);
    }
}

// A real device whose buffer is smaller than the player's: the rest waits in the virtual device,
// and its time is still true (delay = the real device's delay + what waits).
TEST_F(VirtualDeviceWorld, AnyPlayerBufferOverASmallerRealBuffer)
{
    SetValue("RealDevice", "Real Small Buffer"); // 2048 frames of 16-bit stereo at the most
    Record();
    // 44100 frames make one second. Only chunks mode prints delay lines; whole and poll are
    // checked by drain time and content.
    const unsigned rate = 44100, buffer = 16384, period = 2048;
    const std::string samples = MakeSamples(kS16, 2, rate);
    const std::string file = environment.Path("source.raw");
    WriteWholeFile(file, samples);
    for (const char* mode : {"chunks", "whole", "poll"}) {
        SCOPED_TRACE(mode);
        ClearSinks();
        captured.clear();
        const RunResult run = Run(TestPlayer(mode, "waveharvester", file, kS16, 2, rate, buffer, period), 20);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        DrainCapture();
        const auto values = Values(run.out);
        EXPECT_EQ(values.at("buffer"), std::to_string(buffer));
        std::istringstream lines(run.out);
        std::string line;
        while (std::getline(lines, line)) {
            long delay = 0, avail = 0;
            double expected = 0;
            int state = 0;
            if (std::sscanf(line.c_str(), "delay=%ld expected=%lf avail=%ld state=%d", &delay, &expected, &avail,
                            &state) == 4) {
                // Here the delay is not bounded by the real buffer, since frames waiting in the
                // virtual device count as well.
                EXPECT_LE(std::abs(static_cast<double>(delay) - expected), period + 0.01 * rate) << line;
                EXPECT_LE(avail, static_cast<long>(buffer)) << line;
            }
        }
        // The drain ends between 0.97 s and 1.2 s.
        EXPECT_GE(Number(values, "drained_after"), 1.0 - 0.03);
        EXPECT_LE(Number(values, "drained_after"), 1.0 + 0.2);
        ExpectHolds("at the real device", ReadWholeFile(SinkFile("realsmall")), samples, 0, 0, true);
        ExpectHolds("in the capture area", captured, samples, 0, 0, true);
    }
}

// A player that rewinds what it wrote (as sound servers do) and writes anew: what was still
// held is taken back, so the real device gets the new frames only, and the time stays true.
TEST_F(VirtualDeviceWorld, RewoundFramesAreTakenBack)
{
    // The real device takes 2048 frames at most, so when the player rewinds, most of its 16384
    // frames still wait in the virtual device.
    SetValue("RealDevice", "Real Small Buffer");
    Record();
    const unsigned rate = 44100, buffer = 16384, period = 2048;
    const std::string samples = MakeSamples(kS16, 2, rate / 2);
    const std::string file = environment.Path("source.raw");
    WriteWholeFile(file, samples);
    const RunResult run = Run(TestPlayer("rewind", "waveharvester", file, kS16, 2, rate, buffer, period), 20);
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    DrainCapture();
    const auto values = Values(run.out);
    // PlayRewinding writes 12288 file frames, then 4096 of garbage, and must get all 4096 back.
    EXPECT_EQ(values.at("rewound"), std::to_string(2 * period));
    EXPECT_GE(Number(values, "drained_after"), 0.5 - 0.03);
    EXPECT_LE(Number(values, "drained_after"), 0.5 + 0.2);
    // With no silence allowed, none of the 0x55 garbage may reach the real device or the capture.
    ExpectHolds("at the real device", ReadWholeFile(SinkFile("realsmall")), samples, 0, 0, true);
    ExpectHolds("in the capture area", captured, samples, 0, 0, true);
}

// Pause is forwarded to a real device that pauses: nothing lost, nothing repeated, and the
// delay stands still meanwhile. Where the real device cannot pause, the virtual device says so
// (ALSA's plugin layer still takes the call; the sound then plays on, still whole).
TEST_F(VirtualDeviceWorld, PauseIsForwardedWhereTheRealDevicePauses)
{
    const unsigned rate = 44100;
    const std::string samples = MakeSamples(kS16, 2, rate);
    const std::string file = environment.Path("source.raw");
    WriteWholeFile(file, samples);
    Record();
    struct Case {
        const char* realDevice;
        const char* pcm;
        bool canPause;
    };
    // realnopause is the same paced sink configured with pause false.
    for (const Case& c : {Case{"Real Paced", "realpaced", true}, Case{"Real Without Pause", "realnopause", false}}) {
        SCOPED_TRACE(c.realDevice);
        SetValue("RealDevice", c.realDevice);
        ClearSinks();
        captured.clear();
        const RunResult run = Run(TestPlayer("pause", "waveharvester", file, kS16, 2, rate, 4096, 1024), 20);
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        DrainCapture();
        auto values = Values(run.out);
        EXPECT_EQ(values["can_pause"], c.canPause ? "1" : "0");
        if (c.canPause) {
            EXPECT_EQ(values["paused_state"], "6"); // SND_PCM_STATE_PAUSED
            // The delay stands still through the 300 ms pause and holds more than 1000 frames.
            EXPECT_EQ(values["delay_paused_start"], values["delay_paused_end"]);
            EXPECT_GT(Number(values, "delay_paused_end"), 1000);
            // One second of sound plus the 300 ms pause gives at least 1.27 s.
            EXPECT_GE(Number(values, "drained_after"), 1.0 + 0.3 - 0.03);
        }
        // For both devices every frame arrives once, in order, with no silence.
        ExpectHolds("paused at the real device", ReadWholeFile(SinkFile(c.pcm)), samples, 0, 0, true);
        ExpectHolds("paused in the capture area", captured, samples, 0, 0, true);
    }
}

// Players users have, in the formats they play: the real device and the capture area get the
// source's samples.
TEST_F(VirtualDeviceWorld, PlayerMatrix)
{
    Record();
    struct Case {
        const char* name;
        const char* realDevice; // the pcm of the "real" device chosen
        Format format;
        unsigned channels, rate;
        std::vector<std::string> extra; // aplay options, or a whole command (see tool)
        const char* tool;               // "aplay", "player:<mode>", "sox", "gst"
        bool exactAtDevice;             // the real device takes the format as it is
    };
    // Each case pairs a player and a format with a real device. exactAtDevice is false only for
    // float into the sink configured with nofloat.
    const Case cases[] = {
        {"aplay 16-bit stereo", "realpaced", kS16, 2, 44100, {}, "aplay", true},
        {"aplay --mmap", "realpaced", kS16, 2, 44100, {"--mmap"}, "aplay", true},
        {"aplay -N", "realpaced", kS16, 2, 44100, {"-N"}, "aplay", true},
        {"aplay 333/1000 frames", "realpaced", kS16, 2, 44100, {"--period-size=333", "--buffer-size=1000"}, "aplay", true},
        {"aplay 8-bit mono 8000 Hz", "realpaced", kU8, 1, 8000, {}, "aplay", true},
        {"aplay 24-bit", "realpaced", kS24, 2, 48000, {}, "aplay", true},
        {"aplay 32-bit", "realpaced", kS32, 2, 48000, {}, "aplay", true},
        {"aplay float", "realpaced", kFloat, 2, 48000, {}, "aplay", true},
        {"aplay float, real device without float", "realnofloat", kFloat, 2, 48000, {}, "aplay", false},
        {"aplay 6 channels", "realpaced", kS16, 6, 48000, {}, "aplay", true},
        {"aplay 192000 Hz", "realpaced", kS16, 2, 192000, {}, "aplay", true},
        {"whole file in one writei", "realpaced", kS16, 2, 44100, {}, "player:whole", true},
        {"mmap", "realpaced", kS32, 2, 48000, {}, "player:mmap", true},
        {"poll, non-blocking", "realpaced", kS16, 2, 44100, {}, "player:poll", true},
        {"pausing", "realpaced", kS16, 2, 44100, {}, "player:pause", true},
        {"sox", "realpaced", kS16, 2, 44100, {}, "sox", true},
        {"gst-launch alsasink", "realpaced", kS16, 2, 44100, {}, "gst", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string tool = c.tool;
        // A player whose path is empty is reported as a failure, not skipped.
        if ((tool == "sox" && std::string(SOX_PATH).empty()) || (tool == "gst" && std::string(GST_LAUNCH_PATH).empty())) {
            ADD_FAILURE() << c.name << ": the player is not installed (make deps)";
            continue;
        }
        // 0.3 s of sound: 13230 frames at 44100 Hz, 2400 at 8000 Hz.
        const unsigned frames = c.rate * 3 / 10;
        const std::string samples = MakeSamples(c.format, c.channels, frames);
        const std::string raw = environment.Path("matrix.raw");
        const std::string wave = environment.Path("matrix.wav");
        WriteWholeFile(raw, samples);
        // The WAVE copy is for sox; every other tool reads the raw file.
        WriteWholeFile(wave, WaveFile(samples, c.channels, c.rate, c.format.bytes * 8));
        std::vector<std::string> command;
        if (tool == "aplay") {
            // aplay's -t raw, -f, -c and -r give the raw file's layout; a case's options go before
            // the file.
            command = {APLAY_PATH, "-q", "-D", "waveharvester", "-t", "raw", "-f", c.format.name, "-c",
                       std::to_string(c.channels), "-r", std::to_string(c.rate)};
            command.insert(command.end(), c.extra.begin(), c.extra.end());
            command.push_back(raw);
        } else if (tool.rfind("player:", 0) == 0) {
            // A player mode runs with a buffer of a tenth of a second and a quarter of that as
            // period: 4410 and 1102 frames at 44100 Hz.
            command = TestPlayer(tool.substr(7), "waveharvester", raw, c.format, c.channels, c.rate, c.rate / 10,
                                 c.rate / 40);
        } else if (tool == "sox") {
            command = {SOX_PATH, "-q", wave, "-t", "alsa", "waveharvester"};
        } else {
            // The pipeline reads s16le only, matching the single gst case.
            command = {GST_LAUNCH_PATH, "-q", "filesrc", "location=" + raw, "!", "rawaudioparse", "format=pcm",
                       "pcm-format=s16le", "sample-rate=" + std::to_string(c.rate),
                       "num-channels=" + std::to_string(c.channels), "!", "audioconvert", "!", "alsasink",
                       "device=waveharvester"};
        }
        // The device is set per case, before the run.
        SetValue("RealDevice", c.realDevice);
        ClearSinks();
        captured.clear();
        const RunResult run = Run(command, 20);
        DrainCapture();
        ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
        // 0.3 s of sound plus at most 1.5 s for starting and draining.
        EXPECT_LE(run.seconds, 0.3 + 1.5) << "played for " << run.seconds << " s";
        const std::string atDevice = ReadWholeFile(SinkFile(c.realDevice));
        // A player may pad its last period with silence; at most a fifth of a second here.
        const std::size_t padding = c.rate / 5 * c.channels * c.format.bytes;
        if (tool == "gst") {
            // GStreamer may drop the first frame by its own clock (straight to the device too): from
            // the second frame on the source arrives whole, and no more silence than straight.
            std::vector<std::string> straight = command;
            // The same pipeline with its last argument replaced plays straight into realstraight,
            // for comparison.
            straight.back() = "device=realstraight";
            ASSERT_EQ(Run(straight, 20).exitStatus, 0);
            const std::string direct = ReadWholeFile(SinkFile("realstraight"));
            // The source without its first frame, whose size is channels × bytes, 4 for 16-bit
            // stereo.
            const std::string fromSecondFrame = samples.substr(c.channels * c.format.bytes);
            EXPECT_NE(direct.find(fromSecondFrame), std::string::npos) << "straight to the device";
            EXPECT_NE(atDevice.find(fromSecondFrame), std::string::npos) << "at the real device";
            EXPECT_EQ(captured, atDevice);
            // Straight, GStreamer's clock may also drop frames on a busy machine; the device never
            // gets more than the source or than straight (by a frame).
            EXPECT_LE(atDevice.size(), std::max(direct.size(), samples.size()) + c.channels * c.format.bytes)
                << "silence inserted";
        } else if (c.exactAtDevice) {
            ExpectHolds("at the real device", atDevice, samples, c.format.silence, padding, true);
            ExpectHolds("in the capture area", captured, AsCaptured(c.format, samples), c.format.silence, padding,
                        true);
        } else {
            EXPECT_EQ(captured, atDevice) << "converted in front: the recorder gets what the real device got";
            // At least 16 bits per sample arrived for every frame: at 48000 Hz stereo, 14400
            // frames × 2 channels × 2 bytes = 57600 bytes.
            EXPECT_GE(atDevice.size(), frames * c.channels * 2u);
        }
        // The latest block's format bytes: byte 0 must be 1 and byte 2 the channel count, whatever
        // format the player used.
        ASSERT_EQ(capturedFormat.size(), 20u);
        EXPECT_EQ(capturedFormat[0], 1) << "integer PCM for the recorder";
        EXPECT_EQ(static_cast<unsigned char>(capturedFormat[2]), c.channels);
    }
}

// Players whose sound is not a file of ours: what reaches the real device reaches the recorder.
TEST_F(VirtualDeviceWorld, GeneratedSoundReachesTheRealDeviceAndTheRecorderAlike)
{
    Record();
    SetValue("RealDevice", "Real Paced");
    // Silent MPEG-1 layer III frames (128 kbit/s, 44,100 Hz, stereo): header, then nothing.
    std::string mp3;
    // Forty frames of 417 bytes each, a 4-byte header followed by zeros.
    for (int frame = 0; frame < 40; ++frame) {
        std::string bytes(417, '\0');
        bytes.replace(0, 4, "\xFF\xFB\x90\x04", 4);
        mp3 += bytes;
    }
    WriteWholeFile(environment.Path("silence.mp3"), mp3);
    struct Case {
        const char* name;
        std::vector<std::string> command;
        std::size_t atLeast; // bytes
    };
    // atLeast is a lower bound on the bytes reaching the real device.
    std::vector<Case> cases = {
        {"speaker-test", {SPEAKER_TEST_PATH, "-D", "waveharvester", "-c", "2", "-r", "48000", "-t", "sine", "-l", "1", "-s", "1"}, 48000},
        {"mpg123 -o alsa", {MPG123_PATH, "-q", "-o", "alsa", "-a", "waveharvester", environment.Path("silence.mp3")}, 1152 * 30 * 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty path means the tool is missing; that is reported as a failure.
        if (c.command[0].empty()) {
            ADD_FAILURE() << c.name << " is not installed (make deps)";
            continue;
        }
        ClearSinks();
        captured.clear();
        const RunResult run = Run(c.command, 30);
        DrainCapture();
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        const std::string atDevice = ReadWholeFile(SinkFile("realpaced"));
        EXPECT_GE(atDevice.size(), c.atLeast);
        // Exact equality, written as EXPECT_TRUE so a failure prints the two sizes rather than
        // both buffers.
        EXPECT_TRUE(captured == atDevice) << captured.size() << " bytes captured, " << atDevice.size() << " played";
    }
}

// The real device as a table over ALSA configurations: the device that gets the sound, or the
// player's error naming the device and the reason.
TEST_F(VirtualDeviceWorld, RealDeviceChoice)
{
    // A plug pcm whose slave is the virtual device, so choosing it loops back.
    const std::string loop = "pcm.loopback {\n type plug\n slave.pcm \"waveharvester\"\n"
                             " hint { show on description \"Loop Back\" }\n}\n";
    struct Case {
        const char* name;
        const char* realDevice; // nullptr: unset
        std::string alsa;       // added configuration
        const char* opened;     // the PCM the protocol names; nullptr: the player gets an error
        const char* playsOn;    // the "real" device that receives the sound; nullptr: none of ours
        const char* message;    // part of the player's error output, or the reason in the protocol
        const char* player = nullptr; // the player's process name, when not wh_test_player
    };
    // A sound server's device (its ALSA plugin is not installed here, so even a program that may
    // use it cannot open it); the player named "pulseaudio" stands for the server itself.
    const std::string server = "pcm.serverpcm {\n type plug\n slave.pcm \"serverplug\"\n}\n"
                               "pcm.serverplug {\n type pulse\n}\n";
    ::symlink(TEST_PLAYER_PATH, environment.Path("pulseaudio").c_str());
    // The symlink above gives the test player the process name pulseaudio for the server case.
    // Cases with opened null expect the player to fail with message in its stderr. The others
    // expect a protocol line real="opened" (message) and, where playsOn is set, the source exactly
    // in that sink.
    const Case cases[] = {
        {"RealDevice names a device", "Real Paced", "", "realpaced", "realpaced", "RealDevice \"Real Paced\""},
        {"RealDevice names a PCM", "realother", "", "realother", "realother", "RealDevice \"realother\""},
        {"unset, the previous default kept", nullptr,
         "pcm.!default \"waveharvester\"\nwaveharvester_previous_default \"realother\"\n", "realother", "realother",
         "(Auto select): the device heard before the virtual device was made the default"},
        {"unset, default is real", nullptr, "pcm.!default \"realother\"\n", "default", "realother",
         "(Auto select): ALSA's default"},
        {"unset, default is the virtual device", nullptr, "pcm.!default \"waveharvester\"\n", nullptr, nullptr,
         "(Auto select) found no real playback device; default (default -> "
         "waveharvester_capture) leads back into the virtual device"},
        {"unset, default discards", nullptr, "pcm.!default \"realnull\"\n", nullptr, nullptr,
         "found no real playback device; default (default) discards the sound"},
        {"a discarding device named", "Real Null", "", "realnull", nullptr, "RealDevice \"Real Null\""},
        {"a name leading back", "Loop Back", loop, nullptr, nullptr,
         "the real device \"Loop Back\" (loopback -> waveharvester -> waveharvester_capture) "
         "leads back into the virtual device; choose another one in WaveHarvester's settings"},
        {"the virtual device itself", "Playback through WaveHarvester", "", nullptr, nullptr,
         "the real device \"Playback through WaveHarvester\" (waveharvester -> "
         "waveharvester_capture) leads back into the virtual device"},
        {"a name that does not exist", "Gone Card", "pcm.!default \"realother\"\n", "default", "realother",
         "RealDevice \"Gone Card\" not found, (Auto select): ALSA's default"},
        {"a device that cannot be opened", "Real Busy", "", nullptr, nullptr,
         "cannot open the real playback device \"realbusy\" (RealDevice \"Real Busy\"): Device or resource busy"},
        {"the sound server opening a device into itself", "serverpcm", server, nullptr, nullptr,
         "the real device \"serverpcm\" (serverpcm -> serverplug) leads into the sound server that opens the "
         "virtual device", "pulseaudio"},
        {"another program opening a device into the server", "serverpcm", server, nullptr, nullptr,
         "cannot open the real playback device \"serverpcm\" (RealDevice \"serverpcm\")"},
    };
    // RMPFileName points the driver's protocol at this file.
    const std::string protocol = environment.Path("protocol.txt");
    SetValue("RMPFileName", protocol);
    // 4410 frames, a tenth of a second at 44100 Hz.
    const std::string samples = MakeSamples(kS16, 2, 4410);
    const std::string file = environment.Path("choice.raw");
    WriteWholeFile(file, samples);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes the whole configuration anew, so one case's additions do not carry
        // over.
        Configure(c.alsa);
        // A null realDevice is written as an empty RealDevice, the unset case the messages call
        // (Auto select).
        SetValue("RealDevice", c.realDevice != nullptr ? c.realDevice : "");
        ClearSinks();
        ::unlink(protocol.c_str());
        // The protocol was deleted just above, so its lines come from this case only.
        std::vector<std::string> command = TestPlayer("whole", "waveharvester", file, kS16, 2, 44100, 4096, 1024);
        // Runs the player through the symlink so the process carries the case's name.
        if (c.player != nullptr)
            command[0] = environment.Path(c.player);
        const RunResult run = Run(command, 20);
        if (c.opened == nullptr) {
            EXPECT_NE(run.exitStatus, 0);
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            // A refused open still writes an error line to the protocol.
            EXPECT_NE(ReadWholeFile(protocol).find(" Drv error: "), std::string::npos);
            continue;
        }
        EXPECT_EQ(run.exitStatus, 0) << run.out << run.err;
        // The protocol names the opened PCM and, in parentheses, why it was chosen.
        EXPECT_NE(ReadWholeFile(protocol).find(std::string(" real=\"") + c.opened + "\" (" + c.message + ")"),
                  std::string::npos)
            << ReadWholeFile(protocol);
        if (c.playsOn != nullptr) {
            // Exact equality: the sink got the source and nothing else.
            EXPECT_EQ(ReadWholeFile(SinkFile(c.playsOn)), samples);
        }
    }
}

// A player that opens the virtual device again after the user's ALSA file changed (the device
// chooser keeps the device heard before in it) forwards to the device the file names now.
TEST_F(VirtualDeviceWorld, RealDeviceChoiceSeesTheUsersFileAsItIsNow)
{
    const std::string asoundrc = environment.Path(".asoundrc"); // HOME is the test's folder
    // The first play finds realpaced as the device heard before. The command between the plays
    // copies in a file naming realother.
    WriteWholeFile(asoundrc, "waveharvester_previous_default \"realpaced\"\n");
    WriteWholeFile(environment.Path("next.asoundrc"), "waveharvester_previous_default \"realother\"\n");
    SetValue("RealDevice", "");
    ClearSinks();
    const std::string samples = MakeSamples(kS16, 2, 4410);
    const std::string file = environment.Path("twice.raw");
    WriteWholeFile(file, samples);
    ::setenv("WH_BETWEEN_PLAYS", ("cp '" + environment.Path("next.asoundrc") + "' '" + asoundrc + "'").c_str(), 1);
    // Mode twice plays, runs WH_BETWEEN_PLAYS and plays again in the same process. The variable is
    // removed afterwards so it cannot reach later tests.
    const RunResult run = Run(TestPlayer("twice", "waveharvester", file, kS16, 2, 44100, 4096, 1024), 20);
    ::unsetenv("WH_BETWEEN_PLAYS");
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_TRUE(ReadWholeFile(SinkFile("realpaced")) == samples) << "the first play went to the device heard before";
    EXPECT_TRUE(FileExists(SinkFile("realother")) && ReadWholeFile(SinkFile("realother")) == samples)
        << "the second play went to the device the file names now";
}

// The driver's lines in the protocol: one when a stream opens and one when it closes, whole
// lines also when two players write at once, and one for an error.
TEST_F(VirtualDeviceWorld, ProtocolLines)
{
    const std::string protocol = environment.Path("protocol.txt");
    // A header with CR LF already in the file; the driver must append after it.
    WriteWholeFile(protocol, "the program's header\r\n");
    SetValue("RMPFileName", protocol);
    SetValue("RealDevice", "Real Paced");
    Record();
    const std::string file = environment.Path("source.raw");
    WriteWholeFile(file, MakeSamples(kS16, 2, 8820));
    const std::vector<std::string> aplay = {APLAY_PATH, "-q", "-D", "waveharvester", "-t", "raw", "-f", "S16_LE",
                                            "-c", "2", "-r", "44100", "--buffer-size=4096", "--period-size=1024", file};
    // Two aplay processes run at once, so their lines may be written at the same time.
    const std::vector<RunResult> runs = RunAll({aplay, aplay});
    ASSERT_EQ(runs[0].exitStatus, 0) << runs[0].err;
    ASSERT_EQ(runs[1].exitStatus, 0) << runs[1].err;
    SetValue("RealDevice", "Real Busy");
    // The busy device refuses the open, which adds the one error line.
    ASSERT_NE(Run(TestPlayer("whole", "waveharvester", file, kS16, 2, 44100, 4096, 1024)).exitStatus, 0);
    // A recorder that does not drain: the area fills (6 MB a second here) and the bridge refuses.
    SetValue("RealDevice", "Real Paced");
    program.draining = false;
    const std::string big = environment.Path("big.raw");
    // 8 channels of 32-bit samples at 192000 Hz are 8 × 4 × 192000 = 6,144,000 bytes a second, and
    // 96000 frames make half a second.
    WriteWholeFile(big, MakeSamples(kS32, 8, 96000));
    ASSERT_EQ(Run(TestPlayer("chunks", "waveharvester", big, kS32, 8, 192000, 19200, 4800)).exitStatus, 0);

    const std::string text = ReadWholeFile(protocol);
    // rfind at position 0 tests that the text still starts with the header.
    ASSERT_EQ(text.rfind("the program's header\r\n", 0), 0u) << "appended, never truncated";
    // The sizes are hexadecimal. In open, r=AC44 is 44100, and buf=1000 and per=400 are aplay's
    // 4096 and 1024. In refusedOpen, 2EE00 is 192000, 4B00 is 19200 and 12C0 is 4800.
    const std::regex open(R"(\d\d\.\d\d\d Drv open: pid=[0-9A-F]+ "aplay" fmt=S16_LE c=2 r=AC44 buf=1000 per=400 )"
                          R"(real="realpaced" \(RealDevice "Real Paced"\) realbuf=1000 realper=400)");
    const std::regex close(R"(\d\d\.\d\d\d Drv close: pid=[0-9A-F]+ "aplay" buffers=[0-9A-F]+ refused=0)");
    const std::regex refusedOpen(R"(\d\d\.\d\d\d Drv open: pid=[0-9A-F]+ "wh_test_player" fmt=S32_LE c=8 r=2EE00 )"
                                 R"(buf=4B00 per=12C0 real="realpaced" \(RealDevice "Real Paced"\) realbuf=4B00 realper=12C0)");
    const std::regex refusedClose(R"(\d\d\.\d\d\d Drv close: pid=[0-9A-F]+ "wh_test_player" buffers=[0-9A-F]+ refused=([0-9A-F]+))");
    const std::regex error(R"(\d\d\.\d\d\d Drv error: pid=[0-9A-F]+ "wh_test_player" open "realbusy" )"
                           R"(\(RealDevice "Real Busy"\): Device or resource busy \(-10\))");
    std::map<std::string, int> counts;
    std::istringstream lines(text.substr(std::strlen("the program's header\r\n")));
    std::string line;
    // Lines end in CR LF. getline leaves the CR, which is dropped, and blank lines are skipped.
    while (std::getline(lines, line)) {
        if (line.empty() || line == "\r")
            continue;
        if (line.back() == '\r')
            line.pop_back();
        // Every line must match one pattern whole. A close of wh_test_player with refused=0
        // matches none and counts as a failure.
        if (std::regex_match(line, open))
            ++counts["open"];
        else if (std::regex_match(line, close))
            ++counts["close"];
        else if (std::regex_match(line, error))
            ++counts["error"];
        else if (std::regex_match(line, refusedOpen))
            ++counts["refusedOpen"];
        else if (std::smatch refused; std::regex_match(line, refused, refusedClose) && std::stoul(refused[1], nullptr, 16) > 0)
            ++counts["refusedClose"];
        else
            ADD_FAILURE() << "not a whole line of the driver: " << line;
    }
    // The two aplay streams each open and close once, the busy play adds only the error line, and
    // the big play closes with a non-zero refused count.
    EXPECT_EQ(counts["open"], 2);
    EXPECT_EQ(counts["close"], 2);
    EXPECT_EQ(counts["error"], 1);
    EXPECT_EQ(counts["refusedOpen"], 1);
    EXPECT_EQ(counts["refusedClose"], 1) << "refusals counted at the end of the stream";
}

// Ten seconds of sound take ten seconds through the virtual device, as straight to the device.
TEST_F(VirtualDeviceWorld, SlowTenSecondsTakeTenSeconds)
{
    // Adds a second paced sink, so the straight run does not share realpaced.raw with the run
    // through the virtual device. This replaces the configuration from SetUp and keeps its
    // devices.
    Configure(Sink("realpaced2", "Real Paced Two"));
    SetValue("RealDevice", "Real Paced");
    const std::string file = environment.Path("ten.raw");
    // 441000 frames at 44100 Hz make ten seconds.
    WriteWholeFile(file, MakeSamples(kS16, 2, 441000));
    auto aplay = [&](const char* device) {
        return std::vector<std::string>{APLAY_PATH, "-q", "-D", device, "-t", "raw", "-f", "S16_LE", "-c", "2",
                                        "-r", "44100", file};
    };
    // Both run at once under a 40 s limit, so each run's seconds is its play time from a common
    // start.
    const std::vector<RunResult> runs = RunAll({aplay("waveharvester"), aplay("realpaced2")}, 40);
    ASSERT_EQ(runs[0].exitStatus, 0) << runs[0].err;
    ASSERT_EQ(runs[1].exitStatus, 0) << runs[1].err;
    EXPECT_NEAR(runs[0].seconds, 10.0, 0.2) << "through the virtual device";
    EXPECT_NEAR(runs[1].seconds, 10.0, 0.2) << "straight to the device";
    // The two runs may also differ from each other by at most 0.2 s.
    EXPECT_NEAR(runs[0].seconds, runs[1].seconds, 0.2);
}
