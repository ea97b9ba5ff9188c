// The virtual device as a sound server's sink, for PulseAudio and for PipeWire in one run, each
// in a private server with a null "real" sink:
//  - capdrv's processor time per second of sound while it forwards and captures 48 kHz stereo
//    (paplay into our sink, a recorder draining the capture area), goal under 0.5 % of a core;
//  - the delay our sink adds to what the user hears: short clicks played straight into the real
//    sink and into ours, one after the other, recorded from the real sink's monitor; the extra
//    distance between them, beyond the time between their starts, is the added delay (median of
//    several pairs), goal under 50 ms;
//  - the same job done with the server's own tools, as a user would without this program: a null
//    sink forwarded to the real sink by the server's loopback (module-loopback on PulseAudio,
//    pw-loopback on PipeWire) and recorded from its monitor (parecord, pw-record). Both jobs count
//    what they add: capdrv plus the recorder draining the capture area into a file against the
//    loopback and the recorder, each with the server's extra time over the same server while the
//    same sound plays into a plain null sink.
#include "CaptureHarness.h"
#include "PrivateSoundServer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr unsigned kRate = 48000;
constexpr int kSoundSeconds = 10;
constexpr int kClickPairs = 7;

double Now()
{
    timespec at;
    ::clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec + at.tv_nsec / 1e9;
}

// Nanoseconds the process's threads have run on a processor (the scheduler's own counts; the
// process's own file counts its first thread only).
unsigned long long RunNanoseconds(pid_t pid);

unsigned long long RunNanoseconds(const std::vector<pid_t>& pids)
{
    unsigned long long total = 0;
    for (pid_t pid : pids)
        total += RunNanoseconds(pid);
    return total;
}

unsigned long long RunNanoseconds(pid_t pid)
{
    unsigned long long total = 0;
    std::error_code ignored;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        in >> ns;
        total += ns;
    }
    return total;
}

void WriteWave(const std::string& path, const std::vector<std::int16_t>& samples)
{
    std::ofstream out(path, std::ios::binary);
    auto le32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = static_cast<std::uint32_t>(samples.size() * 2);
    out.write("RIFF", 4);
    le32(36 + bytes);
    out.write("WAVEfmt ", 8);
    le32(16);
    le16(1);
    le16(2);
    le32(kRate);
    le32(kRate * 4);
    le16(4);
    le16(16);
    out.write("data", 4);
    le32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

std::vector<std::int16_t> Tone(double seconds, double silenceAfter)
{
    std::vector<std::int16_t> samples;
    const auto frames = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<std::int16_t>(std::lround(12000 * std::sin(frame * 2 * M_PI * 440 / kRate)));
        // Never zero, so that the sound's first frame is where it starts.
        samples.push_back(value == 0 ? 1 : value);
        samples.push_back(value == 0 ? 1 : value);
    }
    samples.resize(samples.size() + static_cast<std::size_t>(silenceAfter * kRate) * 2, 0);
    return samples;
}

