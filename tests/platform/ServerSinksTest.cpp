// The sound server's sinks through libpulse, the waveOut list built of them and ALSA's default
// as it leads into the server, against a private PulseAudio and a private PipeWire.
#include "DefaultPcm.h"
#include "FakeWaveOutDevices.h"
#include "PrivateSoundServer.h"
#include "ServerSinks.h"
#include "TestEnvironment.h"
#include "VirtualDevice.h"
#include "WaveOut.h"

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace {

// Description of the capture driver's null sink; the device list shows kVirtualDeviceName for it
// instead, as the expected table checks.
constexpr const char* kVirtualDescription = "Playback through WaveHarvester";

// Fills caps through waveOutGetDevCapsA and returns the driver version through the pointer.
// strnlen stops at MAXPNAMELEN even when szPname has no terminating zero.
std::string ProductNameOf(UINT id, UINT* version)
{
    WAVEOUTCAPSA caps;
    EXPECT_EQ(waveOutGetDevCapsA(id, &caps, sizeof caps), MMSYSERR_NOERROR);
    *version = caps.vDriverVersion;
    return std::string(caps.szPname, strnlen(caps.szPname, MAXPNAMELEN));
}

class ServerSinksTest : public ::testing::TestWithParam<SoundServerKind> {
protected:
    // ALSA_CONFIG_PATH is cleared before the server starts, so a file left by an earlier case does
    // not reach this one. GetParam picks PulseAudio or PipeWire.
    void SetUp() override
    {
        ::unsetenv("ALSA_CONFIG_PATH");
        server = std::make_unique<PrivateSoundServer>(GetParam());
    }
    void TearDown() override
    {
        // The server is stopped while the environment's folders still exist.
        server.reset();
        ::unsetenv("ALSA_CONFIG_PATH");
    }

    // An ALSA configuration of the test's own in place of the system's.
    void UseAlsaConfiguration(const std::string& name, const std::string& text)
    {
        // The file lies in the test's folder, and ALSA reads it in place of the system's files for
        // as long as the variable is set.
        const std::string path = environment.Path(name);
        WriteWholeFile(path, text);
        ::setenv("ALSA_CONFIG_PATH", path.c_str(), 1);
    }

    // Declared before server, so on destruction the server goes first and the environment outlives
    // it.
    TestEnvironment environment;
    std::unique_ptr<PrivateSoundServer> server;
};

TEST_P(ServerSinksTest, ReadsTheSinksAndTheDefaultSink)
{
    // The private server starts with one sink, "real", described "Real" and set as default.
    ServerSinkList list = ReadServerSinks();
    ASSERT_EQ(list.answer, ServerAnswer::Answered) << list.problem;
    ASSERT_EQ(list.sinks.size(), 1u);
    EXPECT_EQ(list.sinks[0].name, "real");
    EXPECT_EQ(list.sinks[0].description, "Real");
    EXPECT_EQ(list.defaultSink, "real");

    // Loading the capture driver's sink and making it default grows the list to two sinks and
    // names it as default.
    server->LoadNullSink(kVirtualSinkName, kVirtualDescription);
    server->SetDefaultSink(kVirtualSinkName);
    list = ReadServerSinks();
    ASSERT_EQ(list.sinks.size(), 2u);
    EXPECT_EQ(list.defaultSink, kVirtualSinkName);
}

TEST_P(ServerSinksTest, SetsTheDefaultSinkAndWaitsForIt)
{
    server->LoadNullSink("other", "Other");
    std::string problem;
    ASSERT_TRUE(SetServerDefaultSink("other", &problem)) << problem;
    // No waiting here: the call returned only once the server reported the new default.
    EXPECT_EQ(server->DefaultSink(), "other");
    ASSERT_TRUE(SetServerDefaultSink("real", &problem)) << problem;
    EXPECT_EQ(ReadServerSinks().defaultSink, "real");

    // An unknown sink gives false and a problem text and leaves the default at "real".
    EXPECT_FALSE(SetServerDefaultSink("nowhere", &problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(server->DefaultSink(), "real");
}

TEST_P(ServerSinksTest, NoServerAndAStuckServerAreToldApartWithinTheTimeLimit)
{
    const auto limit = std::chrono::milliseconds(kServerTimeLimitMs);
    // A stuck server is given up after the limit; the margin only has to tell that from a wait
    // without end on a busy machine.
    const auto giveUp = limit + std::chrono::seconds(5);

    // While frozen, the read must end as NoAnswer, not NoServer, with a problem text and no sinks.
    // Freeze(false) follows right after the timing, so later steps meet an answering server.
    server->Freeze(true);
    auto start = std::chrono::steady_clock::now();
    ServerSinkList list = ReadServerSinks();
    auto took = std::chrono::steady_clock::now() - start;
    server->Freeze(false);
    EXPECT_EQ(list.answer, ServerAnswer::NoAnswer);
    EXPECT_FALSE(list.problem.empty());
    EXPECT_TRUE(list.sinks.empty());
    EXPECT_LT(took, giveUp);

    server->Freeze(true);
    std::string problem;
    start = std::chrono::steady_clock::now();
    // Setting the default against a frozen server must also give up inside giveUp.
    EXPECT_FALSE(SetServerDefaultSink("real", &problem));
    took = std::chrono::steady_clock::now() - start;
    server->Freeze(false);
    EXPECT_LT(took, giveUp);
    EXPECT_FALSE(problem.empty());

    // Once stopped, nothing listens, and the read must say so as NoServer.
    server->Stop();
    start = std::chrono::steady_clock::now();
    list = ReadServerSinks();
    took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(list.answer, ServerAnswer::NoServer) << list.problem;
    // No server is known at once, without waiting for the limit.
    EXPECT_LT(took, limit);
}

TEST_P(ServerSinksTest, TheDeviceListIsTheServersSinks)
{
    // Without the capture driver's sink there is no virtual device.
    ASSERT_EQ(waveOutGetNumDevs(), 1u);
    UINT version = 0;
    EXPECT_EQ(ProductNameOf(0, &version), "Real");
    // The one real sink carries a version other than kVirtualDeviceVersion.
    EXPECT_NE(version, kVirtualDeviceVersion);
    // A server sink's pcm name is "pulse:" followed by the sink name.
    EXPECT_EQ(PlaybackDevices()[0].pcmName, "pulse:real");

    server->LoadNullSink(kVirtualSinkName, kVirtualDescription);
    server->LoadNullSink("long", "A sink whose description is longer than the list allows");
    // Devices come in the server's sink order: real first, then the sinks in load order.
    const std::vector<WaveOutDevice> devices = PlaybackDevices();
    ASSERT_EQ(devices.size(), 3u);
    ASSERT_EQ(waveOutGetNumDevs(), 3u);
    struct Expected {
        const char* sink;
        const char* pcm;
        std::string productName;
        bool isVirtual;
    };
    // Worked cut for "long": its first 31 characters are "A sink whose description is lon". The
    // last blank among them is the 28th character, so the name keeps the 27 characters before it.
    const Expected expected[] = {
        {"real", "pulse:real", "Real", false},
        {kVirtualSinkName, kVirtualPcmName, kVirtualDeviceName, true},
        {"long", "pulse:long", "A sink whose description is", false}, // cut between words
    };
    // For each id, waveOutGetDevCapsA must agree with PlaybackDevices, and only the virtual device
    // carries kVirtualDeviceVersion.
    for (UINT id = 0; id < 3; ++id) {
        SCOPED_TRACE(expected[id].sink);
        EXPECT_EQ(devices[id].sinkName, expected[id].sink);
        EXPECT_EQ(devices[id].pcmName, expected[id].pcm);
        EXPECT_EQ(ProductNameOf(id, &version), expected[id].productName);
        EXPECT_EQ(version == kVirtualDeviceVersion, expected[id].isVirtual) << version;
    }

    // A pcm "pulse:<sink>" plays into that sink.
    snd_pcm_t* pcm = nullptr;
    // A nonblocking open returns without waiting on the server. Success shows the pcm name opens
    // with the server running.
    ASSERT_EQ(snd_pcm_open(&pcm, "pulse:long", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    snd_pcm_close(pcm);

    // A test's own list comes first, server or not.
    SetWaveOutDeviceList(std::make_shared<FakeWaveOutDevices>(std::vector<WaveOutDevice>{{"fake", "Fake"}}));
    // While a fake list is set, the count and the names come from it; the nullptr below drops it.
    EXPECT_EQ(waveOutGetNumDevs(), 1u);
    EXPECT_EQ(PlaybackDevices()[0].pcmName, "fake");
    SetWaveOutDeviceList(nullptr);

    // Without a server the list is ALSA's again.
    server->Stop();
    // After Stop, no device has a sink name, and rfind(…, 0) is 0 only for a name that starts with
    // "pulse:".
    for (const WaveOutDevice& device : PlaybackDevices()) {
        EXPECT_TRUE(device.sinkName.empty()) << device.sinkName;
        EXPECT_NE(device.pcmName.rfind("pulse:", 0), 0u) << device.pcmName;
    }
}

TEST_P(ServerSinksTest, AlsaDefaultLeadsIntoTheServer)
{
    struct Case {
        const char* name;
        std::string configuration; // "" for the system's configuration with the user's none
        bool leads;
    };
    // Each configuration replaces ALSA's whole configuration, and the flag gives the answer
    // expected for it.
    const Case cases[] = {
        {"the system's configuration while a server runs", "", true},
        {"type pulse", "pcm.!default { type pulse }\n", true},
        {"type pipewire", "pcm.!default { type pipewire }\n", true},
        {"through aliases", "pcm.server { type pulse }\npcm.mine server\npcm.!default mine\n", true},
        {"a plug into a named server device", "pcm.server { type pulse }\npcm.!default { type plug slave.pcm server }\n",
         true},
        {"a plug into a server device written in place", "pcm.!default { type plug slave { pcm { type pulse } } }\n",
         true},
        {"an asym playing into the server",
         "pcm.!default { type asym playback.pcm { type pulse } capture.pcm { type null } }\n", true},
        {"the virtual device", "pcm.waveharvester { type null }\npcm.!default waveharvester\n", true},
        {"type null", "pcm.!default { type null }\n", false},
        {"a plug into a null device", "pcm.!default { type plug slave.pcm { type null } }\n", false},
        {"a server device nobody plays into", "pcm.server { type pulse }\npcm.!default { type null }\n", false},
        {"no default", "pcm.other { type pulse }\n", false},
        {"aliases in a circle", "pcm.a b\npcm.b a\npcm.!default a\n", false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each configuration gets its own file, alsa1.conf, alsa2.conf and so on; the empty case
        // unsets the variable instead.
        if (c.configuration.empty())
            ::unsetenv("ALSA_CONFIG_PATH");
        else
            UseAlsaConfiguration("alsa" + std::to_string(++number) + ".conf", c.configuration);
        // Starts at the opposite of the expected answer, so a call that leaves it unset fails the
        // check.
        bool leads = !c.leads;
        std::string call;
        // Circular aliases and a missing default still give ERROR_SUCCESS, with leads false; call
        // is printed when the result differs.
        ASSERT_EQ(DefaultPcmLeadsIntoServer(&leads, &call), ERROR_SUCCESS) << call;
        EXPECT_EQ(leads, c.leads);
    }
}

TEST_P(ServerSinksTest, TheWalkSeesTheDefaultThatAlsaProgramsOpen)
{
    // libasound2-plugins' hook makes `default` type pulse while a server runs, whatever the
    // user's ~/.asoundrc says; without a server the user's default holds.
    const std::string folder = server->Folder();
    const std::string home = server->HomeFolder();
    for (bool running : {true, false}) {
        SCOPED_TRACE(running ? "server running" : "server stopped");
        if (!running)
            server->Stop();
        std::filesystem::create_directories(home);
        // Each pass writes a null default into the user's file; create_directories makes sure its
        // folder is there.
        WriteWholeFile(home + "/.asoundrc", "pcm.!default { type null }\n");
        snd_pcm_t* pcm = nullptr;
        ASSERT_EQ(snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
        // SND_PCM_TYPE_IOPLUG is ALSA's type for an external I/O plugin pcm; the null default in
        // the user's file would report SND_PCM_TYPE_NULL.
        const bool opensServer = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
        snd_pcm_close(pcm);
        // Frees ALSA's cached global configuration, so the walk and the next pass read the files
        // again rather than a copy from before the server stopped.
        snd_config_update_free_global();
        EXPECT_EQ(opensServer, running);
        // Starts at the opposite, so an answer left unset fails.
        bool leads = !running;
        ASSERT_EQ(DefaultPcmLeadsIntoServer(&leads, nullptr), ERROR_SUCCESS);
        EXPECT_EQ(leads, running);
    }
    std::error_code ignored;
    // Removal errors are ignored; the folder only has to be gone on a best-effort basis.
    std::filesystem::remove_all(folder, ignored);
}

TEST(ServerSinks, TheEarlierDefaultSinkIsKeptInTheRuntimeFolder)
{
    TestEnvironment environment;
    // Before any write there is no earlier sink, and the read gives "".
    EXPECT_EQ(ReadEarlierDefaultSink(), "");
    EXPECT_EQ(EarlierDefaultSinkPath(), environment.Path("runtime") + "/" + kEarlierDefaultSinkFile);
    WriteEarlierDefaultSink("alsa_output.pci-0000_00_1f.3.analog-stereo");
    // The sink is stored with a trailing newline and read back without it.
    EXPECT_EQ(ReadWholeFile(EarlierDefaultSinkPath()), "alsa_output.pci-0000_00_1f.3.analog-stereo\n");
    EXPECT_EQ(ReadEarlierDefaultSink(), "alsa_output.pci-0000_00_1f.3.analog-stereo");
    WriteEarlierDefaultSink("real");
    EXPECT_EQ(ReadEarlierDefaultSink(), "real");
    // An empty sink removes the file, and reading the missing file gives "" again.
    WriteEarlierDefaultSink("");
    EXPECT_FALSE(FileExists(EarlierDefaultSinkPath()));
    EXPECT_EQ(ReadEarlierDefaultSink(), "");
}

// The third argument names each instance after its server kind, so a failing case shows which
// server it ran against.
INSTANTIATE_TEST_SUITE_P(Servers, ServerSinksTest,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire),
                         [](const auto& info) { return std::string(SoundServerName(info.param)); });

} // namespace
