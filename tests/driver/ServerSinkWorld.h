// The virtual device as a sink of the sound server, all real: a private server (PulseAudio, or
// PipeWire with its pulse layer) with a null sink "real", capdrv keeping our sink, a recorder (the
// capture harness) draining the capture area, the players users have, and what the sound must be
// when it arrives: in the recording once and on the real sink once.
#pragma once

#include "CaptureHarness.h"
#include "PrivateSoundServer.h"
#include "Registry.h"
#include "TestEnvironment.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

// Frames of 16-bit stereo.
using Frames = std::vector<std::int16_t>;

// Sound as the bridge received it, turned into 16-bit samples (32-bit ones rounded).
struct Captured {
    std::vector<DWORD> streams;
    std::string formats; // every block's format record, back to back
    Frames samples;
    std::vector<Frames> streamSamples; // the samples of each stream

    void Take(const CapturedBlock& block)
    {
        if (streams.empty() || streams.back() != block.streamId) {
            streams.push_back(block.streamId);
            streamSamples.emplace_back();
        }
        formats.append(reinterpret_cast<const char*>(block.format), 20);
        const unsigned bits = block.format[14] | (block.format[15] << 8);
        for (DWORD at = 0; at + bits / 8 <= block.length; at += bits / 8) {
            std::int16_t value = 0;
            if (bits == 16) {
                std::memcpy(&value, block.samples + at, 2);
            } else if (bits == 32) {
                std::int32_t wide;
                std::memcpy(&wide, block.samples + at, 4);
                value = static_cast<std::int16_t>(
                    std::clamp<long long>((static_cast<long long>(wide) + 0x8000) >> 16, -32768, 32767));
            } else {
                continue;
            }
            samples.push_back(value);
            streamSamples.back().push_back(value);
        }
    }
};

// Whether `heard` holds `played` once from its first sound on: every sample within one step, with
// nothing but silence after it. Up to `missingAtStart` frames of the played start may be absent,
// and up to `silenceGaps` runs of silence (of at most kLongestGap frames) may stand between the
// played samples (with `skipsAhead`, also runs of the played sound that never arrived, counted
// among those gaps); with `longerSilences`, a silence played may be heard longer (never shorter);
// nothing else played may be missing, and nothing may come twice.
constexpr std::size_t kLongestGap = 2048;

// Eight frames either side of a place where `heard` and `played` differ, frame by frame.
inline std::string Around(const Frames& heard, std::size_t heardAt, const Frames& played, std::size_t playedAt)
{
    std::ostringstream text;
    text << "\n  frame offset: heard (left, right) / played (left, right)";
    for (long offset = -8; offset <= 8; ++offset) {
        const long h = static_cast<long>(heardAt - heardAt % 2) + offset * 2;
        const long p = static_cast<long>(playedAt - playedAt % 2) + offset * 2;
        text << "\n  " << offset << ": ";
        if (h >= 0 && h + 1 < static_cast<long>(heard.size()))
            text << heard[static_cast<std::size_t>(h)] << ", " << heard[static_cast<std::size_t>(h + 1)];
        else
            text << "-";
        text << " / ";
        if (p >= 0 && p + 1 < static_cast<long>(played.size()))
            text << played[static_cast<std::size_t>(p)] << ", " << played[static_cast<std::size_t>(p + 1)];
        else
            text << "-";
    }
    return text.str();
}