int Run(ProcessLauncher& launcher, const std::vector<std::string>& command, CaptureHarness* serving = nullptr)
{
    pid_t child = launcher.SpawnProgram(command);
    if (serving != nullptr)
        return serving->ServeUntilDone({child}, 120)[child].exitStatus;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitForOurSink(const PrivateSoundServer& server)
{
    for (int i = 0; i < 200; ++i) {
        if (server.RunPactl({"list", "sinks", "short"}).second.find("waveharvester") != std::string::npos)
            return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// Frame indexes where sound starts after at least 100 ms of silence.
std::vector<std::size_t> Onsets(const std::string& raw)
{
    std::vector<std::size_t> onsets;
    const std::size_t frames = raw.size() / 4;
    std::size_t quiet = kRate; // the recording starts in silence
    for (std::size_t frame = 0; frame < frames; ++frame) {
        std::int16_t left;
        std::memcpy(&left, raw.data() + frame * 4, 2);
        if (left == 0) {
            ++quiet;
            continue;
        }
        if (quiet >= kRate / 10)
            onsets.push_back(frame);
        quiet = 0;
    }
    return onsets;
}

// Processor time per second of sound, in % of one core, of the parts of one forward-and-record
// job: the forwarder (capdrv, or the loopback), the recorder, and what the server spent beyond
// playing the sound into a plain null sink (before that is subtracted: the server's whole time).
struct JobCost {
    double forwarder;
    double recorder;
    double server;
};

std::uintmax_t FileSize(const std::string& path)
{
    std::error_code ignored;
    const std::uintmax_t size = fs::file_size(path, ignored);
    return ignored ? 0 : size;
}

// The server's share while the sound plays into a plain null sink; then the peers' job on the
// same sound: a null sink forwarded to the real sink by the server's loopback and recorded from
// its monitor. Prints the comparison with `ours` (capdrv and our recorder on the same sound).
bool MeasurePeers(PrivateSoundServer& server, const fs::path& folder, const std::string& sound, JobCost ours)
{
    const char* name = SoundServerName(server.Kind());
    ProcessLauncher launcher;
    server.LoadNullSink("peer", "Peer");
    std::this_thread::sleep_for(500ms);
    auto serverShare = [&](const std::vector<pid_t>& alsoCounted, JobCost* cost) {
        const unsigned long long serverBefore = RunNanoseconds(server.Processes());
        std::vector<unsigned long long> before;
        for (pid_t pid : alsoCounted)
            before.push_back(RunNanoseconds(pid));
        const double started = Now();
        const int status = Run(launcher, {PAPLAY_PATH, "-d", "peer", sound});
        const double seconds = Now() - started;
        cost->server = (RunNanoseconds(server.Processes()) - serverBefore) / 1e9 / seconds * 100;
        double* parts[] = {&cost->forwarder, &cost->recorder};
        for (std::size_t i = 0; i < alsoCounted.size(); ++i)
            *parts[i] = (RunNanoseconds(alsoCounted[i]) - before[i]) / 1e9 / seconds * 100;
        return status == 0;
    };
    // A recorder ends on SIGINT, closing its file; one that does not within seconds is killed.
    auto stop = [](pid_t pid) {
        if (pid <= 0)
            return;
        ::kill(pid, SIGINT);
        for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(50ms);
        if (::kill(pid, SIGKILL) == 0)
            ::waitpid(pid, nullptr, 0);
    };

    JobCost idle{0, 0, 0};
    if (!serverShare({}, &idle)) {
        std::fprintf(stderr, "%s: paplay into a null sink failed\n", name);
        return false;
    }

    const std::string recording = (folder / "peer.wav").string();
    pid_t loopback = 0, recorder = 0;
    std::string module;
    if (server.Kind() == SoundServerKind::PulseAudio) {
        module = server.Pactl({"load-module", "module-loopback", "source=peer.monitor", "sink=real"});
        recorder = launcher.SpawnProgram({"/bin/sh", "-c", "exec parecord -d peer.monitor '" + recording + "'"});
    } else {
        loopback = launcher.SpawnProgram({"/bin/sh", "-c",
                                          "exec pw-loopback -C peer --capture-props=stream.capture.sink=true -P real"});
        recorder = launcher.SpawnProgram(
            {"/bin/sh", "-c", "exec pw-record --target peer -P '{ stream.capture.sink=true }' '" + recording + "'"});
    }
    // Both connected and running before the sound starts.
    std::this_thread::sleep_for(1500ms);
    JobCost peers{0, 0, 0};
    std::vector<pid_t> counted;
    if (loopback > 0)
        counted.push_back(loopback);
    counted.push_back(recorder);
    const bool played = serverShare(counted, &peers);
    if (loopback <= 0) {
        // module-loopback runs inside the server: its share is the server's.
        peers.recorder = peers.forwarder;
        peers.forwarder = 0;
    }
    std::this_thread::sleep_for(500ms);
    stop(recorder);
    stop(loopback);
    if (!module.empty())
        server.Pactl({"unload-module", module.substr(0, module.find_first_of(" \n"))});
    const std::uintmax_t peerBytes = FileSize(recording);
    // The recorders write 16-bit stereo at 48 kHz (capdrv may hand over wider samples).
    const std::uintmax_t expected = static_cast<std::uintmax_t>(kSoundSeconds) * kRate * 4;
    if (!played || peerBytes < expected * 9 / 10) {
        std::fprintf(stderr, "%s: the peers recorded %ju bytes of %ju played\n", name, peerBytes, expected);
        return false;
    }

    ours.server -= idle.server;
    peers.server -= idle.server;
    const double ourTotal = ours.forwarder + ours.recorder + ours.server;
    const double peerTotal = peers.forwarder + peers.recorder + peers.server;
    const char* peerName = server.Kind() == SoundServerKind::PulseAudio ? "module_loopback_and_parecord"
                                                                         : "pw_loopback_and_pw_record";
    std::printf("forward_and_record_cpu_per_second_of_sound_%s: %.3f %% of one core (reference "
                "%s_cpu_per_second_of_sound: %.3f %% of one core, ratio %.2f)\n",
                name, ourTotal, peerName, peerTotal, peerTotal > 0 ? ourTotal / peerTotal : 0.0);
    std::printf("forward_and_record_capdrv_%s: %.3f %% of one core (reference %s_loopback: %.3f %% of one core)\n",
                name, ours.forwarder, peerName, peers.forwarder);
    std::printf("forward_and_record_recorder_%s: %.3f %% of one core (reference %s_recorder: %.3f %% of one core)\n",
                name, ours.recorder, peerName, peers.recorder);
    std::printf("forward_and_record_server_extra_%s: %.3f %% of one core (reference %s_server_extra: %.3f %% of one "
                "core; the server itself while the sound plays into a null sink: %.3f %%)\n",
                name, ours.server, peerName, peers.server, idle.server);
    return true;
}

bool Measure(SoundServerKind kind, const fs::path& folder)
{
    const char* name = SoundServerName(kind);
    PrivateSoundServer server(kind);
    fs::create_directories(folder / name);
    ::setenv("WAVEHARVESTER_RUNTIME_DIR", (folder / name / "runtime").c_str(), 1);
    ::setenv("WAVEHARVESTER_OBJECT_SCOPE", ("bench" + std::to_string(::getpid()) + name).c_str(), 1);
    ::setenv("WAVEHARVESTER_REGISTRY", (folder / name / "registry.reg").c_str(), 1);
    CaptureHarness recorder;
    if (!recorder.Ready()) {
        std::fprintf(stderr, "cannot open the capture objects\n");
        return false;
    }
    pid_t capdrv = recorder.SpawnProgram({CAPDRV_PATH});
    // capdrv ends with the measurement, whichever way it ends.
    struct EndsWithScope {
        pid_t pid;
        ~EndsWithScope()
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } capdrvEnds{capdrv};
    if (!WaitForOurSink(server)) {
        std::fprintf(stderr, "%s: capdrv made no sink\n", name);
        return false;
    }
    std::this_thread::sleep_for(500ms);

    // Processor time while forwarding and capturing.
    const std::string sound = (folder / name / "sound.wav").string();
    WriteWave(sound, Tone(kSoundSeconds, 0));
    // The recorder appends every block to a file, as the program's recording engine does.
    const std::string recording = (folder / name / "ours.raw").string();
    const int recordingFile = ::open(recording.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    unsigned long long capturedBytes = 0;
    recorder.onBlock = [&](const CapturedBlock& block) {
        capturedBytes += block.length;
        if (::write(recordingFile, block.samples, block.length) != static_cast<ssize_t>(block.length))
            std::fprintf(stderr, "cannot write the recording\n");
    };
    if (!recorder.StartRecording()) {
        std::fprintf(stderr, "cannot record\n");
        return false;
    }
    const unsigned long long before = RunNanoseconds(capdrv);
    const unsigned long long serverBefore = RunNanoseconds(server.Processes());
    const unsigned long long selfBefore = RunNanoseconds(::getpid());
    const double started = Now();
    if (Run(recorder, {PAPLAY_PATH, "-d", "waveharvester", sound}, &recorder) != 0) {
        std::fprintf(stderr, "%s: paplay failed\n", name);
        return false;
    }
    const double seconds = Now() - started;
    const unsigned long long used = RunNanoseconds(capdrv) - before;
    const unsigned long long serverUsed = RunNanoseconds(server.Processes()) - serverBefore;
    const unsigned long long recorderUsed = RunNanoseconds(::getpid()) - selfBefore;
    recorder.ServeFor(500ms);
    CaptureReader(recorder.area, recorder.lock).StopRecording(recorder.peakAreaUse);
    ::close(recordingFile);
    const double percent = used / 1e9 / seconds * 100;
    std::printf("capdrv_cpu_per_second_of_sound_%s: %.3f %% of one core (%.1f ms over %.1f s of 48 kHz stereo, "
                "%.1f MB captured; goal < 0.5 %%)\n",
                name, percent, used / 1e6, seconds, capturedBytes / 1e6);
    const JobCost ours{used / 1e9 / seconds * 100, recorderUsed / 1e9 / seconds * 100,
                       serverUsed / 1e9 / seconds * 100};
    const bool peersMeasured = MeasurePeers(server, folder / name, sound, ours);

    // Added delay: clicks straight into the real sink and into ours, heard on the real sink.
    const std::string click = (folder / name / "click.wav").string();
    WriteWave(click, Tone(0.05, 0.15));
    const std::string heardFile = (folder / name / "heard.raw").string();
    pid_t listener = recorder.SpawnProgram({"/bin/sh", "-c",
                                            "exec parec --raw -d real.monitor --format=s16le --rate=48000 "
                                            "--channels=2 --latency-msec=10 > '" +
                                                heardFile + "'"});
    recorder.ServeFor(1000ms);
    std::vector<double> starts;
    for (int pair = 0; pair < kClickPairs; ++pair) {
        for (const char* sink : {"real", "waveharvester"}) {
            starts.push_back(Now());
            Run(recorder, {PAPLAY_PATH, "-d", sink, click}, &recorder);
            recorder.ServeFor(400ms);
        }
    }
    recorder.ServeFor(800ms);
    ::kill(listener, SIGINT);
    ::waitpid(listener, nullptr, 0);
    std::ifstream in(heardFile, std::ios::binary);
    const std::string heard((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::size_t> onsets = Onsets(heard);
    if (onsets.size() != starts.size()) {
        std::fprintf(stderr, "%s: heard %zu clicks of %zu played\n", name, onsets.size(), starts.size());
        return false;
    }
    std::vector<double> added;
    for (std::size_t i = 0; i + 1 < onsets.size(); i += 2) {
        const double heardApart = (onsets[i + 1] - onsets[i]) / static_cast<double>(kRate);
        added.push_back((heardApart - (starts[i + 1] - starts[i])) * 1000);
    }
    std::sort(added.begin(), added.end());
    std::printf("server_sink_added_delay_%s: %.1f ms median of %zu pairs (least %.1f, most %.1f; goal < 50 ms)\n",
                name, added[added.size() / 2], added.size(), added.front(), added.back());

    return peersMeasured;
}

} // namespace

int main()
{
    const fs::path folder = fs::temp_directory_path() / ("wh-bench-server-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    bool ok = true;
    for (SoundServerKind kind : {SoundServerKind::PulseAudio, SoundServerKind::PipeWire}) {
        try {
            ok = Measure(kind, folder) && ok;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s: %s\n", SoundServerName(kind), error.what());
            ok = false;
        }
    }
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
