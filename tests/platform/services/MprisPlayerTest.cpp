/*
 * Drives the MPRIS player from both sides: tests publish entries to the shared
 * NowPlayingInfoCenter, and a second connection on a private bus reads properties, calls methods
 * and listens for signals as a desktop would. Commands from the bus are followed the other way,
 * through RemoteControlCenter to a recording receiver, and volume through AudioSession. These
 * three are shared by the whole process, so the fixture resets them around each test. Client calls
 * block on a worker while the test thread turns the loop, and signals are awaited there too, since
 * they arrive only while it turns.
 */
#include "platform/foundation/Files.h"
#include "platform/graphics/Image.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MediaItemArtwork.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/services/MprisPlayer.h"
#include "support/PrivateBus.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

namespace quoravel::test {
namespace {

using namespace platform;

// Keeps the subtypes as plain numbers, in order of arrival, so a test can compare a whole sequence
// at once. A call without an event leaves no trace.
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
    // A failed connection is reported as a test failure but does not throw, so `connection_` can
    // be null afterwards and the destructor allows for it.
    BusClient(RunLoop& loop, const std::string& address) : loop_(loop) {
        GError* error = nullptr;
        // The first flag makes this end the client in the handshake; the second makes GDBus
        // register with the daemon, without which the connection has no bus name and cannot send
        // calls through the bus.
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(connection_, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
    }
    // Both signal callbacks hold a bare `this`, so they are unsubscribed before the connection
    // goes. An id of 0 means that listening was not started.
    ~BusClient() {
        if (signals_)
            g_dbus_connection_signal_unsubscribe(connection_, signals_);
        if (seekSignals_)
            g_dbus_connection_signal_unsubscribe(connection_, seekSignals_);
        if (connection_) {
            g_dbus_connection_close_sync(connection_, nullptr, nullptr);
            g_object_unref(connection_);
        }
    }

    // The reply's body, or null with the error's text in `lastError`.
    GVariant* call(const std::string& destination, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters) {
        // A variant fresh from g_variant_new is floating, and the call would consume it. Sinking
        // it gives this function a reference of its own, which lasts until the worker is done and
        // is dropped below.
        if (parameters)
            g_variant_ref_sink(parameters);
        // The launch policy matters: a deferred task would start only at get(), and the wait below
        // would not see it become ready. Capturing by reference works because get() is reached
        // before this function returns.
        auto reply = std::async(std::launch::async, [&]() -> GVariant* {
            GError* error = nullptr;
            // No reply type is demanded, so a body of another shape is left for the caller to
            // notice. After 5000 ms without an answer the call fails with an error of its own.
            GVariant* body = g_dbus_connection_call_sync(connection_, destination.c_str(), path.c_str(),
                                                         interface.c_str(), method.c_str(), parameters, nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
            if (error) {
                // Written on the worker and read by the test after get(), which orders the two. A
                // call that succeeds leaves the text alone, so it describes the latest failure,
                // not necessarily the latest call.
                lastError = error->message;
                g_error_free(error);
            }
            return body;
        });
        // The zero wait only polls, so the loop keeps turning between looks. Blocking here would
        // keep the player from answering and the call would run into its timeout.
        EXPECT_TRUE(waitWithGLib(loop_, [&] {
            return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        // If the wait above gave up early, this still blocks until the worker ends, so the
        // parameters are not released under it.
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
        // Get wraps the value in a variant inside a tuple. Unpacking takes a new reference to the
        // inner value, which therefore outlives the body released next.
        g_variant_get(body, "(v)", &inner);
        g_variant_unref(body);
        return inner;
    }

    std::string stringProperty(const std::string& busName, const char* name) {
        GVariant* v = property(busName, "org.mpris.MediaPlayer2.Player", name);
        // A missing property and one of another type both read as empty text, so comparing with a
        // word such as "Playing" fails for either.
        std::string text = v && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
        if (v)
            g_variant_unref(v);
        return text;
    }

    // Sets a property as `playerctl` does (Properties.Set); the error's
    // text when refused, else empty.
    std::string set(const std::string& busName, const char* name, GVariant* value) {
        // The "v" in the format takes over a floating `value`, so callers pass a fresh
        // g_variant_new result and do not release it.
        GVariant* body = call(busName, MprisPlayer::ObjectPath, "org.freedesktop.DBus.Properties", "Set",
                              g_variant_new("(ssv)", "org.mpris.MediaPlayer2.Player", name, value));
        if (!body)
            return lastError.empty() ? "refused" : lastError;
        g_variant_unref(body);
        return {};
    }

    // Gives -1 when the property is missing or is no double. The volumes and rates expected here
    // are 0 or more, so a failed read cannot pass for one of them.
    double doubleProperty(const std::string& busName, const char* name) {
        GVariant* v = property(busName, "org.mpris.MediaPlayer2.Player", name);
        double number = v && g_variant_is_of_type(v, G_VARIANT_TYPE_DOUBLE) ? g_variant_get_double(v) : -1;
        if (v)
            g_variant_unref(v);
        return number;
    }

    bool boolProperty(const std::string& busName, const char* name) {
        GVariant* v = property(busName, "org.mpris.MediaPlayer2.Player", name);
        // A failed read also gives false. A test that expects false therefore learns more when it
        // has seen other flags of the same player read true.
        bool flag = v && g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(v);
        if (v)
            g_variant_unref(v);
        return flag;
    }

    // Records the positions of the player's Seeked signals, heard on this
    // thread, in order.
    void listenForSeeks() {
        // The null sender matches whoever emits the signal; interface, member and path do the
        // filtering. GLib delivers it in the main context of the subscribing thread, so `seeks`
        // needs no lock. Call this once per client, as the destructor knows just one id.
        seekSignals_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "org.mpris.MediaPlayer2.Player", "Seeked", MprisPlayer::ObjectPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               void* self) {
                gint64 position = 0;
                g_variant_get(parameters, "(x)", &position);
                static_cast<BusClient*>(self)->seeks.push_back(position);
            },
            this, nullptr);
    }

    // Counts the player's PropertiesChanged signals, heard on this thread,
    // and keeps the names of the properties they carried.
    void listen() {
        // Like the seek subscription this fills its fields on the test thread and is meant to be
        // called once. Changes signalled before it are not recorded, so tests that count from the
        // first publication call it ahead of that.
        signals_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", MprisPlayer::ObjectPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
               void* self) {
                auto* client = static_cast<BusClient*>(self);
                ++client->changes;
                // The signal carries the interface name, a dictionary of changed values and a list
                // of invalidated names. Child 1 is the dictionary; names that were merely
                // invalidated are not recorded.
                GVariant* changed = g_variant_get_child_value(parameters, 1);
                GVariantIter iter;
                g_variant_iter_init(&iter, changed);
                const char* name = nullptr;
                GVariant* value = nullptr;
                // The "&" borrows the key from the dictionary, so it is copied into a string and
                // not freed, while each value comes with a reference that has to be dropped.
                while (g_variant_iter_next(&iter, "{&sv}", &name, &value)) {
                    client->changedNames.push_back(name);
                    g_variant_unref(value);
                }
                g_variant_unref(changed);
            },
            this, nullptr);
    }

    // Counts signals, whereas `changedNames` strings together the names from all of them: one
    // signal with three properties adds 1 here and 3 there. Tests clear these fields to start a
    // new stretch of listening.
    int changes = 0;
    std::vector<std::string> changedNames;
    std::vector<gint64> seeks;
    std::string lastError;

private:
    RunLoop& loop_;
    GDBusConnection* connection_ = nullptr;
    unsigned signals_ = 0;
    unsigned seekSignals_ = 0;
};

// Holds the private bus and the directory for artwork, and resets the shared centres on both sides
// of a test, so that an entry, a disabled command or a changed volume does not carry over to the
// next one.
class MprisPlayerTest : public RunLoopFixture {
protected:
    MprisPlayerTest() {
        NowPlayingInfoCenter::defaultCenter().reset();
        RemoteControlCenter::shared().reset();
        AudioSession::sharedInstance().reset();
        EXPECT_FALSE(bus.address().empty()) << bus.failure();
    }
    // Runs before `bus` and `home` are destroyed, and after the test body's own player and client
    // have gone.
    ~MprisPlayerTest() override {
        NowPlayingInfoCenter::defaultCenter().reset();
        RemoteControlCenter::shared().reset();
        AudioSession::sharedInstance().reset();
    }