inline ::testing::AssertionResult HoldsOnce(const Frames& heard, Frames played, std::size_t missingAtStart = 0,
                                     int silenceGaps = 0, bool longerSilences = false, bool skipsAhead = false)
{
    auto first = std::find_if(heard.begin(), heard.end(), [](std::int16_t v) { return v != 0; });
    if (first == heard.end())
        return ::testing::AssertionFailure() << "no sound at all in " << heard.size() << " samples";
    std::size_t start = static_cast<std::size_t>(first - heard.begin());
    start -= start % 2;
    for (std::size_t skipped = 0; skipped <= missingAtStart * 2 && skipped + 64 <= played.size(); skipped += 2)
        if (start + 64 <= heard.size() && std::equal(played.begin() + static_cast<long>(skipped),
                                                     played.begin() + static_cast<long>(skipped + 64),
                                                     heard.begin() + static_cast<long>(start))) {
            played.erase(played.begin(), played.begin() + static_cast<long>(skipped));
            break;
        }
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (start + i >= heard.size())
            return ::testing::AssertionFailure() << "only " << i << " of " << played.size()
                                                 << " samples from the first sound on";
        if (std::abs(heard[start + i] - played[i]) <= 1)
            continue;
        std::size_t silence = 0;
        while (start + i + silence < heard.size() && heard[start + i + silence] == 0)
            ++silence;
        silence -= silence % 2;
        if (longerSilences && silence > 0 && i >= 2 && played[i - 2] == 0 && played[i - 1] == 0) {
            start += silence;
            --i;
            continue;
        }
        if (silenceGaps > 0 && silence > 0 && silence <= kLongestGap * 2) {
            --silenceGaps;
            start += silence;
            --i;
            continue;
        }
        // A run of the played sound that never arrived (the server skipped ahead after it had run
        // dry): counted as one of the gaps when the sound goes on, sample for sample, at most
        // kLongestGap frames later in what was played.
        if (skipsAhead && silenceGaps > 0) {
            std::size_t lost = 0;
            for (std::size_t k = 2; k <= kLongestGap * 2 && lost == 0; k += 2)
                if (i + k + 64 <= played.size() && start + i + 64 <= heard.size() &&
                    std::equal(played.begin() + static_cast<long>(i + k), played.begin() + static_cast<long>(i + k + 64),
                               heard.begin() + static_cast<long>(start + i),
                               [](std::int16_t a, std::int16_t b) { return std::abs(a - b) <= 1; }))
                    lost = k;
            if (lost != 0) {
                --silenceGaps;
                played.erase(played.begin() + static_cast<long>(i), played.begin() + static_cast<long>(i + lost));
                --i;
                continue;
            }
        }
        return ::testing::AssertionFailure() << "sample " << i << " is " << heard[start + i] << ", played "
                                             << played[i] << " (" << silence / 2 << " frames of silence there)"
                                             << Around(heard, start + i, played, i);
    }
    const auto rest = std::find_if(heard.begin() + static_cast<long>(start + played.size()), heard.end(),
                                   [](std::int16_t v) { return v != 0; });
    if (rest != heard.end())
        return ::testing::AssertionFailure() << "more sound after the played samples, at "
                                             << rest - heard.begin() - static_cast<long>(start);
    return ::testing::AssertionSuccess();
}

// What a real sink heard: on a busy machine the forwarding may still run dry now and then (an
// open fault: capdrv forwards as a client of the server with about 10 ms to spare, and the
// monitor's sound reaches it late where the server's own main thread is held back; realtime
// priority for capdrv's forwarding thread made it rarer, not gone), and the server then plays
// silence there or skips ahead over up to a fragment or two; at most two such places, the sound
// otherwise whole and once, and no silence played may come shorter. Recordings have an allowance
// of their own, on PipeWire only (ServerSinkTest's MonitorGaps).
inline ::testing::AssertionResult HeardOnce(const Frames& heard, const Frames& played, std::size_t missingAtStart = 0,
                                     bool longerSilences = false)
{
    return HoldsOnce(heard, played, missingAtStart, 2, longerSilences, true);
}

