#include "platform/foundation/NotificationCenter.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "support/GeneratedAudio.h"
#include "support/PrivateSoundServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include <string_view>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <optional>
#include <string>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::MediaItem;
using platform::MediaItemStatus;
using platform::MpvMediaPlayer;

// The player's choice of sound output, met for real: a private PulseAudio
// server with a null sink takes what the engine plays, and its monitor shows
// whether sound arrived.
class SoundOutputTest : public RealRunLoopFixture {
protected:
    SoundOutputTest() {
        EXPECT_TRUE(GeneratedAudio::writeFile(
            dir / "tone.wav", GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 2.0, .frequency = 440})));
    }

    std::shared_ptr<MediaItem> tone() const { return MediaItem::withURL("file://" + (dir / "tone.wav").string()); }

    // The status an item ended up with, and every status it announced.
    struct Watched {
        std::vector<MediaItemStatus> announced;
        platform::ObserverToken token;
    };
    std::unique_ptr<Watched> watch(const std::shared_ptr<MediaItem>& item) {
        auto watched = std::make_unique<Watched>();
        auto* raw = watched.get();
        watched->token = platform::NotificationCenter::defaultCenter().addObserver(
            MediaItem::StatusDidChangeNotification, item.get(),
            [raw, item = item.get()](const platform::Notification&) { raw->announced.push_back(item->status()); });
        return watched;
    }

    TempDirectory dir;
};

// Saves and restores the output setting around a test that changes it.
class OutputSetting {
public:
    OutputSetting() {
        if (const char* value = std::getenv(MpvMediaPlayer::AudioOutputVariable))
            saved_ = value;
    }
    ~OutputSetting() {
        if (saved_)
            setenv(MpvMediaPlayer::AudioOutputVariable, saved_->c_str(), 1);
        else
            unsetenv(MpvMediaPlayer::AudioOutputVariable);
    }
    void set(const char* value) {
        if (value)
            setenv(MpvMediaPlayer::AudioOutputVariable, value, 1);
        else
            unsetenv(MpvMediaPlayer::AudioOutputVariable);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(SoundOutputTest, defaultOutputChoice_toneReachesTheSoundServersSink) {
    PrivateSoundServer server;
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server could start here (scripts/setup installs pulseaudio): "
                     << server.failure();
    PrivateSoundServer::ProcessEnvironment environment(server);
    OutputSetting setting;
    setting.set(nullptr);

    auto recording = server.record();
    ASSERT_TRUE(recording) << recording.error().text();
    // The recorder is connected once its first (silent) samples arrive.
    ASSERT_TRUE(waitUntil([&] { return (*recording)->bytesSoFar() > 0; }, 10s));
    const auto silence = PrivateSoundServer::loudestWindow((*recording)->stop());
    EXPECT_LT(silence.rms, 50) << "the sink is silent before anything plays";

    recording = server.record();
    ASSERT_TRUE(recording) << recording.error().text();
    ASSERT_TRUE(waitUntil([&] { return (*recording)->bytesSoFar() > 0; }, 10s));

    // The desktop's volume mixer names the program and what it plays.
    platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(platform::NowPlayingInfo{
        {platform::MediaItemPropertyTitle, std::string("SETTLING")},
        {platform::MediaItemPropertyAlbumTitle, std::string("Low $Water")},
    });
    struct ResetNowPlaying {
        ~ResetNowPlaying() { platform::NowPlayingInfoCenter::defaultCenter().reset(); }
    } resetNowPlaying;

    auto player = MpvMediaPlayer::create();
    ASSERT_EQ(player->status(), platform::MediaPlayerStatus::ReadyToPlay)
        << (player->error() ? player->error()->text() : "");
    auto item = tone();
    bool ended = false;
    auto end = platform::NotificationCenter::defaultCenter().addObserver(
        MediaItem::DidPlayToEndTimeNotification, item.get(), [&](const platform::Notification&) { ended = true; });
    player->replaceCurrentItem(item);
    player->setRate(1);
    ASSERT_TRUE(waitUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 15s));
    ASSERT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->text() : "");
    std::string streams;
    const auto named = [&] {
        auto listed = server.sinkInputs();
        streams = listed ? *listed : listed.error().text();
        return streams.find("application.name = \"Quoravel\"") != std::string::npos &&
               streams.find("media.name = \"Low $Water\"") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(named, 10s)) << streams;
    ASSERT_TRUE(waitUntil([&] { return ended || item->status() == MediaItemStatus::Failed; }, 15s));
    EXPECT_TRUE(ended) << (item->error() ? item->error()->text() : "");