    // Times are in seconds. A rate of 1.0 stands for playing and 0.1 for paused, the value the
    // player under test reads as such. Elapsed time and length are doubles here, while the
    // metadata test passes integers, so both forms get used.
    static void publishEntry(const std::string& title, double elapsed, double rate, double length = 3600) {
        NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(NowPlayingInfo{
            {MediaItemPropertyTitle, title},
            {MediaItemPropertyPlaybackDuration, length},
            {NowPlayingInfoPropertyElapsedPlaybackTime, elapsed},
            {NowPlayingInfoPropertyPlaybackRate, rate},
        });
    }

    // The receiver is handed back so that the test can read and clear what it recorded.
    std::shared_ptr<RecordingReceiver> receiveRemoteControl() {
        auto receiver = std::make_shared<RecordingReceiver>();
        RemoteControlCenter::shared().setReceiver(receiver);
        RemoteControlCenter::shared().beginReceivingRemoteControlEvents();
        return receiver;
    }

    // Whether publishing worked is known at once, but the bus name is granted by a reply that
    // needs the loop, hence the wait. No clock is passed, so positions follow from the published
    // time, the rate and the loop's clock.
    std::unique_ptr<MprisPlayer> publish() {
        auto player = MprisPlayer::create({.busAddress = bus.address(),
                                           .artworkDirectory = home.path() / "Caches" / "NowPlaying"});
        EXPECT_TRUE(player->isPublished());
        EXPECT_TRUE(waitWithGLib(loop(), [&] { return player->ownsBusName(); }));
        return player;
    }

