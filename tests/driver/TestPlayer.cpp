// Small players for the driver's tests, each playing a raw file the way some programs do:
//   wh_test_player MODE DEVICE FILE FORMAT CHANNELS RATE [BUFFER PERIOD]
// MODE: whole (one blocking writei of the whole file), onebuffer (exactly one buffer per
// writei), chunks (a period per writei, noting snd_pcm_delay against the wall clock), mmap,
// poll (non-blocking writes with poll), pause (pauses half-way for 300 ms), rewind (writes a
// buffer ending in two periods of garbage, rewinds them and writes the file on from there),
// twice (see main).
// Prints key=value lines; exits 0 when everything was played, 1 with a message otherwise.
#include <alsa/asoundlib.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Seconds elapsed since start on the monotonic clock, with fractions.
double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints the failing step and ALSA's text for the negative error code as an error= line, then
// returns 1. Callers pass that 1 up as the process's exit status.
int Fail(const char* what, int error)
{
    std::printf("error=%s: %s\n", what, snd_strerror(error));
    return 1;
}

// One open playback stream and the whole file in memory. frames counts whole frames in data.
// buffer and period hold the requested sizes until Play overwrites them with what the device
// granted.
struct Player {
    snd_pcm_t* pcm = nullptr;
    std::vector<char> data;
    unsigned frameBytes = 0;
    unsigned rate = 0;
    snd_pcm_uframes_t frames = 0, buffer = 0, period = 0;

    // Maps a frame index to a byte address: frame 10 of 16-bit stereo (4 bytes a frame) starts 40
    // bytes in.
    const char* At(snd_pcm_uframes_t frame) const { return data.data() + frame * frameBytes; }

    // Blocking writes of `chunk` frames from `from` to `to`, retrying after an underrun.
    int Write(snd_pcm_uframes_t from, snd_pcm_uframes_t to, snd_pcm_uframes_t chunk)
    {
        // writei may take fewer frames than asked, so from advances by what it returned and the
        // loop asks again for the rest.
        while (from < to) {
            snd_pcm_sframes_t done = snd_pcm_writei(pcm, At(from), std::min(chunk, to - from));
            // -EPIPE is an underrun and -ESTRPIPE a suspend. After a silent recover the same
            // frames are written again, and each occurrence prints xrun=1. Any other negative
            // result ends the play.
            if (done == -EPIPE || done == -ESTRPIPE) {
                std::printf("xrun=1\n");
                snd_pcm_recover(pcm, static_cast<int>(done), 1);
                continue;
            }
            if (done < 0)
                return Fail("writei", static_cast<int>(done));
            from += static_cast<snd_pcm_uframes_t>(done);
        }
        return 0;
    }
};

// Copies the file into the mapped ring buffer until every frame is committed. A failed begin or
// commit ends the play; errors from avail_update are recovered and the loop tries again.
int PlayMmap(Player& player)
{
    snd_pcm_uframes_t done = 0;
    while (done < player.frames) {
        snd_pcm_sframes_t avail = snd_pcm_avail_update(player.pcm);
        if (avail < 0) {
            snd_pcm_recover(player.pcm, static_cast<int>(avail), 1);
            continue;
        }
        // Waits while less than a period is free, unless the whole rest already fits. With period
        // 1024 and 500 frames free, it waits if 3000 are left but writes at once if 300 are left.
        if (static_cast<snd_pcm_uframes_t>(avail) < player.period && player.frames - done > static_cast<snd_pcm_uframes_t>(avail)) {
            // A prepared stream consumes nothing, so waiting for room on it would not end; it is
            // started first.
            if (snd_pcm_state(player.pcm) == SND_PCM_STATE_PREPARED)
                snd_pcm_start(player.pcm);
            snd_pcm_wait(player.pcm, 1000);
            continue;
        }
        const snd_pcm_channel_area_t* areas = nullptr;
        snd_pcm_uframes_t offset = 0;
        // mmap_begin may lower count further, for example where the free space wraps at the
        // buffer's end. Only the committed frames are counted as done.
        snd_pcm_uframes_t count = std::min<snd_pcm_uframes_t>(player.frames - done, static_cast<snd_pcm_uframes_t>(avail));
        if (int error = snd_pcm_mmap_begin(player.pcm, &areas, &offset, &count); error < 0)
            return Fail("mmap_begin", error);
        // first and step are in bits, and with interleaved access area 0 addresses whole frames.
        // For 16-bit stereo (step 32), offset 100 lies 400 bytes in, and one memcpy copies all
        // channels.
        char* target = static_cast<char*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
        std::memcpy(target, player.At(done), count * player.frameBytes);
        snd_pcm_sframes_t committed = snd_pcm_mmap_commit(player.pcm, offset, count);
        if (committed < 0)
            return Fail("mmap_commit", static_cast<int>(committed));
        done += static_cast<snd_pcm_uframes_t>(committed);
    }
    return 0;
}