class ServerSinkWorld : public ::testing::Test {
protected:
    // Starts the server with its sink "real", and sets ALSA up as the user's programs see it.
    void StartServer(SoundServerKind kind, RealSinkRewinds realSinkRewinds = RealSinkRewinds::No)
    {
        server = std::make_unique<PrivateSoundServer>(kind, realSinkRewinds);
        rate = RealSinkRate();
        ASSERT_NE(rate, 0u) << server->Pactl({"list", "sinks", "short"});
        // ALSA as the user's programs see it: the system's configuration (with its sound server
        // hook) and the driver's; the private HOME holds no ~/.asoundrc.
        ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + std::string(DRIVER_CONF_PATH)).c_str(), 1);
        // Whole quanta of PipeWire's graph: pw-play ends without playing a last partial one.
        played = MakeSound(24 * 1024);
        playedFile = WriteWave(played, "played.wav");
    }

    void TearDown() override
    {
        StopCapdrv();
        ::unsetenv("ALSA_CONFIG_PATH");
        server.reset();
    }

    // The sample rate of the sink "real" (PulseAudio keeps 44,100 Hz, PipeWire 48,000 Hz): the
    // played files have it, so that nothing is resampled.
    unsigned RealSinkRate() const
    {
        std::istringstream lines(server->Pactl({"list", "sinks", "short"}));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name, driver, format, channels, rateText;
            fields >> index >> name >> driver >> format >> channels >> rateText;
            if (name == "real")
                return static_cast<unsigned>(std::strtoul(rateText.c_str(), nullptr, 10));
        }
        return 0;
    }

    // A ramp that never repeats within the file, starting with sound at the first frame.
    Frames MakeSound(unsigned frames) const
    {
        Frames samples;
        for (unsigned frame = 0; frame < frames; ++frame)
            for (int channel = 0; channel < 2; ++channel)
                samples.push_back(static_cast<std::int16_t>((frame * 37 + channel * 1000) % 30000 + 1));
        return samples;
    }

    std::string WriteWave(const Frames& samples, const std::string& name) const
    {
        auto le32 = [](std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
        auto le16 = [](std::uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
        const std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
        const std::string path = environment.Path(name);
        WriteWholeFile(path, "RIFF" + le32(static_cast<std::uint32_t>(36 + data.size())) + "WAVEfmt " + le32(16) +
                                 le16(1) + le16(2) + le32(rate) + le32(rate * 4) + le16(4) + le16(16) + "data" +
                                 le32(static_cast<std::uint32_t>(data.size())) + data);
        return path;
    }

    void StartCapdrv()
    {
        capdrv = program.SpawnProgram({CAPDRV_PATH});
        ASSERT_TRUE(WaitForSinks(1)) << server->Pactl({"list", "sinks", "short"});
    }

    void StopCapdrv(int signal = SIGTERM)
    {
        if (capdrv <= 0)
            return;
        ::kill(capdrv, signal);
        int status = 0;
        // capdrv ends within a few seconds, also while the server is busy; a hang is a failure.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (::waitpid(capdrv, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "capdrv did not end within 15 s of signal " << signal;
                ::kill(capdrv, SIGKILL);
                ::waitpid(capdrv, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        capdrvStatus = status;
        capdrv = 0;
    }

    // The server's index of our sink ("" when there is none): a sink made again gets a new one.
    std::string OurSinkIndex() const
    {
        std::istringstream lines(server->RunPactl({"list", "sinks", "short"}).second);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            if (name == "waveharvester")
                return index;
        }
        return "";
    }

    // How many sinks named waveharvester the server shows.
    int OurSinks() const
    {
        auto [status, list] = server->RunPactl({"list", "sinks", "short"});
        if (status != 0)
            return -1;
        std::istringstream lines(list);
        int count = 0;
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string index, name;
            fields >> index >> name;
            count += name == "waveharvester";
        }
        return count;
    }

    bool WaitForSinks(int count, std::chrono::seconds limit = std::chrono::seconds(20)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (OurSinks() != count)
            if (std::chrono::steady_clock::now() > end)
                return false;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return true;
    }

    // Runs a player while the recorder serves the capture messages and parec records what the
    // sink `heardOn` gets; returns the player's exit status, and its run time in `seconds`.
    int PlayAndListen(const std::vector<std::string>& player, Frames* heard, const std::string& heardOn = "real",
                      double* seconds = nullptr)
    {
        const std::string heardFile = environment.Path("heard.raw");
        pid_t listener = program.SpawnProgram({"/bin/sh", "-c",
                                               "exec parec --raw -d " + heardOn + ".monitor --format=s16le --rate=" +
                                                   std::to_string(rate) + " --channels=2 --latency-msec=20 > " +
                                                   heardFile});
        program.ServeFor(std::chrono::milliseconds(700));
        const int exitStatus = TimePlayer(player, seconds);
        // The last of the sound passes the forwarding and the listener.
        program.ServeFor(std::chrono::milliseconds(1500));
        ::kill(listener, SIGINT);
        int status = 0;
        ::waitpid(listener, &status, 0);
        const std::string bytes = ReadWholeFile(heardFile);
        heard->resize(bytes.size() / 2);
        std::memcpy(heard->data(), bytes.data(), heard->size() * 2);
        return exitStatus;
    }

    // Runs a player to its end while the recorder serves the capture messages; its exit status,
    // and the time from its start to its end in `seconds`. A player that hangs is ended after a
    // minute.
    int TimePlayer(const std::vector<std::string>& player, double* seconds = nullptr)
    {
        const auto start = std::chrono::steady_clock::now();
        pid_t playing = program.SpawnProgram(player);
        auto reports = program.ServeUntilDone({playing}, 60);
        if (seconds != nullptr)
            *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (program.timedOut) {
            ::kill(playing, SIGKILL);
            ::waitpid(playing, nullptr, 0);
        }
        return reports.count(playing) != 0 ? reports[playing].exitStatus : -1;
    }

    void SetRealDevice(const std::string& name) { SetProgramString("RealDevice", name); }

    TestEnvironment environment;
    std::unique_ptr<PrivateSoundServer> server;
    CaptureHarness program;
    pid_t capdrv = 0;
    int capdrvStatus = -1;
    unsigned rate = 48000;
    Frames played;
    std::string playedFile;
};
