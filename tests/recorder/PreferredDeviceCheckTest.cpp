// The preferred-device check over real ALSA configurations: the system's configuration with a
// user's ~/.asoundrc over it, as the user's programs read them; and with a private sound server,
// whose default sink must be the virtual device's.
#include "FakeViewControls.h"
#include "PrivateSoundServer.h"
#include "StringTable.h"
#include "TestEnvironment.h"
#include "TransportView.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// ALSA configuration that defines a null PCM named waveharvester. Its hint description is the text
// that the check's message names.
constexpr const char* kVirtual = "pcm.waveharvester { type null hint { show on description \"Playback through "
                                 "WaveHarvester\" } }\n";

// Each case writes its own ~/.asoundrc over the system's configuration. The expectations show that
// the default is followed through aliases, that a circle or an unknown name fails, and that names
// are compared with their letter case.
TEST(PreferredDeviceCheck, ByAlsaConfiguration)
{
    struct Case {
        const char* name;
        std::string asoundrc; // the user's file; the system's configuration comes first
        bool passes;
        bool unreadable; // reported with message 129, no chooser
    };
    const Case cases[] = {
        {"default is the virtual device", std::string(kVirtual) + "pcm.!default \"waveharvester\"\n", true, false},
        {"default through two aliases",
         std::string(kVirtual) + "pcm.capture_first waveharvester\npcm.mine \"capture_first\"\npcm.!default mine\n",
         true, false},
        {"default is the virtual device's definition itself",
         "pcm.!default { type null }\npcm.waveharvester default\n", true, false},
        {"default is another device", std::string(kVirtual) + "pcm.!default { type null }\n", false, false},
        {"default names another device", std::string(kVirtual) + "pcm.speakers { type null }\npcm.!default speakers\n",
         false, false},
        {"default left as the system has it", kVirtual, false, false},
        {"default names a device that does not exist", std::string(kVirtual) + "pcm.!default nowhere\n", false, false},
        {"aliases in a circle", std::string(kVirtual) + "pcm.a b\npcm.b a\npcm.!default a\n", false, false},
        {"the name in other letter case", std::string(kVirtual) + "pcm.!default \"WaveHarvester\"\n", false, false},
        {"a device of that name in other letter case",
         std::string(kVirtual) + "pcm.WaveHarvester { type null }\npcm.!default \"WaveHarvester\"\n", false, false},
        {"no virtual device at all", "pcm.!default { type null }\n", false, false},
        {"a syntax error", std::string(kVirtual) + "pcm.!default {\n  type null\n", false, true},
    };
    TestEnvironment environment;
    const std::string marker = environment.Path("chooser-started");
    const std::string chooser = environment.Path("chooser.sh");
    // The chooser script appends its arguments to the marker file, so each start leaves one line.
    WriteWholeFile(chooser, "#!/bin/sh\necho \"$@\" >> " + marker + "\n");
    ::chmod(chooser.c_str(), 0755);
    // HOME is saved to be restored after the loop, since each case points it at a new folder.
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("WAVEHARVESTER_DEVICE_CHOOSER", chooser.c_str(), 1);
    ::unsetenv("ALSA_CONFIG_PATH");
    // The message a failing check shows, with the virtual device's description filled in.
    const std::string preferMessage = FormatResourceString(IDS_SET_PREFERRED_DEVICE, "Playback through WaveHarvester");
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new home for each case, so that ALSA reads the configuration afresh.
        const std::string home = environment.Path("home" + std::to_string(++number));
        ::mkdir(home.c_str(), 0700);
        WriteWholeFile(home + "/.asoundrc", c.asoundrc);
        ::setenv("HOME", home.c_str(), 1);
        environment.ClearMessages();
        ::unlink(marker.c_str());

        // A new application and view for each case, so no state from an earlier check carries
        // over.
        ApplicationCore application;
        FakeViewControls controls;
        TransportView view(application, controls);
        // Pressed twice: a correct setting passes every time.
        for (int press = 0; press < 2; ++press)
            EXPECT_EQ(view.m_recording.CheckPreferredDevice(), c.passes ? TRUE : FALSE);

        const std::vector<std::string> messages = environment.Messages();
        if (c.passes) {
            EXPECT_TRUE(messages.empty());
        } else if (c.unreadable) {
            // An unreadable configuration gives one message per press, naming ALSA's update call
            // and both files.
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages[0].rfind("Unexpected error ", 0), 0u) << messages[0];
            EXPECT_NE(messages[0].find("snd_config_update_r /usr/share/alsa/alsa.conf with " + home + "/.asoundrc"),
                      std::string::npos)
                << messages[0];
        } else {
            EXPECT_EQ(messages, (std::vector<std::string>{preferMessage, preferMessage}));
        }
        // The chooser is started only for another device; it runs detached, so wait for it.
        const bool chooserExpected = !c.passes && !c.unreadable;
        // Polls every 10 ms for up to 3,000 tries, about 30 s, until both presses have started the
        // chooser.
        for (int i = 0; i < 3000 && chooserExpected && ReadWholeFile(marker) != "--choose\n--choose\n"; ++i)
            ::usleep(10000);
        // When no chooser is expected, waits 100 ms so that a wrongly started one has time to
        // write the marker.
        if (!chooserExpected)
            ::usleep(100000);
        EXPECT_EQ(ReadWholeFile(marker), chooserExpected ? "--choose\n--choose\n" : "");
    }
    ::setenv("HOME", savedHome.c_str(), 1);
    ::unsetenv("WAVEHARVESTER_DEVICE_CHOOSER");
}