    // Sixteen opaque red pixels, 64 bytes of RGBA. The size and colour are plain enough to
    // recognise after the image has been written out as a file and decoded again.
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

// `playerctl -l` lists a player by what follows "org.mpris.MediaPlayer2."
// up to the next dot, and `playerctl -p quoravel` finds it by that word.
TEST_F(MprisPlayerTest, publishesUnderOneShortName_stoppedUntilThereIsAnEntry) {
    auto player = publish();
    EXPECT_EQ(player->busName(), "org.mpris.MediaPlayer2.quoravel");
    BusClient client(loop(), bus.address());
    // Asks the daemon itself, not the player. GetNameOwner answers with an error when nobody owns
    // the name, so a reply is proof of ownership as others on the bus see it.
    GVariant* owner = client.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "GetNameOwner", g_variant_new("(s)", player->busName().c_str()));
    ASSERT_NE(owner, nullptr) << client.lastError;
    g_variant_unref(owner);

    GVariant* identity = client.property(player->busName(), "org.mpris.MediaPlayer2", "Identity");
    ASSERT_NE(identity, nullptr) << client.lastError;
    EXPECT_STREQ(g_variant_get_string(identity, nullptr), "Quoravel");
    g_variant_unref(identity);
    GVariant* desktopEntry = client.property(player->busName(), "org.mpris.MediaPlayer2", "DesktopEntry");
    ASSERT_NE(desktopEntry, nullptr) << client.lastError;
    EXPECT_STREQ(g_variant_get_string(desktopEntry, nullptr), "com.quoravel.player");
    g_variant_unref(desktopEntry);
    EXPECT_EQ(client.stringProperty(player->busName(), "PlaybackStatus"), "Stopped");
}

// Goes through one entry's life: published with all its fields, run on for five seconds, then
// replaced by a paused entry without artwork.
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
    // The signal tells that the player has taken the entry in and announced it; the properties are
    // read after that.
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
    // "^a&s" allocates the array but borrows its strings from the metadata, so g_free on the array
    // alone is right, and the strings may not be used once the metadata is released.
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
    // Seconds become microseconds: 3600 s is 3,600,000,000, too large for 32 bits, so it is looked
    // up as "x", a 64-bit integer.
    EXPECT_EQ(length, 3600LL * 1000000);
    const char* trackId = nullptr;
    // The "o" makes this lookup fail for a plain string: the track id has to be an object path.
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:trackid", "&o", &trackId));
    const char* artUrl = nullptr;
    EXPECT_TRUE(g_variant_dict_lookup(&dict, "mpris:artUrl", "&s", &artUrl));
    ASSERT_NE(artUrl, nullptr);
    // The property holds a file URI, so it is turned back into a path, undoing any escapes, before
    // it is compared with the directory.
    char* artPath = g_filename_from_uri(artUrl, nullptr, nullptr);
    ASSERT_NE(artPath, nullptr) << artUrl;
    EXPECT_TRUE(Files::isWithin(artPath, home.path() / "Caches" / "NowPlaying")) << artPath;
    auto png = Files::read(artPath);
    ASSERT_TRUE(png);
    auto decoded = Image::decode(*png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 4);
    // The first byte is the red channel of the first pixel, 255 in the square that was published.
    EXPECT_EQ(decoded->rgba()[0], 255);
    g_free(artPath);
    g_variant_dict_clear(&dict);
    g_variant_unref(metadata);

    EXPECT_EQ(client.stringProperty(player->busName(), "PlaybackStatus"), "Playing");
    // The position runs on by the loop's clock while playing.
    advanceSeconds(5);
    GVariant* position = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Position");
    ASSERT_NE(position, nullptr);
    // Published at 90 s with rate 1.0, then 5 s on the loop's clock: 90 + 5 × 1.0 = 95 s, with no
    // new publication in between.
    EXPECT_EQ(g_variant_get_int64(position), 95LL * 1000000);
    g_variant_unref(position);

