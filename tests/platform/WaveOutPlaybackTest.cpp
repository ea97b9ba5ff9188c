// waveOut playback over ALSA against the paced test device (ALSA's "default" here), and the
// in-order posting that carries its MM_WOM_DONE messages.
#include "PacedDeviceWorld.h"
#include "TestEnvironment.h"
#include "WaveOutPlayback.h"
#include "WindowMessages.h"

#include <alsa/asoundlib.h>
#include <chrono>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// 16-bit stereo PCM at 44100 Hz in WAVEFORMATEX field order: tag, channels, rate, bytes a second,
// block align, bits, extra size. A frame is 4 bytes, so 44100 × 4 = 176400 bytes a second.
WAVEFORMATEX Cd()
{
    return WAVEFORMATEX{1, 2, 44100, 176400, 4, 16, 0};
}

class WaveOutPlaybackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        output = environment.Path("played.raw");
        // The paced device writes every frame it plays to played.raw and uses a lock file of its
        // own.
        world.Use("file \"" + output + "\" lock \"" + environment.Path("lock") + "\"");
        window = CreateMessageWindow("waveOut test", [this](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
            // Each message is kept with lParam read as a header pointer, which is what MM_WOM_DONE
            // carries.
            messages.push_back({message, wParam, reinterpret_cast<WAVEHDR*>(lParam)});
            return LRESULT{0};
        });
        ASSERT_NE(window, 0u);
    }
    void TearDown() override
    {
        DestroyWindow(window);
    }

    // Dispatches until count messages have come or timeoutMs has passed; false on timeout.
    bool Serve(std::size_t count, int timeoutMs)
    {
        return ServeMessagesUntil([&] { return messages.size() >= count; }, timeoutMs);
    }

    struct Message {
        UINT message;
        WPARAM wParam;
        WAVEHDR* header;
    };
    TestEnvironment environment;
    // world takes the environment by reference, so environment is declared, and therefore built,
    // before it.
    PacedDeviceWorld world{environment};
    std::string output;
    HWND window = 0;
    std::vector<Message> messages;
};

