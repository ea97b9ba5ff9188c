// The playback device list over ALSA: which hints become devices, the names they carry, and a
// list that follows the user's ALSA file while the program runs.
#include "TestEnvironment.h"
#include "VirtualDevice.h"
#include "WaveOut.h"

#include <alsa/asoundlib.h>
#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

std::vector<std::string> Names(const std::vector<PcmHint>& hints)
{
    std::vector<std::string> names;
    for (const PcmHint& hint : hints)
        names.push_back(hint.name);
    return names;
}

std::vector<std::string> ProductNames()
{
    std::vector<std::string> names;
    for (const WaveOutDevice& device : PlaybackDevices())
        names.push_back(device.productName);
    return names;
}

bool Lists(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// ALSA's list as this machine's configuration gives it, with a private HOME and no sound
// server, so that the list is ALSA's own.
class AlsaDeviceListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "ALSA_CONFIG_PATH", "PULSE_SERVER"}) {
            const char* value = std::getenv(name);
            saved.emplace_back(name, value != nullptr ? std::string("=") + value : "");
        }
        ::setenv("HOME", environment.Folder().c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + environment.Path("no-server")).c_str(), 1);
        WriteWholeFile(environment.Path("system.conf"),
                       "pcm.waveharvester { type null hint { show on description \"Playback through WaveHarvester\" } }\n"
                       "pcm.speakers { type null hint { show on description \"Speakers\" } }\n");
        ::setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + environment.Path("system.conf")).c_str(), 1);
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved) {
            if (value.empty())
                ::unsetenv(name.c_str());
            else
                ::setenv(name.c_str(), value.c_str() + 1, 1);
        }
        snd_config_update_free_global();
    }

    TestEnvironment environment;
    std::vector<std::pair<std::string, std::string>> saved;
};

} // namespace

