/*
 * Checks which outputs the route picker offers, what selecting one does, and what happens to
 * playback when devices come and go. Two fixtures build the same set of objects, a real player on
 * the "null" audio output with an AudioRoutes over it. One is fed device lists through
 * simulateAudioDeviceList, the other starts a sound server and waits for the engine's real list.
 * Both count onChange calls in changes and collect the posted route change reasons in heard, so a
 * test can act and then compare what was recorded. A table of device lists from several kinds of
 * machine then checks the filtering name by name.
 */
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/services/AudioRoutes.h"
#include "support/PrivateSoundServer.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quoravel::test {
namespace {

using namespace platform;

// Expectations come directly after each simulated list with no waiting, so these tests rely on a
// list being fully handled before simulateAudioDeviceList returns.
class AudioRoutesTest : public RealRunLoopFixture {
protected:
    AudioRoutesTest() {
        MpvMediaPlayer::Options options;
        // With mpv's null output the player needs no sound card, so these tests run on a machine
        // without one.
        options.audioOutput = "null";
        player = MpvMediaPlayer::create(options);
        routes = std::make_unique<AudioRoutes>(player);
        routes->onChange = [this] { ++changes; };
        // Subscribes to the shared session as sender, the object the reasons are expected to come
        // from. The callback writes to heard through this, so it must not run once the fixture is
        // gone.
        reasons = NotificationCenter::defaultCenter().addObserver(
            AudioSession::RouteChangeNotification, &AudioSession::sharedInstance(), [this](const Notification& n) {
                // A notification with no reason under this key is not recorded, so heard counts
                // reasons and not notifications.
                if (auto* reason = n.info<std::uint64_t>(AudioSession::RouteChangeReasonKey))
                    heard.push_back(*reason);
            });
    }

    std::shared_ptr<MpvMediaPlayer> player;
    std::unique_ptr<AudioRoutes> routes;
    int changes = 0;
    std::vector<std::uint64_t> heard;
    // Declared last and so destroyed first, while heard, which the callback writes to, still
    // exists.
    ObserverToken reasons;
};

// The engine's real list, with a sound server of the test's own whose sink
// is the route a person would pick.
class AudioRoutesWithServerTest : public RealRunLoopFixture {
protected:
    // When the server did not start, the constructor returns early and leaves environment, player
    // and routes empty. A constructor cannot skip a test, so each test on this fixture has to
    // check server.running() before it touches routes.
    AudioRoutesWithServerTest() {
        if (!server.running())
            return;
        // Put in place before the player is created, so the engine starts with the server's
        // environment already set.
        environment.emplace(server);
        MpvMediaPlayer::Options options;
        options.audioOutput = "null";
        player = MpvMediaPlayer::create(options);
        routes = std::make_unique<AudioRoutes>(player);
        routes->onChange = [this] { ++changes; };
        reasons = NotificationCenter::defaultCenter().addObserver(
            AudioSession::RouteChangeNotification, &AudioSession::sharedInstance(), [this](const Notification& n) {
                if (auto* reason = n.info<std::uint64_t>(AudioSession::RouteChangeReasonKey))
                    heard.push_back(*reason);
            });
    }

