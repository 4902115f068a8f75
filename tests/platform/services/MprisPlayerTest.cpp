#include "platform/foundation/Files.h"
#include "platform/graphics/Image.h"
#include "platform/media/MediaItemArtwork.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/services/MprisPlayer.h"
#include "support/PrivateBus.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using namespace platform;

struct RecordingReceiver : RemoteControlReceiver {
    void remoteControlReceivedWithEvent(const std::optional<RemoteControlEvent>& event) override {
        if (event)
            subtypes.push_back(static_cast<int>(event->subtype));
    }
    std::vector<int> subtypes;
};

// A separate client on the private bus. Its calls block, so they run on a
// worker thread while this thread serves the player through GLib.
class BusClient {
public:
    BusClient(RunLoop& loop, const std::string& address) : loop_(loop) {
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
    }
    ~BusClient() {
        if (signals_)
            g_dbus_connection_signal_unsubscribe(connection_, signals_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    // The reply's body, or null with the error's text in `lastError`.
    GVariant* call(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters) {
        if (parameters)
            g_variant_ref_sink(parameters);
        auto reply = std::async(std::launch::async, [&]() -> GVariant* {
            GError* error = nullptr;
            GVariant* body = g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(),
                                                         interface.c_str(), method.c_str(), parameters, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (error) {
                lastError = error->message;
                g_error_free(error);
            }
            return body;
        });
        EXPECT_TRUE(waitWithGLib(loop_, [&] {
            return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        GVariant* body = reply.get();
        if (parameters)
            g_variant_unref(parameters);
        return body;
    }

    // The property's value (owned by the caller), or null.
    GVariant* property(const std::string& busName, const char* interface, const char* name) {
        GVariant* body = call(busName, MprisPlayer::ObjectPath, "org.freedesktop.DBus.Properties", "Get",
                              g_variant_new("(ss)", interface, name));
        if (!body)
            return nullptr;
        GVariant* inner = nullptr;
        g_variant_get(body, "(v)", &inner);
        g_variant_unref(body);
        return inner;
    }

    std::string stringProperty(const std::string& busName, const char* name) {
        GVariant* v = property(busName, "org.mpris.MediaPlayer2.Player", name);
        std::string text = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
        if (v)
            g_variant_unref(v);
        return text;
    }

    // Counts the player's PropertiesChanged signals, heard on this thread.
    void listen() {
        signals_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", MprisPlayer::ObjectPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, void* self) {
                ++static_cast<BusClient*>(self)->changes;
            },
            this, nullptr);
    }

    int changes = 0;
    std::string lastError;

private:
    RunLoop& loop_;
    GDBusConnection* connection_ = nullptr;
    unsigned signals_ = 0;
};

class MprisPlayerTest : public RunLoopFixture {
protected:
    MprisPlayerTest() {
        NowPlayingInfoCenter::defaultCenter().reset();
        RemoteControlCenter::shared().reset();
        EXPECT_FALSE(bus.address().empty()) << bus.failure();
    }
    ~MprisPlayerTest() override {
        NowPlayingInfoCenter::defaultCenter().reset();
        RemoteControlCenter::shared().reset();
    }

    std::unique_ptr<MprisPlayer> publish() {
        auto player = MprisPlayer::create({.applicationId = "com.quoravel.player",
                                           .identity = "Quoravel",
                                           .busAddress = bus.address(),
                                           .artworkDirectory = home.path() / "Caches" / "NowPlaying"});
        EXPECT_TRUE(player->isPublished());
        EXPECT_TRUE(waitWithGLib(loop(), [&] { return player->ownsBusName(); }));
        return player;
    }

    static std::shared_ptr<MediaItemArtwork> redSquare() {
        std::vector<std::uint8_t> pixels;
        for (int i = 0; i < 4 * 4; ++i)
            pixels.insert(pixels.end(), {255, 0, 0, 255});
        auto image = Image::fromRgba(4, 4, pixels);
        EXPECT_TRUE(image);
        return std::make_shared<MediaItemArtwork>(std::make_shared<Image>(*image));
    }

    TempDirectory home;
    PrivateBus bus;
};

TEST_F(MprisPlayerTest, publishesUnderTheApplicationsName_stoppedUntilThereIsAnEntry) {
    auto player = publish();
    EXPECT_EQ(player->busName(), "org.mpris.MediaPlayer2.com.quoravel.player");
    BusClient client(loop(), bus.address());
    GVariant* owner = client.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", player->busName().c_str()));
    ASSERT_NE(owner, nullptr) << client.lastError;
    g_variant_unref(owner);

    GVariant* identity = client.property(player->busName(), "org.mpris.MediaPlayer2", "Identity");
    ASSERT_NE(identity, nullptr) << client.lastError;
    EXPECT_STREQ(g_variant_get_string(identity, nullptr), "Quoravel");
    g_variant_unref(identity);
    EXPECT_EQ(client.stringProperty(player->busName(), "PlaybackStatus"), "Stopped");
}

TEST_F(MprisPlayerTest, entry_isPublishedAsMetadataStatusAndRunningPosition) {
    auto player = publish();
    BusClient client(loop(), bus.address());
    client.listen();
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(NowPlayingInfo{
        {MediaItemPropertyTitle, std::string("Night Drive")},
        {MediaItemPropertyArtist, std::string("Ada")},
        {MediaItemPropertyAlbumTitle, std::string("Late Set")},
        {MediaItemPropertyAlbumArtist, std::string("Uploader")},
        {MediaItemPropertyAlbumTrackCount, std::int64_t{12}},
        {MediaItemPropertyAlbumTrackNumber, std::int64_t{4}},
        {MediaItemPropertyPlaybackDuration, std::int64_t{3600}},
        {NowPlayingInfoPropertyElapsedPlaybackTime, std::int64_t{90}},
        {NowPlayingInfoPropertyPlaybackRate, 1.0},
        {MediaItemPropertyArtwork, redSquare()},
    });
    EXPECT_TRUE(waitWithGLib(loop(), [&] { return client.changes >= 1; }));

    GVariant* metadata = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Metadata");
    ASSERT_NE(metadata, nullptr) << client.lastError;
    GVariantDict dict;
    g_variant_dict_init(&dict, metadata);
    const char* title = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:title", "&s", &title));
    EXPECT_STREQ(title, "Night Drive");
    const char* album = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:album", "&s", &album));
    EXPECT_STREQ(album, "Late Set");
    const char** artists = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:artist", "^a&s", &artists));
    ASSERT_NE(artists, nullptr);
    EXPECT_STREQ(artists[0], "Ada");
    EXPECT_EQ(artists[1], nullptr);
    g_free(artists);
    const char** albumArtists = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:albumArtist", "^a&s", &albumArtists));
    ASSERT_NE(albumArtists, nullptr);
    EXPECT_STREQ(albumArtists[0], "Uploader");
    g_free(albumArtists);
    gint32 track = 0;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "xesam:trackNumber", "i", &track));
    EXPECT_EQ(track, 4);
    gint64 length = 0;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:length", "x", &length));
    EXPECT_EQ(length, 3600LL * 1000000);
    const char* trackId = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:trackid", "&o", &trackId));
    const char* artUrl = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:artUrl", "&s", &artUrl));
    ASSERT_NE(artUrl, nullptr);
    char* artPath = g_filename_from_uri(artUrl, nullptr, nullptr);
    ASSERT_NE(artPath, nullptr) << artUrl;
    EXPECT_TRUE(Files::isWithin(artPath, home.path() / "Caches" / "NowPlaying")) << artPath;
    auto png = Files::read(artPath);
    ASSERT_TRUE(png);
    auto decoded = Image::decode(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 4);
    EXPECT_EQ(decoded->rgba()[0], 255);
    g_free(artPath);
    g_variant_dict_clear(&dict);
    g_variant_unref(metadata);

    EXPECT_EQ(client.stringProperty(player->busName(), "PlaybackStatus"), "Playing");
    // The position runs on by the loop's clock while playing.
    advanceSeconds(5);
    GVariant* position = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(g_variant_get_int64(position), 95LL * 1000000);
    g_variant_unref(position);

    // Paused (the rate the player publishes is 0.1): the position stands.
    auto changesBefore = client.changes;
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(NowPlayingInfo{
        {MediaItemPropertyTitle, std::string("Night Drive")},
        {NowPlayingInfoPropertyElapsedPlaybackTime, std::int64_t{95}},
        {NowPlayingInfoPropertyPlaybackRate, 0.1},
    });
    EXPECT_TRUE(waitWithGLib(loop(), [&] { return client.changes > changesBefore; }));
    EXPECT_EQ(client.stringProperty(player->busName(), "PlaybackStatus"), "Paused");
    advanceSeconds(5);
    position = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(g_variant_get_int64(position), 95LL * 1000000);
    g_variant_unref(position);
    // The entry without artwork took its file away.
    EXPECT_FALSE(player->artworkFile());
    EXPECT_TRUE(std::filesystem::is_empty(home.path() / "Caches" / "NowPlaying"));
}

TEST_F(MprisPlayerTest, busMethods_becomeRemoteControlEvents) {
    auto player = publish();
    auto receiver = std::make_shared<RecordingReceiver>();
    RemoteControlCenter::shared().setReceiver(receiver);
    RemoteControlCenter::shared().beginReceivingRemoteControlEvents();
    BusClient client(loop(), bus.address());

    struct Case {
        const char* method;
        GVariant* parameters;
        std::vector<int> subtypes;
    };
    const Case cases[] = {
        {"Play", nullptr, {100}},
        {"Pause", nullptr, {101}},
        {"PlayPause", nullptr, {103}},
        {"Next", nullptr, {104}},
        {"Previous", nullptr, {105}},
        {"Stop", nullptr, {102}},
        {"Seek", g_variant_new("(x)", gint64{-5000000}), {106, 107}},
        {"Seek", g_variant_new("(x)", gint64{5000000}), {108, 109}},
    };
    for (const auto& test : cases) {
        receiver->subtypes.clear();
        GVariant* reply = client.call(player->busName(), MprisPlayer::ObjectPath, "org.mpris.MediaPlayer2.Player",
                                      test.method, test.parameters);
        ASSERT_NE(reply, nullptr) << test.method << ": " << client.lastError;
        g_variant_unref(reply);
        EXPECT_TRUE(waitWithGLib(loop(), [&] { return receiver->subtypes.size() >= test.subtypes.size(); }))
            << test.method;
        EXPECT_EQ(receiver->subtypes, test.subtypes) << test.method;
    }
}

TEST_F(MprisPlayerTest, withoutABus_publishesNothing_andTheCentreWorksOn) {
    auto player = MprisPlayer::create({.applicationId = "com.quoravel.player",
                                       .busAddress = "unix:path=" + (home.path() / "no-bus").string(),
                                       .artworkDirectory = home.path() / "art"});
    EXPECT_FALSE(player->isPublished());
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(NowPlayingInfo{{MediaItemPropertyTitle, std::string("A")},
                                                                           {MediaItemPropertyArtwork, redSquare()}});
    EXPECT_EQ(NowPlayingInfoCenter::defaultCenter().publicationCount(), 1u);
}

} // namespace
} // namespace quoravel::test