TEST_F(WaveOutPlaybackTest, HeadersComeBackInOrderOnceThePlayedAndTheCallsGiveTheirCodes)
{
    HWAVEOUT device = nullptr;
    WAVEFORMATEX format = Cd();
    ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
    HWAVEOUT second = nullptr;
    EXPECT_EQ(waveOutOpen(&second, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW), MMSYSERR_ALLOCATED)
        << "one device, one user";

    // Four buffers of 8820 bytes are 2205 frames, 50 ms each at Cd(), 200 ms in all; the 0.18 s
    // floor below leaves room under that.
    std::vector<std::vector<char>> buffers(4, std::vector<char>(8820));
    std::vector<WAVEHDR> headers(4);
    std::string sent;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        for (std::size_t b = 0; b < buffers[i].size(); ++b)
            buffers[i][b] = static_cast<char>(i * 31 + b * 7);
        sent.append(buffers[i].data(), buffers[i].size());
        headers[i] = WAVEHDR{buffers[i].data(), static_cast<DWORD>(buffers[i].size()), 0, 0, 0, 0, nullptr, 0};
    }
    // A header not yet prepared is refused.
    EXPECT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), WAVERR_UNPREPARED);
    for (WAVEHDR& header : headers) {
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(header.dwFlags, WHDR_PREPARED);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(waveOutWrite(device, &headers[0], sizeof(WAVEHDR)), WAVERR_STILLPLAYING) << "already queued";
    // While a header is queued, neither unpreparing it nor closing the device is allowed.
    EXPECT_EQ(waveOutUnprepareHeader(device, &headers[3], sizeof(WAVEHDR)), WAVERR_STILLPLAYING);
    EXPECT_EQ(waveOutClose(device), WAVERR_STILLPLAYING);

    const auto start = Clock::now();
    ASSERT_TRUE(Serve(4, 3000));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 0.18) << "a header comes back once it has sounded, not when it was taken";
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(messages[i].message, MM_WOM_DONE);
        EXPECT_EQ(messages[i].header, &headers[i]) << "in the order written";
        EXPECT_EQ(messages[i].wParam, reinterpret_cast<WPARAM>(device));
        // Played headers keep WHDR_PREPARED, gain WHDR_DONE and no longer carry WHDR_INQUEUE.
        EXPECT_EQ(headers[i].dwFlags, WHDR_PREPARED | WHDR_DONE);
    }
    EXPECT_EQ(ReadWholeFile(output), sent);

    // A reset returns what is queued, unplayed.
    messages.clear();
    for (WAVEHDR& header : headers)
        ASSERT_EQ(waveOutWrite(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Reset clears WHDR_INQUEUE before it returns; the four MM_WOM_DONE messages still come
    // through the window afterwards.
    ASSERT_EQ(waveOutReset(device), MMSYSERR_NOERROR);
    for (WAVEHDR& header : headers)
        EXPECT_EQ(header.dwFlags & WHDR_INQUEUE, 0u) << "given back when the reset returns";
    ASSERT_TRUE(Serve(4, 1000));
    // Less than twice sent shows that the reset cut the second round short.
    EXPECT_LT(ReadWholeFile(output).size(), 2 * sent.size());
    for (WAVEHDR& header : headers)
        EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    // Unpreparing clears WHDR_PREPARED.
    EXPECT_EQ(headers[0].dwFlags & WHDR_PREPARED, 0u);
    EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    // Once closed, the handle is refused by close and pause alike.
    EXPECT_EQ(waveOutClose(device), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(waveOutPause(device), MMSYSERR_INVALHANDLE);
    ASSERT_EQ(waveOutOpen(&second, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR)
        << "free again once closed";
    EXPECT_EQ(waveOutClose(second), MMSYSERR_NOERROR);
}

TEST_F(WaveOutPlaybackTest, FormatsTheDeviceOrTheRecordCannotTake)
{
    struct Case {
        const char* name;
        WAVEFORMATEX format;
        MMRESULT result;
    };
    // A frame size of 3 is refused because 2 channels of 16 bits need 4 bytes.
    const Case cases[] = {
        {"CD", Cd(), MMSYSERR_NOERROR},
        {"8-bit mono", {1, 1, 22050, 22050, 1, 8, 0}, MMSYSERR_NOERROR},
        {"24-bit", {1, 2, 48000, 288000, 6, 24, 0}, MMSYSERR_NOERROR},
        {"12 bits", {1, 1, 8000, 16000, 2, 12, 0}, WAVERR_BADFORMAT},
        {"not PCM", {3, 2, 44100, 352800, 8, 32, 0}, WAVERR_BADFORMAT},
        {"frame size that does not fit", {1, 2, 44100, 176400, 3, 16, 0}, WAVERR_BADFORMAT},
        {"a rate the device does not reach", {1, 2, 1000, 4000, 4, 16, 0}, WAVERR_BADFORMAT},
        {"no channels", {1, 0, 44100, 0, 0, 16, 0}, WAVERR_BADFORMAT},
    };
    for (const Case& c : cases) {
        HWAVEOUT device = nullptr;
        EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &c.format, window, 0, CALLBACK_WINDOW), c.result) << c.name;
        // Only a device that opened is closed, so each case starts with the device free.
        if (device != nullptr) {
            EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR) << c.name;
        }
    }
    HWAVEOUT device = nullptr;
    const WAVEFORMATEX format = Cd();
    // Any device id other than WAVE_MAPPER is refused, 0 included.
    EXPECT_EQ(waveOutOpen(&device, 0, &format, window, 0, CALLBACK_WINDOW), MMSYSERR_BADDEVICEID)
        << "only the wave mapper plays";
    // A window callback with a null window is refused as a bad parameter.
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_WINDOW), MMSYSERR_INVALPARAM);
}