    // Paused (the rate the player publishes is 0.1): the position stands.
    auto changesBefore = client.changes;
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(NowPlayingInfo{
        {MediaItemPropertyTitle, std::string("Night Drive")},
        {NowPlayingInfoPropertyElapsedPlaybackTime, std::int64_t{95}},
        {NowPlayingInfoPropertyPlaybackRate, 0.1},
    });
    // Compares with the count taken before publishing, because signals for the first entry have
    // already raised it above zero.
    EXPECT_TRUE(waitWithGLib(loop(), [&] { return client.changes > changesBefore; }));
    EXPECT_EQ(client.stringProperty(player->busName(), "PlaybackStatus"), "Paused");
    advanceSeconds(5);
    position = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Position");
    ASSERT_NE(position, nullptr);
    // Were 0.1 taken as a real speed, 5 s would have moved this to 95.5 s. Staying at exactly 95 s
    // shows that it is treated as a pause.
    EXPECT_EQ(g_variant_get_int64(position), 95LL * 1000000);
    g_variant_unref(position);
    // The entry without artwork took its file away.
    EXPECT_FALSE(player->artworkFile());
    EXPECT_TRUE(std::filesystem::is_empty(home.path() / "Caches" / "NowPlaying"));
}

TEST_F(MprisPlayerTest, busMethods_becomeRemoteControlEvents) {
    auto player = publish();
    auto receiver = receiveRemoteControl();
    // An entry has to be there before the calls: without one the flags are false and the methods
    // send nothing on.
    publishEntry("Night Drive", 90, 1.0);
    BusClient client(loop(), bus.address());

    struct Case {
        const char* method;
        std::vector<int> subtypes;
    };
    // The numbers are the receiver's subtypes as integers. Stop shares 101 with Pause, and
    // PlayPause has its own 103, so the player does not choose between play and pause itself.
    const Case cases[] = {
        {"Play", {100}}, {"Pause", {101}}, {"PlayPause", {103}}, {"Next", {104}}, {"Previous", {105}},
        // The player has no stop of its own: Stop pauses it.
        {"Stop", {101}},
    };
    for (const auto& test : cases) {
        receiver->subtypes.clear();
        GVariant* reply = client.call(player->busName(), MprisPlayer::ObjectPath, "org.mpris.MediaPlayer2.Player",
                                      test.method, nullptr);
        ASSERT_NE(reply, nullptr) << test.method << ": " << client.lastError;
        g_variant_unref(reply);
        // The method's reply can come back before the event reaches the receiver, so the event is
        // awaited separately. The comparison after it also catches a surplus event that has
        // arrived by then.
        EXPECT_TRUE(waitWithGLib(loop(), [&] { return receiver->subtypes.size() >= test.subtypes.size(); }))
            << test.method;
        EXPECT_EQ(receiver->subtypes, test.subtypes) << test.method;
    }
}

// A client may call a command without reading its flag first; while the
// flag is false the call has no effect, and is no error.
TEST_F(MprisPlayerTest, commandsWhoseFlagIsFalse_haveNoEffect_onlyPlayPauseFailsWithAnError) {
    auto player = publish();
    auto receiver = receiveRemoteControl();
    BusClient client(loop(), bus.address());
    const auto name = player->busName();

    // Holds a function that makes the arguments, not the arguments themselves, because each call
    // uses up its floating variant and some rows are sent more than once.
    struct Case {
        const char* method;
        GVariant* (*parameters)();
    };
    const Case commands[] = {
        {"Play", nullptr},
        {"Stop", nullptr},
        {"Pause", nullptr},
        {"PlayPause", nullptr},
        {"Next", nullptr},
        {"Previous", nullptr},
        {"Seek", [] { return g_variant_new("(x)", gint64{30000000}); }},
        {"Seek", [] { return g_variant_new("(x)", gint64{-30000000}); }},
        {"SetPosition",
         [] { return g_variant_new("(ox)", "/org/mpris/MediaPlayer2/TrackList/NoTrack", gint64{60000000}); }},
    };
    // Sends the table's rows whose method is named, in the table's order and not the list's;
    // "Seek" picks both the forward and the backward row. The receiver must be empty beforehand,
    // or the wait at the end is over at once.
    auto callAll = [&](std::initializer_list<const char*> only) {
        for (const auto& command : commands) {
            if (std::find_if(only.begin(), only.end(), [&](const char* m) { return std::string(m) == command.method; }) ==
                only.end())
                continue;
            GVariant* reply = client.call(name, MprisPlayer::ObjectPath, "org.mpris.MediaPlayer2.Player",
                                          command.method, command.parameters ? command.parameters() : nullptr);
            // The protocol asks an error only of PlayPause while CanPause is false.
            const bool refused = std::string(command.method) == "PlayPause" && !client.boolProperty(name, "CanPause");
            // Checks both directions: a refused call must have no reply, and any other must have
            // one, even though it does nothing.
            EXPECT_EQ(reply == nullptr, refused) << command.method << ": " << client.lastError;
            if (refused) {
                EXPECT_NE(client.lastError.find("nothing to play or pause"), std::string::npos) << client.lastError;
            }
            if (reply)
                g_variant_unref(reply);
        }
        // Events arrive in the order sent: when this one arrives, anything
        // the calls sent has.
        RemoteControlCenter::shared().send({RemoteControlEventSubtype::Stop});
        EXPECT_TRUE(waitWithGLib(loop(), [&] { return !receiver->subtypes.empty(); }));
    };

    // Nothing to play yet: every flag is false, and every command is a no-op.
    for (const char* flag : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious", "CanSeek"})
        EXPECT_FALSE(client.boolProperty(name, flag)) << flag;
    callAll({"Play", "Pause", "PlayPause", "Next", "Previous", "Seek", "SetPosition", "Stop"});
    // 102 is the marker event from callAll. A bus Stop that slipped through would show as 101, so
    // the marker cannot be mistaken for it, and a leaked Play would make the list begin with 100.
    EXPECT_EQ(receiver->subtypes, std::vector<int>{102});

    // With an entry the player plays, pauses and moves, but takes no seek
    // from outside.
    publishEntry("Night Drive", 90, 1.0);
    for (const char* flag : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"})
        EXPECT_TRUE(client.boolProperty(name, flag)) << flag;
    // Seek and SetPosition stay without effect although there is an entry now, and they still
    // answer without an error.
    EXPECT_FALSE(client.boolProperty(name, "CanSeek"));
    receiver->subtypes.clear();
    callAll({"Seek", "SetPosition"});
    EXPECT_EQ(receiver->subtypes, std::vector<int>{102});

    // At the queue's first entry Previous does nothing, and says so; the
    // desktop hears the flag change with the next publication.
    client.listen();
    // Switching the command off is followed by a new publication, which is what brings the flag to
    // the bus here. The elapsed time moves from 90 to 91 s.
    RemoteControlCenter::shared().setCommandEnabled(RemoteControlEventSubtype::PreviousTrack, false);
    publishEntry("Night Drive", 91, 1.0);
    // Looks for the name anywhere in the list, as the signal may carry other properties as well.
    EXPECT_TRUE(waitWithGLib(loop(), [&] {
        return std::find(client.changedNames.begin(), client.changedNames.end(), "CanGoPrevious") !=
               client.changedNames.end();
    }));
    EXPECT_FALSE(client.boolProperty(name, "CanGoPrevious"));
    // Shows that the two directions are independent: Previous is off while Next still works.
    EXPECT_TRUE(client.boolProperty(name, "CanGoNext"));
    receiver->subtypes.clear();
    callAll({"Previous"});
    EXPECT_EQ(receiver->subtypes, std::vector<int>{102});
    RemoteControlCenter::shared().setCommandEnabled(RemoteControlEventSubtype::NextTrack, false);
    publishEntry("Night Drive", 92, 1.0);
    // Read without waiting for a signal: the Get call itself turns the loop until the player has
    // answered.
    EXPECT_FALSE(client.boolProperty(name, "CanGoNext"));
    receiver->subtypes.clear();
    callAll({"Next"});
    EXPECT_EQ(receiver->subtypes, std::vector<int>{102});
}

// One publication, one signal with what it changed: the same entry again
// says nothing, a pause only the status.
TEST_F(MprisPlayerTest, publications_signalOnlyWhatChanged) {
    auto player = publish();
    BusClient client(loop(), bus.address());
    client.listen();
    publishEntry("Night Drive", 0, 1.0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return client.changes >= 1; }));
    // Every property changed from the empty player's at once.
    EXPECT_EQ(client.changes, 1);
    // Marks the end of a stretch of signals, so that silence can be tested without a timeout.
    // Waits until "Volume" is the last name, returns the names before it, and clears the record
    // for the next round. Halving gives a new value each time, 1.0, 0.5, 0.25 and so on, so there
    // is a change to signal.
    auto sentinel = [&] {
        // A volume change is signalled after whatever came before it.
        AudioSession::sharedInstance().setOutputVolume(AudioSession::sharedInstance().outputVolume() / 2);
        EXPECT_TRUE(waitWithGLib(loop(), [&] { return !client.changedNames.empty() && client.changedNames.back() == "Volume"; }));
        auto names = client.changedNames;
        names.pop_back();
        client.changedNames.clear();
        client.changes = 0;
        return names;
    };
    // The result is dropped on purpose: it holds the names from the first publication, which would
    // otherwise be counted in the next comparison.
    sentinel();
    advanceSeconds(1);
    // One second has passed and the entry says 1 s, just where the position had run to, so nothing
    // is new to the desktop.
    publishEntry("Night Drive", 1, 1.0);
    EXPECT_EQ(sentinel(), std::vector<std::string>{});
    // The published rate goes from 1.0 to 0.1, yet just the status is signalled, since the bus
    // property Rate stays at 1.0.
    publishEntry("Night Drive", 1, 0.1);
    EXPECT_EQ(sentinel(), std::vector<std::string>{"PlaybackStatus"});
    publishEntry("Late Set", 0, 0.1);
    EXPECT_EQ(sentinel(), std::vector<std::string>{"Metadata"});
}

TEST_F(MprisPlayerTest, volumeAndRate_areWritableAsPlayerctlSetsThem) {
    auto player = publish();
    auto receiver = receiveRemoteControl();
    BusClient client(loop(), bus.address());
    client.listen();
    const auto name = player->busName();
    EXPECT_DOUBLE_EQ(client.doubleProperty(name, "Volume"), 1.0);

    struct VolumeCase {
        double set;
        double expected;
    };
    // Values outside 0 to 1 are clamped: -0.3 becomes 0.0 and 1.7 becomes 1.0. The expected
    // results run 1.0, 0.5, 0.0, 1.0, 0.25, so each step is a real change and the wait for a
    // signal below can end. Keep neighbours different when adding cases.
    for (const auto& c : {VolumeCase{0.5, 0.5}, VolumeCase{-0.3, 0.0}, VolumeCase{1.7, 1.0}, VolumeCase{0.25, 0.25}}) {
        SCOPED_TRACE(c.set);
        client.changedNames.clear();
        EXPECT_EQ(client.set(name, "Volume", g_variant_new_double(c.set)), "");
        // Checked right after the reply: the session has to have the new volume by the time Set
        // returns.
        EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().outputVolume(), c.expected);
        EXPECT_DOUBLE_EQ(client.doubleProperty(name, "Volume"), c.expected);
        EXPECT_TRUE(waitWithGLib(loop(), [&] {
            return std::find(client.changedNames.begin(), client.changedNames.end(), "Volume") !=
                   client.changedNames.end();
        }));
    }
    // A change made elsewhere in the program reaches the desktop too.
    client.changedNames.clear();
    AudioSession::sharedInstance().setOutputVolume(0.75);
    EXPECT_TRUE(waitWithGLib(loop(), [&] { return !client.changedNames.empty(); }));
    // The list must be exactly this one name: a volume change alone brings no other property
    // along.
    EXPECT_EQ(client.changedNames, std::vector<std::string>{"Volume"});
    EXPECT_DOUBLE_EQ(client.doubleProperty(name, "Volume"), 0.75);
    // A value of the wrong type is refused with an error, unlike a number out of range, and the
    // volume stays as it was.
    EXPECT_NE(client.set(name, "Volume", g_variant_new_string("loud")), "");
    EXPECT_DOUBLE_EQ(AudioSession::sharedInstance().outputVolume(), 0.75);