    const auto heard = PrivateSoundServer::loudestWindow((*recording)->stop());
    // The tone is half of full scale: about 11,600 RMS; resampling and the
    // sink's mixing may take some of it.
    EXPECT_GT(heard.rms, 3000) << "the sink's monitor stayed silent";
    EXPECT_NEAR(heard.frequency, 440, 20) << "the sink heard something other than the tone";

    // The sink is one of the routes a person can choose.
    ASSERT_TRUE(waitUntil([&] { return player->audioDevices().size() > 1; }, 10s));
    bool listed = false;
    for (const auto& device : player->audioDevices())
        listed = listed || (device.name == std::string("pulse/") + PrivateSoundServer::SinkName &&
                            device.description == PrivateSoundServer::SinkDescription);
    EXPECT_TRUE(listed);
}

// Whether `text` is whole UTF-8 characters.
bool wholeUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3
                                                   : (lead & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The stream's name is the setwave's as the now-playing entry gives it, cut
// to a length a sound server takes, at a character: the cut falls among
// characters of every width, and a name that fits is left whole.
TEST_F(SoundOutputTest, streamName_longSetwaveName_isCutAtACharacter) {
    struct ResetNowPlaying {
        ~ResetNowPlaying() { platform::NowPlayingInfoCenter::defaultCenter().reset(); }
    } resetNowPlaying;
    const std::string ellipsis = "\u2026";
    struct Case {
        const char* name;
        std::string head;
        std::string repeated;
    } cases[] = {
        {"two-byte", "$", "\u00e9"},
        {"two-byte, shifted", "$$", "\u00e9"},
        {"three-byte", "$", "\u97f3"},
        {"three-byte, shifted", "a$", "\u97f3"},
        {"four-byte", "", "\U0001F3B6"},
        {"four-byte, shifted", "$$$", "\U0001F3B6"},
        {"ascii", "${title}", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = c.head;
        while (name.size() < 200000)
            name += c.repeated;
        platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(platform::NowPlayingInfo{
            {platform::MediaItemPropertyTitle, std::string("SETTLING")},
            {platform::MediaItemPropertyAlbumTitle, name},
        });
        const std::string given = MpvMediaPlayer::streamTitle();
        EXPECT_LE(given.size(), MpvMediaPlayer::MaxStreamTitleBytes);
        EXPECT_TRUE(wholeUtf8(given));
        ASSERT_TRUE(given.ends_with(ellipsis)) << given;
        const std::string kept = given.substr(0, given.size() - ellipsis.size());
        EXPECT_TRUE(name.starts_with(kept));
        // As much of the name as fits: one more character would not.
        EXPECT_GT(kept.size() + c.repeated.size() + ellipsis.size(), MpvMediaPlayer::MaxStreamTitleBytes);
    }

    for (std::size_t length : {std::size_t{1}, MpvMediaPlayer::MaxStreamTitleBytes}) {
        const std::string name(length, 'n');
        platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(
            platform::NowPlayingInfo{{platform::MediaItemPropertyAlbumTitle, name}});
        EXPECT_EQ(MpvMediaPlayer::streamTitle(), name);
    }
}

// A setwave's name of any length plays: the sound server takes only so long
// a stream name and drops a client that sends a longer one, so the name it
// is given is cut, at a character, and the stream stays.
TEST_F(SoundOutputTest, veryLongSetwaveName_playsUnderAShortenedStreamName) {
    PrivateSoundServer server;
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server could start here (scripts/setup installs pulseaudio): "
                     << server.failure();
    PrivateSoundServer::ProcessEnvironment environment(server);
    OutputSetting setting;
    setting.set(nullptr);
    // 200,000 characters, the cut falling among dollar signs (which the
    // engine is given doubled, and shows single).
    std::string name(300, '$');
    while (name.size() < 200000)
        name += "\xc3\xa9";
    platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(platform::NowPlayingInfo{
        {platform::MediaItemPropertyAlbumTitle, name},
    });
    struct ResetNowPlaying {
        ~ResetNowPlaying() { platform::NowPlayingInfoCenter::defaultCenter().reset(); }
    } resetNowPlaying;
    ASSERT_TRUE(GeneratedAudio::writeFile(
        dir / "long.wav", GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 20.0, .frequency = 440})));
    auto item = MediaItem::withURL("file://" + (dir / "long.wav").string());

    auto player = MpvMediaPlayer::create();
    player->replaceCurrentItem(item);
    player->setRate(1);
    ASSERT_TRUE(waitUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 15s));
    ASSERT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->text() : "");
    EXPECT_TRUE(waitUntil([&] { return player->currentTime().value_or(0) > 1.0; }, 15s))
        << "stuck at " << player->currentTime().value_or(-1) << " s";
    std::string streams;
    const auto named = [&] {
        auto listed = server.sinkInputs();
        streams = listed ? *listed : listed.error().text();
        return streams.find("media.name = \"" + MpvMediaPlayer::streamTitle() + "\"") != std::string::npos;
    };
    EXPECT_TRUE(waitUntil(named, 10s)) << streams.substr(0, 2000);
    EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->text() : "");
}