// Makes non-blocking writes of up to two periods each, noting the longest write call and how often
// the device answered -EAGAIN. On -EAGAIN it polls the stream's descriptors, waking at least every
// second, until ALSA's revents report room or an error.
int PlayPoll(Player& player)
{
    snd_pcm_nonblock(player.pcm, 1);
    const int count = snd_pcm_poll_descriptors_count(player.pcm);
    std::vector<pollfd> descriptors(static_cast<std::size_t>(count));
    snd_pcm_poll_descriptors(player.pcm, descriptors.data(), static_cast<unsigned>(count));
    double longestWrite = 0;
    int again = 0;
    snd_pcm_uframes_t done = 0;
    while (done < player.frames) {
        const Clock::time_point before = Clock::now();
        snd_pcm_sframes_t written = snd_pcm_writei(player.pcm, player.At(done), std::min(player.period * 2, player.frames - done));
        longestWrite = std::max(longestWrite, Since(before));
        if (written == -EAGAIN) {
            ++again;
            unsigned short revents = 0;
            do {
                ::poll(descriptors.data(), descriptors.size(), 1000);
                snd_pcm_poll_descriptors_revents(player.pcm, descriptors.data(), descriptors.size(), &revents);
            } while (!(revents & (POLLOUT | POLLERR)));
            continue;
        }
        if (written < 0) {
            // Other errors, such as an underrun, are recovered; only one that recovery cannot
            // handle ends the play.
            if (snd_pcm_recover(player.pcm, static_cast<int>(written), 1) < 0)
                return Fail("writei", static_cast<int>(written));
            std::printf("xrun=1\n");
            continue;
        }
        // Started after a write, since a prepared stream plays nothing.
        if (snd_pcm_state(player.pcm) == SND_PCM_STATE_PREPARED)
            snd_pcm_start(player.pcm);
        done += static_cast<snd_pcm_uframes_t>(written);
    }
    std::printf("eagain=%d\nlongest_write=%.4f\n", again, longestWrite);
    // A non-blocking drain says -EAGAIN until the device has played everything.
    int error = snd_pcm_drain(player.pcm);
    // The first drain result is printed as it came; the tests expect -11, which is -EAGAIN.
    std::printf("nonblocking_drain=%d\n", error);
    // Loops only while drain said -EAGAIN and the stream is still draining, waking at least every
    // 100 ms.
    while (error == -EAGAIN && snd_pcm_state(player.pcm) == SND_PCM_STATE_DRAINING) {
        ::poll(descriptors.data(), descriptors.size(), 100);
        unsigned short revents = 0;
        snd_pcm_poll_descriptors_revents(player.pcm, descriptors.data(), descriptors.size(), &revents);
        snd_pcm_avail(player.pcm); // brings the state up to date, as a poller does
    }
    // Back to blocking mode before Play runs its own drain.
    snd_pcm_nonblock(player.pcm, 0);
    return 0;
}