    // One speed only: 1.0 is taken, other rates are out of range and left
    // alone, and 0 pauses.
    publishEntry("Night Drive", 90, 1.0);
    // 2.0 and 0.5 are answered without an error as well, so a client learns that they were not
    // taken from reading Rate back, or from the two limits below.
    for (double rate : {1.0, 2.0, 0.5}) {
        EXPECT_EQ(client.set(name, "Rate", g_variant_new_double(rate)), "") << rate;
        EXPECT_DOUBLE_EQ(client.doubleProperty(name, "Rate"), 1.0);
    }
    EXPECT_DOUBLE_EQ(client.doubleProperty(name, "MinimumRate"), 1.0);
    EXPECT_DOUBLE_EQ(client.doubleProperty(name, "MaximumRate"), 1.0);
    EXPECT_EQ(client.set(name, "Rate", g_variant_new_double(0.0)), "");
    EXPECT_TRUE(waitWithGLib(loop(), [&] { return !receiver->subtypes.empty(); }));
    // The receiver has been recording since the start of the test, so a single 101 also shows that
    // the volume changes and the other three rates sent no event.
    EXPECT_EQ(receiver->subtypes, std::vector<int>{101});
}

// Each publication is measured against where the position should be by now. Where they agree
// nothing is emitted; where they differ, Seeked carries the new position in microseconds.
TEST_F(MprisPlayerTest, positionJumps_emitSeekedWithTheNewPosition) {
    auto player = publish();
    BusClient client(loop(), bus.address());
    client.listenForSeeks();
    constexpr gint64 s = 1000000;

    publishEntry("Night Drive", 0, 1.0);  // a track starting at 0: expected
    advanceSeconds(10);
    publishEntry("Night Drive", 10, 1.0); // played on: no jump
    // No time has passed since the entry at 10 s, so 600 s cannot be reached by playing on. This
    // is the first signal.
    publishEntry("Night Drive", 600, 1.0); // a seek
    advanceSeconds(5);
    // 600 + 5 = 605 s, where playback had got to, so pausing there is no jump.
    publishEntry("Night Drive", 605, 0.1); // paused where it had run to
    advanceSeconds(30);
    // The 30 s went by while paused and do not count: the position is still 605 s, and resuming
    // there is silent.
    publishEntry("Night Drive", 605, 1.0); // resumed where it stood
    publishEntry("Night Drive", 120, 0.1); // scrubbed back
    // A new title is measured from 0, not from the old track's 120 s. Hence 1800 s is told, while
    // the next track at 0 s is not.
    publishEntry("Late Set", 1800, 1.0);  // the next track starts midway
    publishEntry("Early Set", 0, 1.0);    // and this one at its start
    advanceSeconds(2);
    // Two seconds after starting at 0 the position should be 2 s; 7 s is off by five, which gives
    // the fourth signal.
    publishEntry("Early Set", 7, 1.0);    // cast hand-over: the receiver's own estimate
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return client.seeks.size() >= 4; }));
    // Comparing the whole list also shows that the publications marked as no jump added nothing in
    // between.
    EXPECT_EQ(client.seeks, (std::vector<gint64>{600 * s, 120 * s, 1800 * s, 7 * s}));
    GVariant* position = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Position");
    ASSERT_NE(position, nullptr);
    EXPECT_EQ(g_variant_get_int64(position), 7 * s);
    g_variant_unref(position);
}