TEST(WaveOutDevices, DeviceListNameIsTheFirstLineCutTo31BetweenWords)
{
    struct Case {
        const char* description;
        const char* name;
    };
    const Case cases[] = {
        {"", ""},
        {"Real", "Real"},
        {"1234567890123456789012345678901", "1234567890123456789012345678901"},
        {"12345678901234567890123456789012", "1234567890123456789012345678901"},
        {"First line\nsecond line", "First line"},
        {"\nsecond line", ""},
        // A blank near the cut: the name ends with the last whole word, no separator after it.
        {"Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)", "Plugin using Speex DSP"},
        {"Rate Converter Plugin Using Libav/FFmpeg Library", "Rate Converter Plugin Using"},
        {"HDA Intel PCH, ALC3246 Analog, Headphones", "HDA Intel PCH, ALC3246 Analog"},
        {"A sink whose description is longer than the list allows", "A sink whose description is"},
        // The 32nd character is a blank: the cut already falls between words.
        {"Playback through WaveHarvester, too", "Playback through WaveHarvester"},
        // No blank near the cut: cut where the record ends.
        {"Short SuperCalifragilisticExpialidociousDevice", "Short SuperCalifragilisticExpia"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DeviceListName(c.description), c.name) << c.description;
}

TEST(WaveOutDevices, OutputsAreCardsConfiguredDevicesTheServerAndTheVirtualDeviceNotHelpers)
{
    const std::string analog = "HDA Intel PCH, ALC3246 Analog\n";
    const std::vector<PcmHint> hints = {
        {"null", "Discard all samples (playback) or generate zero samples (capture)"},
        {"lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library"},
        {"samplerate", "Rate Converter Plugin Using Samplerate Library"},
        {"speexrate", "Rate Converter Plugin Using Speex Resampler"},
        {"jack", "JACK Audio Connection Kit"},
        {"oss", "Open Sound System"},
        {"pulse", "PulseAudio Sound Server"},
        {"speex", "Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)"},
        {"upmix", "Plugin for channel upmix (4,6,8)"},
        {"vdownmix", "Plugin for channel downmix (stereo) with a simple spacialization"},
        {"default", "Default ALSA Output (currently PulseAudio Sound Server)"},
        {"waveharvester", "Playback through WaveHarvester"},
        {"speakers", "Speakers"},
        {"hw:CARD=PCH,DEV=0", analog + "Direct hardware device without any conversions"},
        {"plughw:CARD=PCH,DEV=0", analog + "Hardware device with all software conversions"},
        {"sysdefault:CARD=PCH", analog + "Default Audio Device"},
        {"front:CARD=PCH,DEV=0", analog + "Front output / input"},
        {"surround51:CARD=PCH,DEV=0", analog + "5.1 Surround output to Front, Center, Rear and Subwoofer speakers"},
        {"hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0\nHDMI Audio Output"},
        {"dmix:CARD=PCH,DEV=0", analog + "Direct sample mixing device"},
        {"usbstream:CARD=PCH", "HDA Intel PCH\nUSB Stream Output"},
        {"hw:CARD=USB,DEV=0", "USB Audio, USB Audio\nDirect hardware device without any conversions"},
        // The user's own devices stay, two of one name too: named outputs the user configured.
        {"quiet", "Quiet Output"},
        {"speakers2", "Speakers"},
    };
    // The card's analog device once, as its best variant, where its first variant stood.
    const std::vector<std::string> expected = {"pulse", "waveharvester", "speakers", "sysdefault:CARD=PCH",
                                               "hdmi:CARD=PCH,DEV=0", "hw:CARD=USB,DEV=0", "quiet", "speakers2"};
    EXPECT_EQ(Names(OutputHints(hints)), expected);
    EXPECT_TRUE(OutputHints({}).empty());
}

TEST_F(AlsaDeviceListTest, TheMachinesHintsWithoutHelpers)
{
    // The machine's own hints hold ALSA's helpers (null always, alsa-plugins' where installed).
    std::vector<std::string> helpers;
    void** hints = nullptr;
    snd_config_update_free_global();
    ASSERT_EQ(snd_device_name_hint(-1, "pcm", &hints), 0);
    for (void** hint = hints; *hint != nullptr; ++hint) {
        char* name = snd_device_name_get_hint(*hint, "NAME");
        if (name != nullptr && (std::string(name) == "null" || std::string(name) == "speex" ||
                                std::string(name) == "upmix" || std::string(name) == "samplerate"))
            helpers.push_back(name);
        std::free(name);
    }
    snd_device_name_free_hint(hints);
    ASSERT_TRUE(Lists(helpers, "null"));

    const std::vector<WaveOutDevice> devices = PlaybackDevices();
    for (const WaveOutDevice& device : devices) {
        EXPECT_FALSE(Lists(helpers, device.pcmName)) << device.pcmName;
        EXPECT_NE(device.pcmName, "default");
    }
    const std::vector<std::string> names = ProductNames();
    EXPECT_TRUE(Lists(names, kVirtualDeviceName));
    EXPECT_TRUE(Lists(names, "Speakers"));
    EXPECT_FALSE(Lists(names, "Discard all samples (playback) o"));
}

TEST_F(AlsaDeviceListTest, TheListFollowsTheUsersFileWhileTheProgramRuns)
{
    // The user's file exists from the start and is rewritten in place, as the device chooser does.
    const std::string asoundrc = environment.Path(".asoundrc");
    WriteWholeFile(asoundrc, "# the user's own\n");
    ASSERT_FALSE(Lists(ProductNames(), "Headphones"));
    EXPECT_EQ(waveOutGetNumDevs(), PlaybackDevices().size());
    const UINT before = waveOutGetNumDevs();

    WriteWholeFile(asoundrc, "pcm.headphones { type null hint { show on description \"Headphones\" } }\n");
    EXPECT_TRUE(Lists(ProductNames(), "Headphones"));
    EXPECT_EQ(waveOutGetNumDevs(), before + 1);

    // A device's driver version comes from the same files.
    WriteWholeFile(asoundrc, "pcm.headset { type null hint { show on description \"Headset\" } }\n"
                             "waveout_driver_version.headset 257\n");
    const std::vector<std::string> names = ProductNames();
    EXPECT_FALSE(Lists(names, "Headphones"));
    ASSERT_TRUE(Lists(names, "Headset"));
    for (const WaveOutDevice& device : PlaybackDevices())
        EXPECT_EQ(device.driverVersion == 257, device.productName == "Headset") << device.productName;
}