// Writes the first half a period at a time, then pauses and reads the delay at once and again
// after 300 ms. It prints both delays with the state, then resumes and writes the second half. For
// a 44100-frame file the pause falls after frame 22050.
int PlayPausing(Player& player)
{
    const snd_pcm_uframes_t half = player.frames / 2;
    if (int error = player.Write(0, half, player.period))
        return error;
    snd_pcm_sframes_t before = 0, during = 0;
    if (int error = snd_pcm_pause(player.pcm, 1); error < 0)
        return Fail("pause", error);
    snd_pcm_delay(player.pcm, &before);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    snd_pcm_delay(player.pcm, &during);
    std::printf("paused_state=%d\ndelay_paused_start=%ld\ndelay_paused_end=%ld\n", snd_pcm_state(player.pcm),
                static_cast<long>(before), static_cast<long>(during));
    if (int error = snd_pcm_pause(player.pcm, 0); error < 0)
        return Fail("resume", error);
    return player.Write(half, player.frames, player.period);
}

int PlayRewinding(Player& player)
{
    // Fills the buffer exactly: buffer 16384 and period 2048 give 12288 file frames plus 4096
    // frames of 0x55 bytes. This needs a buffer longer than two periods.
    const snd_pcm_uframes_t kept = player.buffer - 2 * player.period;
    if (int error = player.Write(0, kept, player.period))
        return error;
    const std::vector<char> garbage(2 * player.period * player.frameBytes, 0x55);
    if (snd_pcm_sframes_t done = snd_pcm_writei(player.pcm, garbage.data(), 2 * player.period); done < 0)
        return Fail("writei", static_cast<int>(done));
    // ALSA may rewind fewer frames than asked; the count it took back is printed for the test.
    const snd_pcm_sframes_t rewound = snd_pcm_rewind(player.pcm, 2 * player.period);
    std::printf("rewound=%ld\n", static_cast<long>(rewound));
    if (rewound < 0)
        return Fail("rewind", static_cast<int>(rewound));
    // Resumes the file where the device will play next. A full rewind of 4096 restarts at frame
    // 12288, overwriting all the garbage. A rewind of 1000 would restart at 15384, leaving 3096
    // garbage frames in place of file frames.
    return player.Write(kept + 2 * player.period - static_cast<snd_pcm_uframes_t>(rewound), player.frames,
                        player.period);
}

} // namespace

// Declared ahead of main, which calls it.
int Play(int argc, char** argv);

// Mode "twice": plays the file as "whole" does, runs the shell command in WH_BETWEEN_PLAYS, and
// plays it again in the same process, as a long-running player that opens the device anew.
int main(int argc, char** argv)
{
    // Every mode but twice, and any call with too few arguments, goes straight to Play, which
    // prints the usage for the latter.
    if (argc < 7 || std::strcmp(argv[1], "twice") != 0)
        return Play(argc, argv);
    // argv[1] is pointed at a writable "whole", so both calls of Play play the file the way whole
    // does.
    char whole[] = "whole";
    argv[1] = whole;
    int status = Play(argc, argv);
    if (status != 0)
        return status;
    const char* between = std::getenv("WH_BETWEEN_PLAYS");
    // An unset WH_BETWEEN_PLAYS runs nothing. A command with non-zero status ends the process with
    // 1 before the second play.
    if (between != nullptr && std::system(between) != 0) {
        std::printf("error=the command between the plays failed\n");
        return 1;
    }
    // The second Play opens the device anew with a fresh Player, in the same process.
    return Play(argc, argv);
}