// Given the player's clock, the position is the clock's: it does not run on
// while the sound waits, and a clock that lands elsewhere than the published
// time is told with Seeked.
TEST_F(MprisPlayerTest, withThePlayersClock_positionFollowsIt_andItsJumpsEmitSeeked) {
    // The player's clock function reads this by reference, so it is declared before the player and
    // outlives it. Changing it here moves the sound without publishing anything.
    std::optional<double> clock;
    auto player = MprisPlayer::create({.busAddress = bus.address(),
                                       .artworkDirectory = home.path() / "Caches" / "NowPlaying",
                                       .clock = [&] { return clock; }});
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return player->ownsBusName(); }));
    BusClient client(loop(), bus.address());
    client.listenForSeeks();
    constexpr gint64 s = 1000000;
    // Gives microseconds, or -1 when there is no answer, which matches none of the expected
    // positions.
    auto position = [&] {
        GVariant* value = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Position");
        EXPECT_NE(value, nullptr);
        const gint64 microseconds = value ? g_variant_get_int64(value) : -1;
        if (value)
            g_variant_unref(value);
        return microseconds;
    };

    clock = 55.4;
    // The entry says 55 s and the clock 55.4 s; the finer clock wins. As the track starts midway
    // this also emits the first Seeked, with the clock's value.
    publishEntry("Night Drive", 55, 1.0); // midway, published as whole seconds
    EXPECT_EQ(position(), static_cast<gint64>(55.4 * s));
    advanceSeconds(1.2); // the sound has not started yet
    // The loop's clock moved 1.2 s, but the position did not follow, because the player's clock
    // stood still.
    EXPECT_EQ(position(), static_cast<gint64>(55.4 * s));
    clock = 56.4;
    advanceSeconds(1.0); // running on as the published time would
    // Counting on from the published 55 s would give 55 + 1.2 + 1.0 = 57.2 s. The clock's 56.4 s
    // is what is reported, and this lag alone emits no Seeked.
    EXPECT_EQ(position(), static_cast<gint64>(56.4 * s));
    // Falls back from 56.4 s without a new entry, so the jump has to be noticed while the loop's
    // time passes.
    clock = 50.1; // the player went on from elsewhere
    advanceSeconds(1.0);
    ASSERT_TRUE(waitWithGLib(loop(), [&] { return client.seeks.size() >= 2; }));
    // The first value comes from starting midway and the second from the jump back; the standstill
    // and the steady run between them added none.
    EXPECT_EQ(client.seeks, (std::vector<gint64>{static_cast<gint64>(55.4 * s), static_cast<gint64>(50.1 * s)}));
    clock = 51.1;
    advanceSeconds(1.0); // and runs on from there: no more news
    clock = 51.3;
    publishEntry("Night Drive", 51, 0.1); // paused: no jump back
    // The paused entry is rounded down to 51 s, but the position keeps the clock's 51.3 s, so a
    // listener does not see it step back on pausing.
    EXPECT_EQ(position(), static_cast<gint64>(51.3 * s));
    advanceSeconds(3);
    EXPECT_EQ(position(), static_cast<gint64>(51.3 * s));
    // Also covers the run from 50.1 to 51.1 s, the pause and the three seconds after it: none of
    // them adds a signal.
    EXPECT_EQ(client.seeks.size(), 2u);
}