// The wave mapper is `default` as the user's file names it at each open: a change of ~/.asoundrc
// while the program runs (the device chooser makes one) reaches the next Play.
TEST_F(WaveOutPlaybackTest, PlayReachesTheDefaultTheUsersFileNamesNow)
{
    const std::string first = environment.Path("first.raw"), second = environment.Path("second.raw");
    const std::string conf = environment.Path("two-devices.conf");
    // Declares a paced pcm type loaded from PACED_DEVICE_PATH and two devices of it, each with its
    // own output and lock file.
    WriteWholeFile(conf, "pcm_type.whpaced { lib \"" + std::string(PACED_DEVICE_PATH) + "\" }\n"
                         "pcm.first { type whpaced file \"" + first + "\" lock \"" + environment.Path("first.lock") + "\" }\n"
                         "pcm.second { type whpaced file \"" + second + "\" lock \"" + environment.Path("second.lock") + "\" }\n");
    ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + conf).c_str(), 1);
    const std::string asoundrc = environment.Path(".asoundrc"); // HOME is the test's folder

    // 8820 bytes, 50 ms at Cd(), with a pattern unlike the other test's.
    std::vector<char> samples(8820);
    for (std::size_t b = 0; b < samples.size(); ++b)
        samples[b] = static_cast<char>(b * 13 + 5);
    const std::string sent(samples.data(), samples.size());
    // An ASSERT inside the lambda returns from the lambda only, and the test goes on to its
    // checks.
    auto play = [&] {
        HWAVEOUT device = nullptr;
        const WAVEFORMATEX format = Cd();
        ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, window, 0, CALLBACK_WINDOW), MMSYSERR_NOERROR);
        WAVEHDR header{samples.data(), static_cast<DWORD>(samples.size()), 0, 0, 0, 0, nullptr, 0};
        ASSERT_EQ(waveOutPrepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &header, sizeof header), MMSYSERR_NOERROR);
        // Cleared so Serve waits for this Play's message; an earlier one would already satisfy a
        // count of 1.
        messages.clear();
        ASSERT_TRUE(Serve(1, 10000));
        EXPECT_EQ(waveOutUnprepareHeader(device, &header, sizeof header), MMSYSERR_NOERROR);
        EXPECT_EQ(waveOutClose(device), MMSYSERR_NOERROR);
    };

    WriteWholeFile(asoundrc, "pcm.!default first\n");
    play();
    EXPECT_TRUE(ReadWholeFile(first) == sent) << "the first Play reaches the first device";
    EXPECT_FALSE(FileExists(second));

    // The file is rewritten between plays, and the next open must read it again.
    WriteWholeFile(asoundrc, "pcm.!default second\n");
    play();
    EXPECT_TRUE(FileExists(second) && ReadWholeFile(second) == sent) << "the second Play reaches the device the file names now";
    // The first file still holds exactly one Play.
    EXPECT_EQ(ReadWholeFile(first).size(), sent.size()) << "nothing more reached the earlier default";
}

// Twice as many messages as a datagram queue holds, posted while nobody reads: none is lost and
// they come in the order posted.
TEST(PostMessageInOrder, WaitsForRoomInsteadOfDropping)
{
    TestEnvironment environment;
    std::vector<LPARAM> received;
    HWND window = CreateMessageWindow("ordered", [&](HWND, UINT, WPARAM, LPARAM lParam) {
        received.push_back(lParam);
        return LRESULT{0};
    });
    ASSERT_NE(window, 0u);
    constexpr int kCount = 50;
    for (int i = 0; i < kCount; ++i)
        PostMessageInOrder(window, MM_WOM_DONE, 0, i);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Sleeping between dispatches lets the queue fill while nobody reads; the 5 s deadline ends a
    // wait that would otherwise not stop.
    while (received.size() < kCount && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a busy receiver
        DispatchPendingMessages();
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kCount));
    // lParam carries the post's index, so received must hold 0 through 49 in turn.
    for (int i = 0; i < kCount; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)], i);
    // The window goes first, so the last post has no window to reach.
    DestroyWindow(window);
    // A window that is gone takes nothing and blocks nobody.
    PostMessageInOrder(window, MM_WOM_DONE, 0, 99);
}

} // namespace