int Play(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s MODE DEVICE FILE FORMAT CHANNELS RATE [BUFFER PERIOD]\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    Player player;
    std::ifstream in(argv[3], std::ios::binary);
    // The whole file is read at once; a file that cannot be read leaves data empty and frames
    // zero.
    player.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const snd_pcm_format_t format = snd_pcm_format_value(argv[4]);
    const unsigned channels = static_cast<unsigned>(std::atoi(argv[5]));
    player.rate = static_cast<unsigned>(std::atoi(argv[6]));
    // Physical width counts padding bits, so S24_3LE stereo is 24 × 2 / 8 = 6 bytes a frame and
    // S16_LE stereo is 4.
    player.frameBytes = static_cast<unsigned>(snd_pcm_format_physical_width(format)) * channels / 8;
    // A trailing partial frame is ignored.
    player.frames = player.data.size() / player.frameBytes;
    // Without sizes given, the buffer is a quarter second and the period a quarter of that: at
    // 44100 Hz, 11025 and 2756 frames.
    player.buffer = argc > 7 ? std::strtoul(argv[7], nullptr, 10) : player.rate / 4;
    player.period = argc > 8 ? std::strtoul(argv[8], nullptr, 10) : player.buffer / 4;

    int error = snd_pcm_open(&player.pcm, argv[2], SND_PCM_STREAM_PLAYBACK, 0);
    if (error < 0)
        return Fail("open", error);
    snd_pcm_hw_params_t* params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    // set_rate_near may change this copy; player.rate keeps the requested rate for the time sums
    // printed later.
    unsigned rate = player.rate;
    // The chain stops at the first failing call, leaving its code in error for Fail.
    if ((error = snd_pcm_hw_params_any(player.pcm, params)) < 0 ||
        (error = snd_pcm_hw_params_set_access(player.pcm, params,
                                              mode == "mmap" ? SND_PCM_ACCESS_MMAP_INTERLEAVED
                                                             : SND_PCM_ACCESS_RW_INTERLEAVED)) < 0 ||
        (error = snd_pcm_hw_params_set_format(player.pcm, params, format)) < 0 ||
        (error = snd_pcm_hw_params_set_channels(player.pcm, params, channels)) < 0 ||
        (error = snd_pcm_hw_params_set_rate_near(player.pcm, params, &rate, nullptr)) < 0 ||
        (error = snd_pcm_hw_params_set_buffer_size_near(player.pcm, params, &player.buffer)) < 0 ||
        (error = snd_pcm_hw_params_set_period_size_near(player.pcm, params, &player.period, nullptr)) < 0 ||
        (error = snd_pcm_hw_params(player.pcm, params)) < 0)
        return Fail("hw_params", error);
    // The near setters may grant other sizes, so the values printed are what the device chose.
    snd_pcm_hw_params_get_buffer_size(params, &player.buffer);
    snd_pcm_hw_params_get_period_size(params, &player.period, nullptr);
    std::printf("buffer=%lu\nperiod=%lu\ncan_pause=%d\n", player.buffer, player.period,
                snd_pcm_hw_params_can_pause(params));

    // Every time printed later counts from here, just before the first write.
    const Clock::time_point start = Clock::now();
    if (mode == "whole") {
        // One writei for the whole file; onebuffer instead asks for exactly one buffer per call.
        error = player.Write(0, player.frames, player.frames);
    } else if (mode == "onebuffer") {
        error = player.Write(0, player.frames, player.buffer);
    } else if (mode == "chunks") {
        // After each period: the delay the device reports, and what the wall clock says is
        // left to play (frames written minus the time since the first write).
        for (snd_pcm_uframes_t done = 0; done < player.frames && error == 0; done += player.period) {
            error = player.Write(done, std::min(done + player.period, player.frames), player.period);
            snd_pcm_sframes_t delay = 0;
            const double elapsed = Since(start);
            // A line prints only when snd_pcm_delay succeeds and the period just written started
            // past the first buffer, so the buffer had been filled once.
            if (snd_pcm_delay(player.pcm, &delay) == 0 && done > player.buffer)
                std::printf("delay=%ld expected=%.0f avail=%ld state=%d\n", static_cast<long>(delay),
                            static_cast<double>(std::min(done + player.period, player.frames)) - elapsed * player.rate,
                            static_cast<long>(snd_pcm_avail(player.pcm)), snd_pcm_state(player.pcm));
        }
    } else if (mode == "mmap") {
        error = PlayMmap(player);
    } else if (mode == "poll") {
        error = PlayPoll(player);
    } else if (mode == "pause") {
        error = PlayPausing(player);
    } else if (mode == "rewind") {
        error = PlayRewinding(player);
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    // A mode that failed has already printed its error and skips the drain.
    if (error != 0)
        return error;
    // written_after is taken before the blocking drain, which returns once everything has played.
    // seconds_of_sound is the file's length at the requested rate.
    const double written = Since(start);
    if ((error = snd_pcm_drain(player.pcm)) < 0)
        return Fail("drain", error);
    std::printf("written_after=%.4f\ndrained_after=%.4f\nseconds_of_sound=%.4f\n", written, Since(start),
                static_cast<double>(player.frames) / player.rate);
    snd_pcm_close(player.pcm);
    return 0;
}