TEST_F(MprisPlayerTest, trackNumber_leftOutWhenThereIsNone) {
    auto player = publish();
    BusClient client(loop(), bus.address());
    // A number of 0 and no number at all must look the same on the bus.
    for (auto number : {std::optional<std::int64_t>{0}, std::optional<std::int64_t>{}}) {
        NowPlayingInfo info{{MediaItemPropertyTitle, std::string("Night Drive")},
                            {NowPlayingInfoPropertyPlaybackRate, 1.0}};
        if (number)
            info[MediaItemPropertyAlbumTrackNumber] = *number;
        NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(info);
        GVariant* metadata = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Metadata");
        ASSERT_NE(metadata, nullptr) << client.lastError;
        GVariantDict dict;
        g_variant_dict_init(&dict, metadata);
        // The -1 is just a label in the failure message for the case without a number.
        EXPECT_FALSE(g_variant_dict_contains(&dict, "xesam:trackNumber")) << number.value_or(-1);
        // The title must be there, or the missing number could simply come from empty metadata.
        EXPECT_TRUE(g_variant_dict_contains(&dict, "xesam:title"));
        g_variant_dict_clear(&dict);
        g_variant_unref(metadata);
    }
}

TEST_F(MprisPlayerTest, metadataLength_isInMicroseconds) {
    auto player = publish();
    BusClient client(loop(), bus.address());
    struct Case {
        double seconds;
        gint64 microseconds;
    };
    // 215.5 s gives 215,500,000 and 0.25 s gives 250,000, so fractions of a second survive. 3600 s
    // gives 3,600,000,000, beyond the 2,147,483,647 that a signed 32-bit integer holds.
    for (const auto& c : {Case{215.5, 215500000}, Case{3600, 3600000000}, Case{0.25, 250000}}) {
        SCOPED_TRACE(c.seconds);
        publishEntry("Night Drive", 0, 0.1, c.seconds);
        GVariant* metadata = client.property(player->busName(), "org.mpris.MediaPlayer2.Player", "Metadata");
        ASSERT_NE(metadata, nullptr) << client.lastError;
        GVariantDict dict;
        g_variant_dict_init(&dict, metadata);
        // Asks for no particular type, so a length of the wrong type is still found and fails the
        // type check below, not this lookup.
        GVariant* length = g_variant_dict_lookup_value(&dict, "mpris:length", nullptr);
        ASSERT_NE(length, nullptr);
        EXPECT_TRUE(g_variant_is_of_type(length, G_VARIANT_TYPE_INT64));
        EXPECT_EQ(g_variant_get_int64(length), c.microseconds);
        g_variant_unref(length);
        g_variant_dict_clear(&dict);
        g_variant_unref(metadata);
    }
}

TEST_F(MprisPlayerTest, withoutABus_publishesNothing_andTheCentreWorksOn) {
    // No socket is made at this path, so connecting fails. create() still returns a player, which
    // reports that it is not published.
    auto player = MprisPlayer::create({.busAddress = "unix:path=" + (home.path() / "no-bus").string(),
                                       .artworkDirectory = home.path() / "art"});
    EXPECT_FALSE(player->isPublished());
    NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(NowPlayingInfo{{MediaItemPropertyTitle, std::string("A")},
                                                                           {MediaItemPropertyArtwork, redSquare()}});
    // Counts from the fixture's reset. The publication is taken in as usual, artwork included,
    // though no bus is there to hear of it.
    EXPECT_EQ(NowPlayingInfoCenter::defaultCenter().publicationCount(), 1u);
}

} // namespace
} // namespace quoravel::test