    // Declared first, so it is built before anything that uses it and destroyed last: the routes
    // and the player go first, then the environment, then the server.
    test::PrivateSoundServer server;
    std::optional<test::PrivateSoundServer::ProcessEnvironment> environment;
    std::shared_ptr<MpvMediaPlayer> player;
    std::unique_ptr<AudioRoutes> routes;
    int changes = 0;
    std::vector<std::uint64_t> heard;
    ObserverToken reasons;
};

TEST_F(AudioRoutesWithServerTest, realDeviceList_listsTheDefaultFirst_andSelectingSetsTheEnginesDevice) {
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server could start here: " << server.failure();
    // The engine reports its real devices some time after the player is created, so the test runs
    // the loop until something besides the default is listed. Reading the list earlier could find
    // the default alone.
    ASSERT_TRUE(waitUntil([&] { return routes->hasAlternativeRoute(); }));
    auto list = routes->routes();
    // The machine running the test may add devices of its own, so the list can't be compared
    // whole. Instead each entry must be the default or have a name of an accepted form: a pulse or
    // pipewire sink, a name with CARD= in it, or an ALSA hw or plughw device.
    for (const auto& route : list)
        EXPECT_TRUE(route.isDefault || route.name.starts_with("pulse/") || route.name.starts_with("pipewire/") ||
                    route.name.find("CARD=") != std::string::npos || route.name.starts_with("alsa/hw:") ||
                    route.name.starts_with("alsa/plughw:"))
            << route.name << " is not a place a person would send sound to";
    // The engine puts the driver in front of the sink's own name, so the server's sink is looked
    // for as "pulse/" followed by SinkName.
    auto sink = std::find_if(list.begin(), list.end(), [](const AudioRoutes::Route& r) {
        return r.name == std::string("pulse/") + test::PrivateSoundServer::SinkName;
    });
    ASSERT_NE(sink, list.end());
    EXPECT_EQ(sink->description, test::PrivateSoundServer::SinkDescription);
    EXPECT_EQ(list.front().name, "auto");
    EXPECT_TRUE(list.front().isDefault);
    EXPECT_TRUE(list.front().selected);
    EXPECT_FALSE(routes->isAlternativeRouteActive());

    // Takes the first entry that isn't the default. It need not be the private server's sink,
    // since selecting and reading back works by name alone.
    auto other = std::find_if(list.begin(), list.end(), [](const AudioRoutes::Route& r) { return !r.isDefault; });
    ASSERT_NE(other, list.end()) << "the engine lists an output besides the default";
    EXPECT_TRUE(routes->hasAlternativeRoute());
    ASSERT_TRUE(routes->select(other->name));
    EXPECT_EQ(routes->selectedRoute(), other->name);
    EXPECT_TRUE(routes->isAlternativeRouteActive());
    // A lower bound and not an exact count, as a real engine may report its list more than once.
    EXPECT_GE(changes, 2);

    // A name that isn't listed is refused and the earlier selection stays. The empty heard also
    // shows that neither the list's arrival nor a selection posts a reason.
    auto refused = routes->select("no-such-device");
    ASSERT_FALSE(refused);
    EXPECT_EQ(routes->selectedRoute(), other->name);
    EXPECT_TRUE(heard.empty());
}

TEST_F(AudioRoutesTest, selectedDeviceVanishing_pausesFallsBackAndPostsOldDeviceUnavailable) {
    using Device = MpvMediaPlayer::AudioDevice;
    // Each simulated list is the complete set of devices and not a difference: a device counts as
    // gone when the next list leaves it out.
    player->simulateAudioDeviceList({{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    ASSERT_TRUE(routes->select("pulse/speakers"));
    player->setRate(1.0);

    // Headphones plugged in: a new route, nothing paused.
    player->simulateAudioDeviceList(
        {{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}, {"pulse/headphones", "Headphones"}});
    // One reason after two lists and a selection: the first list and the select call posted
    // nothing, and 1 came from the headphones being added.
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(player->rate(), 1.0);
    ASSERT_TRUE(routes->select("pulse/headphones"));

    // And pulled out again.
    player->simulateAudioDeviceList(std::vector<Device>{{"auto", "Autoselect device"}, {"pulse/speakers", "Speakers"}});
    // The headphones were the selected route, so losing them appends 2, sets the rate to 0.0 and
    // moves the selection back to "auto". The speakers are still listed, so an alternative route
    // remains though none is active.
    EXPECT_EQ(heard, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(player->rate(), 0.0);
    EXPECT_EQ(routes->selectedRoute(), "auto");
    EXPECT_FALSE(routes->isAlternativeRouteActive());
    EXPECT_TRUE(routes->hasAlternativeRoute());

    // An unselected device leaving changes no playback.
    player->setRate(1.0);
    // The speakers were selected at the start, but the selection is "auto" since the fallback.
    // Their leaving therefore adds no reason and keeps the rate at 1.0.
    player->simulateAudioDeviceList(std::vector<Device>{{"auto", "Autoselect device"}});
    EXPECT_EQ(heard.size(), 2u);
    EXPECT_EQ(player->rate(), 1.0);
    EXPECT_FALSE(routes->hasAlternativeRoute());
}

// Device lists libmpv gave on real machines, and what the picker shows of
// them.
struct DeviceListCase {
    // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::vector<MpvMediaPlayer::AudioDevice> engine;
    // Compared as a whole vector, so the order and any repeated entry count as well as the names.
    std::vector<std::string> shown;
};

class AudioRoutesListTest : public AudioRoutesTest, public ::testing::WithParamInterface<DeviceListCase> {};

TEST_P(AudioRoutesListTest, pickerShowsSinksAndCards_notPlugInsOrBareDrivers) {
    player->simulateAudioDeviceList(GetParam().engine);
    std::vector<std::string> shown;
    for (const auto& route : routes->routes())
        shown.push_back(route.name);
    EXPECT_EQ(shown, GetParam().shown);
    // Descriptions are looked up by name in the engine's list, so a route may not be shown under a
    // name or text the engine did not give.
    for (const auto& route : routes->routes()) {
        auto engine = std::find_if(GetParam().engine.begin(), GetParam().engine.end(),
                                   [&](const auto& device) { return device.name == route.name; });
        ASSERT_NE(engine, GetParam().engine.end());
        EXPECT_EQ(route.description, engine->description) << "the engine's description is what a person reads";
    }
    // The default takes one place, so an alternative exists from two entries on: NoCardNoServer
    // shows 1 and expects false, LaptopOnPulseAudio shows 8 and expects true.
    EXPECT_EQ(routes->hasAlternativeRoute(), shown.size() > 1);
}

// Thirteen entries that no expected list contains. With them NoCardNoServer has 16 devices (auto,
// these, jack and sdl) and shows one.
const std::vector<MpvMediaPlayer::AudioDevice> alsaPlugIns = {
    {"alsa", "Default (alsa)"},
    {"alsa/lavrate", "Rate Converter Plugin Using Libav/FFmpeg Library"},
    {"alsa/samplerate", "Rate Converter Plugin Using Samplerate Library"},
    {"alsa/speexrate", "Rate Converter Plugin Using Speex Resampler"},
    {"alsa/jack", "JACK Audio Connection Kit"},
    {"alsa/oss", "Open Sound System"},
    {"alsa/pulse", "PulseAudio Sound Server"},
    {"alsa/pipewire", "PipeWire Sound Server"},
    {"alsa/speex", "Plugin using Speex DSP (resample, agc, denoise, echo, dereverb)"},
    {"alsa/upmix", "Plugin for channel upmix (4,6,8)"},
    {"alsa/vdownmix", "Plugin for channel downmix (stereo) with a simple spacialization"},
    {"alsa/default", "Default ALSA Output (currently PulseAudio Sound Server)"},
    {"alsa/null", "Discard all samples (playback) or generate zero samples (capture)"},
};

// Joins the parts in the order given. A braced list can't splice an existing vector between
// literal entries, which the table needs for alsaPlugIns.
std::vector<MpvMediaPlayer::AudioDevice> joined(std::initializer_list<std::vector<MpvMediaPlayer::AudioDevice>> parts) {
    std::vector<MpvMediaPlayer::AudioDevice> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

const MpvMediaPlayer::AudioDevice autoDevice{"auto", "Autoselect device"};

// The rows fix some finer points of the filter. CARD= in a name is not enough: the laptop's dmix
// and usbstream entries have it and are hidden, while sysdefault, front and hdmi are shown. Where
// a sink is listed under both pipewire/ and pulse/, the pipewire/ one stays. A bare driver such as
// "pipewire" or "jack" is hidden, and so is "alsa/" with nothing after the slash. The last
// argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Machines, AudioRoutesListTest,
    ::testing::Values(
        // A server without a sound card: only the plug-ins and bare drivers.
        DeviceListCase{"NoCardNoServer",
                       joined({{autoDevice}, alsaPlugIns, {{"jack", "Default (jack)"}, {"sdl", "Default (sdl)"}}}),
                       {"auto"}},
        // A laptop on PulseAudio: its sinks, then ALSA's view of the card.
        DeviceListCase{
            "LaptopOnPulseAudio",
            joined({{autoDevice,
                   {"pulse/alsa_output.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
                   {"pulse/bluez_sink.00_1B_66_A1_B2_C3.a2dp_sink", "Headphones"}},
                  alsaPlugIns,
                  {{"alsa/hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog/Direct hardware device without any conversions"},
                   {"alsa/plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog/Hardware device with all software conversions"},
                   {"alsa/sysdefault:CARD=PCH", "HDA Intel PCH, ALC3246 Analog/Default Audio Device"},
                   {"alsa/front:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog/Front output / input"},
                   {"alsa/dmix:CARD=PCH,DEV=0", "HDA Intel PCH, ALC3246 Analog/Direct sample mixing device"},
                   {"alsa/usbstream:CARD=PCH", "HDA Intel PCH/USB Stream Output"},
                   {"alsa/hdmi:CARD=PCH,DEV=0", "HDA Intel PCH, HDMI 0/HDMI Audio Output"}},
                  {{"jack", "Default (jack)"}}}),
            {"auto", "pulse/alsa_output.pci-0000_00_1f.3.analog-stereo", "pulse/bluez_sink.00_1B_66_A1_B2_C3.a2dp_sink",
             "alsa/hw:CARD=PCH,DEV=0", "alsa/plughw:CARD=PCH,DEV=0", "alsa/sysdefault:CARD=PCH",
             "alsa/front:CARD=PCH,DEV=0", "alsa/hdmi:CARD=PCH,DEV=0"}},
        // PipeWire with its PulseAudio service: each sink listed twice by the
        // engine, shown once.
        DeviceListCase{"PipeWireWithPulseService",
                       joined({{autoDevice,
                              {"pipewire", "Default (pipewire)"},
                              {"pipewire/alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo", "Scarlett 2i2 Analog Stereo"},
                              {"pipewire/alsa_output.pci-0000_0a_00.1.hdmi-stereo", "HDMI / DisplayPort Output"},
                              {"pulse/alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo", "Scarlett 2i2 Analog Stereo"},
                              {"pulse/alsa_output.pci-0000_0a_00.1.hdmi-stereo", "HDMI / DisplayPort Output"}},
                             alsaPlugIns}),
                       {"auto", "pipewire/alsa_output.usb-Focusrite_Scarlett_2i2-00.analog-stereo",
                        "pipewire/alsa_output.pci-0000_0a_00.1.hdmi-stereo"}},
        // Plain ALSA with numbered devices and other drivers' entries.
        DeviceListCase{"BareAlsaMachine",
                       joined({{autoDevice, {"alsa/hw:0,0", "card 0"}, {"alsa/plughw:1", "card 1"},
                              {"alsa/surround51:CARD=Generic,DEV=0", "HD-Audio Generic, ALC1220 Analog/5.1 Surround output"},
                              {"alsa/iec958:CARD=Generic,DEV=0", "HD-Audio Generic, ALC1220 Digital/IEC958 (S/PDIF) Digital Audio Output"},
                              {"oss//dev/dsp", "/dev/dsp"},
                              {"openal/OpenAL Soft", "OpenAL Soft"},
                              {"alsa/", "nothing after the slash"},
                              {"alsa/samplerate_best", "Rate Converter Plugin Using Samplerate Library"}}}),
                       {"auto", "alsa/hw:0,0", "alsa/plughw:1", "alsa/surround51:CARD=Generic,DEV=0",
                        "alsa/iec958:CARD=Generic,DEV=0"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The device is set on the player directly and not through select. The filter would normally hide
// alsa/upmix and leave one entry, but the device in use must stay visible, so two are expected.
TEST_F(AudioRoutesTest, aHiddenDeviceInUse_isStillShownTicked) {
    player->simulateAudioDeviceList({autoDevice, {"alsa/upmix", "Plugin for channel upmix (4,6,8)"}});
    ASSERT_TRUE(player->setAudioDevice("alsa/upmix"));
    auto shown = routes->routes();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].name, "alsa/upmix");
    EXPECT_TRUE(shown[1].selected);
}

// Lets go of the fixture's routes before the player they were built on, then builds an AudioRoutes
// on an empty pointer. Without a player even "auto" is neither listed nor selectable.
TEST_F(AudioRoutesTest, withoutAPlayer_thereAreNoRoutes_andSelectingFails) {
    routes.reset();
    player.reset();
    AudioRoutes orphan(std::shared_ptr<MpvMediaPlayer>{});
    EXPECT_TRUE(orphan.routes().empty());
    EXPECT_FALSE(orphan.hasAlternativeRoute());
    EXPECT_FALSE(orphan.select("auto"));
}

} // namespace
} // namespace quoravel::test