// Parameterised by the kind of private sound server, so each case runs once per server.
class ServerPreferredDeviceCheck : public ::testing::TestWithParam<SoundServerKind> {};

TEST_P(ServerPreferredDeviceCheck, ByDefaultSinkAndAlsaDefault)
{
    struct Case {
        const char* name;
        const char* defaultSink; // made default after loading the sinks; "" for no sink at all
        std::string alsa;        // ALSA's configuration in place of the system's; "" for the system's
        std::string asoundrc;    // the user's file, loaded by the configuration's hook
        bool passes;
    };
    // Routes ALSA's default device into the sound server.
    const std::string intoServer = "pcm.!default { type pulse }\n";
    const Case cases[] = {
        {"the virtual device's sink, ALSA into the server", "waveharvester", intoServer, "", true},
        {"the virtual device's sink, the system's configuration", "waveharvester", "", "", true},
        // The system's hook makes `default` type pulse while a server runs, over the user's line.
        {"the virtual device's sink, the system's configuration and the user's default elsewhere",
         "waveharvester", "", "pcm.!default { type null }\n", true},
        {"the virtual device's sink, ALSA's default the virtual device",
         "waveharvester", std::string(kVirtual) + "pcm.!default waveharvester\n", "", true},
        {"the virtual device's sink, the user's default elsewhere", "waveharvester", intoServer,
         "pcm.!default { type null }\n", false},
        {"the virtual device's sink, ALSA's default a card's device", "waveharvester",
         "pcm.!default { type hw card 0 }\n", "", false},
        {"another sink, ALSA into the server", "real", intoServer, "", false},
        {"another sink, the system's configuration", "real", "", "", false},
        {"no sink at all", "", intoServer, "", false},
    };
    TestEnvironment environment;
    const std::string marker = environment.Path("chooser-started");
    const std::string chooser = environment.Path("chooser.sh");
    WriteWholeFile(chooser, "#!/bin/sh\necho \"$@\" >> " + marker + "\n");
    ::chmod(chooser.c_str(), 0755);
    ::setenv("WAVEHARVESTER_DEVICE_CHOOSER", chooser.c_str(), 1);
    const std::string preferMessage = FormatResourceString(IDS_SET_PREFERRED_DEVICE, "Playback through WaveHarvester");
    // One server for all cases, restarted at the start of each.
    PrivateSoundServer server(GetParam());
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.Restart();
        // An empty name unloads the real sink and loads no other, leaving the server with no sink.
        if (*c.defaultSink == '\0') {
            server.UnloadSink("real");
        } else {
            server.LoadNullSink("waveharvester", "Playback through WaveHarvester");
            server.SetDefaultSink(c.defaultSink);
        }
        // The user's file goes in the server's home folder, where the configuration's hook loads
        // it from.
        const std::string home = server.HomeFolder();
        WriteWholeFile(home + "/.asoundrc", c.asoundrc);
        if (c.alsa.empty()) {
            ::unsetenv("ALSA_CONFIG_PATH");
        } else {
            const std::string alsa = environment.Path("alsa" + std::to_string(++number) + ".conf");
            // This file replaces the system's configuration. It loads the user's file by hook with
            // errors false, so a failure to load that file is not an error.
            WriteWholeFile(alsa, c.alsa + "@hooks [ { func load files [ \"" + home + "/.asoundrc\" ] errors false } ]\n");
            ::setenv("ALSA_CONFIG_PATH", alsa.c_str(), 1);
        }
        environment.ClearMessages();
        ::unlink(marker.c_str());

        ApplicationCore application;
        FakeViewControls controls;
        TransportView view(application, controls);
        // Pressed once here, so a failing case gives exactly one message and one chooser start.
        EXPECT_EQ(view.m_recording.CheckPreferredDevice(), c.passes ? TRUE : FALSE);
        EXPECT_EQ(environment.Messages(), c.passes ? std::vector<std::string>{} : std::vector<std::string>{preferMessage});
        for (int i = 0; i < 3000 && !c.passes && ReadWholeFile(marker) != "--choose\n"; ++i)
            ::usleep(10000);
        if (c.passes)
            ::usleep(100000);
        EXPECT_EQ(ReadWholeFile(marker), c.passes ? "" : "--choose\n");
    }
    ::unsetenv("ALSA_CONFIG_PATH");
    ::unsetenv("WAVEHARVESTER_DEVICE_CHOOSER");
}

// Names each instance after its server kind.
INSTANTIATE_TEST_SUITE_P(Servers, ServerPreferredDeviceCheck,
                         ::testing::Values(SoundServerKind::PulseAudio, SoundServerKind::PipeWire),
                         [](const auto& info) { return std::string(SoundServerName(info.param)); });

} // namespace
