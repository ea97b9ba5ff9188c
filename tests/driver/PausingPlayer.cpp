// A player that pauses as a user pauses a media player: it plays a raw file (16-bit stereo) into
// the sound server's default sink, pauses its stream (corks it) once the server reports it has
// played PAUSE_AT_FRAMES, stays paused for PAUSE_MS, then plays the rest and waits for its end.
//   wh_pausing_player FILE RATE PAUSE_AT_FRAMES PAUSE_MS
// Exits 0 when all of it was played, 1 with a message otherwise.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kFrameBytes = 4;

struct Player {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    void Signal() { pa_threaded_mainloop_signal(loop, 0); }

    // Waits (loop locked) for an operation to end; false when it failed.
    bool Run(pa_operation* operation)
    {
        if (operation == nullptr)
            return false;
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop);
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

    bool Cork(bool cork)
    {
        return Run(pa_stream_cork(
            stream, cork ? 1 : 0, [](pa_stream*, int, void* self) { static_cast<Player*>(self)->Signal(); }, this));
    }

    bool Drain()
    {
        return Run(pa_stream_drain(
            stream, [](pa_stream*, int, void* self) { static_cast<Player*>(self)->Signal(); }, this));
    }

    // Frames the server reports played so far.
    bool Played(std::uint64_t rate, std::uint64_t* frames)
    {
        if (!Run(pa_stream_update_timing_info(
                stream, [](pa_stream*, int, void* self) { static_cast<Player*>(self)->Signal(); }, this)))
            return false;
        pa_usec_t at = 0;
        if (pa_stream_get_time(stream, &at) < 0)
            return false;
        *frames = at * rate / PA_USEC_PER_SEC;
        return true;
    }
};

int Fail(const std::string& what)
{
    std::printf("error=%s\n", what.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5)
        return Fail("usage: wh_pausing_player FILE RATE PAUSE_AT_FRAMES PAUSE_MS");
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> sound((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto rate = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
    const std::uint64_t pauseAt = std::strtoull(argv[3], nullptr, 10);
    const auto pause = std::chrono::milliseconds(std::strtol(argv[4], nullptr, 10));
    if (sound.empty() || rate == 0)
        return Fail("no sound");

    Player player;
    player.loop = pa_threaded_mainloop_new();
    if (player.loop == nullptr || pa_threaded_mainloop_start(player.loop) < 0)
        return Fail("no main loop");
    pa_threaded_mainloop_lock(player.loop);
    player.context = pa_context_new(pa_threaded_mainloop_get_api(player.loop), "WaveHarvester test pausing player");
    pa_context_set_state_callback(
        player.context, [](pa_context*, void* self) { static_cast<Player*>(self)->Signal(); }, &player);
    if (pa_context_connect(player.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return Fail("cannot connect");
    while (pa_context_get_state(player.context) != PA_CONTEXT_READY) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(player.context)))
            return Fail("cannot connect");
        pa_threaded_mainloop_wait(player.loop);
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, rate, 2};
    player.stream = pa_stream_new(player.context, "pausing player", &format, nullptr);
    pa_stream_set_state_callback(
        player.stream, [](pa_stream*, void* self) { static_cast<Player*>(self)->Signal(); }, &player);
    pa_stream_set_write_callback(
        player.stream, [](pa_stream*, size_t, void* self) { static_cast<Player*>(self)->Signal(); }, &player);
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(player.stream, nullptr, nullptr, flags, nullptr, nullptr) < 0)
        return Fail("cannot play");
    while (pa_stream_get_state(player.stream) != PA_STREAM_READY) {
        if (!PA_STREAM_IS_GOOD(pa_stream_get_state(player.stream)))
            return Fail("cannot play");
        pa_threaded_mainloop_wait(player.loop);
    }

    // Everything is written as the server asks for it; the pause comes when the server has
    // played up to its place (what is queued then plays after the pause).
    std::size_t written = 0;
    bool paused = false;
    bool triggered = false;
    while (written < sound.size() || !paused) {
        if (!paused) {
            std::uint64_t played = 0;
            if (!player.Played(rate, &played))
                return Fail("no timing");
            if (played >= pauseAt) {
                if (!player.Cork(true))
                    return Fail("cannot pause");
                pa_threaded_mainloop_unlock(player.loop);
                std::this_thread::sleep_for(pause);
                pa_threaded_mainloop_lock(player.loop);
                if (!player.Cork(false))
                    return Fail("cannot continue");
                paused = true;
                continue;
            }
        }
        const std::size_t room = pa_stream_writable_size(player.stream);
        if (written < sound.size() && room > 0) {
            std::size_t bytes = std::min(room, sound.size() - written);
            bytes -= bytes % kFrameBytes;
            if (pa_stream_write(player.stream, sound.data() + written, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
                return Fail("cannot write");
            written += bytes;
            continue;
        }
        if (written == sound.size() && !paused && !triggered) {
            // All of it is queued but the server may hold it back until its start level.
            triggered = true;
            pa_operation* trigger = pa_stream_trigger(player.stream, nullptr, nullptr);
            if (trigger != nullptr)
                pa_operation_unref(trigger);
        }
        pa_threaded_mainloop_unlock(player.loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pa_threaded_mainloop_lock(player.loop);
    }
    if (!player.Drain())
        return Fail("cannot drain");
    pa_stream_disconnect(player.stream);
    pa_stream_unref(player.stream);
    pa_context_disconnect(player.context);
    pa_context_unref(player.context);
    pa_threaded_mainloop_unlock(player.loop);
    pa_threaded_mainloop_stop(player.loop);
    pa_threaded_mainloop_free(player.loop);
    std::printf("played=%zu\n", written / kFrameBytes);
    return 0;
}