// A sound server that drops the player's stream each time the engine opens
// it again: the item fails as having no sound output, as when none opens,
// instead of waiting for its load time-out while it says it plays.
TEST_F(SoundOutputTest, soundServerKeepsDroppingTheStream_itemFailsAsNoSoundOutput) {
    PrivateSoundServer server;
    if (!server.running())
        GTEST_SKIP() << "no private PulseAudio server could start here (scripts/setup installs pulseaudio): "
                     << server.failure();
    PrivateSoundServer::ProcessEnvironment environment(server);
    OutputSetting setting;
    setting.set(nullptr);
    ASSERT_TRUE(GeneratedAudio::writeFile(
        dir / "long.wav", GeneratedAudio::sineWav(GeneratedAudio::Sine{.seconds = 60.0, .frequency = 440})));
    auto item = MediaItem::withURL("file://" + (dir / "long.wav").string());
    auto watched = watch(item);
    MpvMediaPlayer::Options options;
    options.loadTimeout = 60s;
    auto player = MpvMediaPlayer::create(options);
    player->replaceCurrentItem(item);
    player->setRate(1);
    int dropped = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (auto count = server.dropPlayingClients())
                dropped += *count;
            return item->status() == MediaItemStatus::Failed;
        },
        45s))
        << "dropped " << dropped << " times";
    ASSERT_TRUE(item->error());
    EXPECT_EQ(item->error()->code, MediaItem::AudioOutputFailed) << item->error()->text();
    // In the output's own words.
    EXPECT_NE(item->error()->description.find("Connection terminated"), std::string::npos) << item->error()->text();
    EXPECT_EQ(watched->announced.back(), MediaItemStatus::Failed);
}

// An output that can't open fails the item with its own code and a reason a
// person can read, and the item is never announced as ready (it would
// otherwise be counted as a listen that started).
struct FailedOutputCase {
    const char* name;
    const char* output;
    bool withDeadServer;
};

class FailedOutputTest : public SoundOutputTest, public ::testing::WithParamInterface<FailedOutputCase> {};

TEST_P(FailedOutputTest, itemFailsAsAudioOutputFailed_neverReady) {
    const auto& param = GetParam();
    // A sound server that has gone: the engine's own order finds nothing.
    std::optional<PrivateSoundServer> gone;
    std::optional<PrivateSoundServer::ProcessEnvironment> environment;
    if (param.withDeadServer) {
        gone.emplace();
        if (!gone->running())
            GTEST_SKIP() << "no private PulseAudio server could start here: " << gone->failure();
        environment.emplace(*gone);
        gone.reset();
    }
    MpvMediaPlayer::Options options;
    options.audioOutput = param.output;
    auto player = MpvMediaPlayer::create(options);
    auto item = tone();
    auto watched = watch(item);
    player->replaceCurrentItem(item);
    player->setRate(1);
    ASSERT_TRUE(waitUntil([&] { return item->status() == MediaItemStatus::Failed; }, 15s));
    ASSERT_TRUE(item->error());
    EXPECT_EQ(item->error()->code, MediaItem::AudioOutputFailed) << item->error()->text();
    EXPECT_NE(item->error()->description.find("could not be opened"), std::string::npos) << item->error()->text();
    EXPECT_EQ(watched->announced, std::vector<MediaItemStatus>{MediaItemStatus::Failed});
}

INSTANTIATE_TEST_SUITE_P(Outputs, FailedOutputTest,
                         ::testing::Values(FailedOutputCase{"NamedOutputDoesNotExist", "no-such-output", false},
                                           FailedOutputCase{"EngineNamesOnlyDevicesAuto", "auto", false},
                                           FailedOutputCase{"NamedServerHasGone", "pulse", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A session bus address that nobody serves, for the test's length: it
// only notes whether anything connected to it.
class UnservedSessionBus {
public:
    explicit UnservedSessionBus(const std::filesystem::path& folder) : path_(folder / "bus") {
        if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            saved_ = value;
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 8) == 0;
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path_.string()).c_str(), 1);
    }
    ~UnservedSessionBus() {
        if (saved_)
            setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
        else
            unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool listening() const { return listening_; }
    // Whether a connection came (and waits to be accepted) by now.
    bool knocked() const {
        int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return false;
        ::close(connection);
        return true;
    }

private:
    std::filesystem::path path_;
    std::optional<std::string> saved_;
    int fd_ = -1;
    bool listening_ = false;
};

// Without any sound server the engine tries the desktop's outputs in turn;
// the libraries behind them keep their complaints off the terminal, the item
// alone says what happened, and nothing reaches for the session bus (an
// output that does would start one through D-Bus's autolaunch where none
// runs, forking inside this multithreaded process).
TEST_F(SoundOutputTest, noSoundServer_librariesSayNothingOnTheTerminal) {
    std::optional<PrivateSoundServer> gone;
    gone.emplace();
    if (!gone->running())
        GTEST_SKIP() << "no private PulseAudio server could start here: " << gone->failure();
    PrivateSoundServer::ProcessEnvironment environment(*gone);
    gone.reset();
    OutputSetting setting;
    setting.set(nullptr);
    UnservedSessionBus bus(dir.path());
    ASSERT_TRUE(bus.listening());

    testing::internal::CaptureStderr();
    auto player = MpvMediaPlayer::create();
    auto item = tone();
    player->replaceCurrentItem(item);
    player->setRate(1);
    const bool failed = waitUntil([&] { return item->status() == MediaItemStatus::Failed; }, 15s);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(failed);
    EXPECT_EQ(item->error()->code, MediaItem::AudioOutputFailed) << item->error()->text();
    EXPECT_EQ(said.find("ALSA lib"), std::string::npos) << said;
    EXPECT_EQ(said.find("pw."), std::string::npos) << said;
    EXPECT_EQ(said, "");
    EXPECT_FALSE(bus.knocked()) << "an output asked the session bus for something";
}

// The sound server was down when the player started, so its sinks were not
// among the routes (the route button hides); once it is back and plays, they
// are listed again and the button can show.
TEST_F(SoundOutputTest, soundServerBack_itsSinksAreListedAgain) {
    OutputSetting setting;
    setting.set(nullptr);
    std::shared_ptr<MpvMediaPlayer> player;
    {
        // A server that has gone: its socket stays named in the environment.
        std::optional<PrivateSoundServer> gone;
        gone.emplace();
        if (!gone->running())
            GTEST_SKIP() << "no private PulseAudio server could start here: " << gone->failure();
        PrivateSoundServer::ProcessEnvironment environment(*gone);
        gone.reset();
        player = MpvMediaPlayer::create();
        ASSERT_TRUE(waitUntil([&] { return !player->audioDevices().empty(); }, 10s));
    }
    auto listsSink = [&] {
        for (const auto& device : player->audioDevices())
            if (device.name == std::string("pulse/") + PrivateSoundServer::SinkName)
                return true;
        return false;
    };
    EXPECT_FALSE(listsSink());

    PrivateSoundServer server;
    ASSERT_TRUE(server.running()) << server.failure();
    PrivateSoundServer::ProcessEnvironment environment(server);
    auto item = tone();
    player->replaceCurrentItem(item);
    player->setRate(1);
    ASSERT_TRUE(waitUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 15s));
    ASSERT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->text() : "");
    EXPECT_TRUE(waitUntil(listsSink, 15s));
}

TEST_F(SoundOutputTest, outputSetting_namesTheOutput_unsetMeansTheDesktopsOutputs) {
    OutputSetting setting;
    setting.set(nullptr);
    EXPECT_EQ(MpvMediaPlayer::Options{}.audioOutput, "");
    setting.set("");
    EXPECT_EQ(MpvMediaPlayer::Options{}.audioOutput, "");

    // The setting reaches the engine: "null" plays here without any server.
    setting.set("null");
    MpvMediaPlayer::Options options;
    EXPECT_EQ(options.audioOutput, "null");
    auto player = MpvMediaPlayer::create(options);
    auto item = tone();
    player->replaceCurrentItem(item);
    ASSERT_TRUE(waitUntil([&] { return item->status() != MediaItemStatus::Unknown; }, 15s));
    EXPECT_EQ(item->status(), MediaItemStatus::ReadyToPlay) << (item->error() ? item->error()->text() : "");

    setting.set("no-such-output");
    auto wrong = MpvMediaPlayer::create();
    auto failing = tone();
    wrong->replaceCurrentItem(failing);
    ASSERT_TRUE(waitUntil([&] { return failing->status() != MediaItemStatus::Unknown; }, 15s));
    ASSERT_EQ(failing->status(), MediaItemStatus::Failed);
    EXPECT_EQ(failing->error()->code, MediaItem::AudioOutputFailed);
    EXPECT_NE(failing->error()->description.find("no-such-output"), std::string::npos) << failing->error()->text();
}

} // namespace
} // namespace quoravel::test
