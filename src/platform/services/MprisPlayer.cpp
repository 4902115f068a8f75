/*
 * Shows the now-playing entry to the desktop as an MPRIS player and turns the desktop's commands
 * into remote-control events. `update` copies each new entry into fields; `property` builds its
 * answers from them, both for clients that ask and for `emitChanged`, which signals what differs
 * from the last signal. The position is kept as a number of seconds and the moment it held, from
 * which `runningSeconds` runs on; the player's own clock, when there is one, takes precedence.
 * `call` changes no field itself: an effect shows once the entry changes.
 */
#include "platform/services/MprisPlayer.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/media/AudioSession.h"
#include "platform/media/MediaItemArtwork.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/services/SessionBus.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace quoravel::platform {

namespace {

// Both names must be spelled as in the introspection data, where `connect` looks them up.
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

// The player plays at one speed only.
constexpr double kRate = 1.0;

// Published elapsed times are whole seconds and the position runs on by the
// clock in between, so a new entry lands up to a second off the running
// position without any jump; a larger difference is a jump.
constexpr double kJumpSeconds = 1.5;

// GLib checks calls against this description before the handlers run, so only Volume and Rate can
// reach `setProperty`. Every property listed here needs an answer in `property` with the same
// type.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="readwrite"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="readwrite"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>)";

// Parsed once and kept for good, as the interfaces looked up in it are part of it.
GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = [] {
        GError* error = nullptr;
        GDBusNodeInfo* parsed = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!parsed)
            fatalError(std::string("MPRIS introspection data does not parse: ") + error->message);
        return parsed;
    }();
    return info;
}

std::string busNameFor(const std::string& playerName) {
    return "org.mpris.MediaPlayer2." + SessionBus::nameElement(playerName);
}

// Only declared: the string and double forms below are the ones that exist. Both give none for a
// key that is missing or holds another type.
template <class T>
std::optional<T> value(const NowPlayingInfo& info, const char* key);

// `std::any` matches the exact type held, so a text stored from a literal is found only as `const
// char*`. A null pointer counts as none.
template <>
std::optional<std::string> value(const NowPlayingInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end())
        return std::nullopt;
    if (auto* s = std::any_cast<std::string>(&it->second))
        return *s;
    if (auto* c = std::any_cast<const char*>(&it->second); c && *c)
        return std::string(*c);
    return std::nullopt;
}

// `std::any_cast` converts nothing: an int can't be read as a double, so each number type is tried
// in turn. A type not tried here gives none.
template <>
std::optional<double> value(const NowPlayingInfo& info, const char* key) {
    auto it = info.find(key);
    if (it == info.end())
        return std::nullopt;
    const std::any& v = it->second;
    if (auto* d = std::any_cast<double>(&v))
        return *d;
    if (auto* f = std::any_cast<float>(&v))
        return *f;
    if (auto* i = std::any_cast<std::int64_t>(&v))
        return static_cast<double>(*i);
    if (auto* i = std::any_cast<int>(&v))
        return *i;
    if (auto* u = std::any_cast<std::uint64_t>(&v))
        return static_cast<double>(*u);
    return std::nullopt;
}

} // namespace

// `connect` comes first, so that the `update` at the end can already signal. That `update` takes
// in an entry published before this object existed. The observers and the timer hold a plain
// pointer, which the destructor makes sure they don't outlive.
std::unique_ptr<MprisPlayer> MprisPlayer::create(Options options) {
    std::unique_ptr<MprisPlayer> player(new MprisPlayer(std::move(options)));
    player->connect();
    player->observer_ = NotificationCenter::defaultCenter().addObserver(
        NowPlayingInfoCenter::DidChangeNotification, &NowPlayingInfoCenter::defaultCenter(),
        [raw = player.get()](const Notification&) { raw->update(); });
    // `update` doesn't signal the volume, as it belongs to the audio session and not to the entry;
    // this observer does.
    player->volumeObserver_ = NotificationCenter::defaultCenter().addObserver(
        AudioSession::OutputVolumeDidChangeNotification, &AudioSession::sharedInstance(),
        [raw = player.get()](const Notification&) { raw->emitChanged({"Volume"}); });
    // Looking once a second means a jump the entry doesn't tell of is signalled about a second
    // after it happens.
    if (player->options_.clock)
        player->clockCheck_ = RunLoop::main().scheduleTimer(seconds(1.0), Repeats::Yes,
                                                            [raw = player.get()] { raw->checkClock(); });
    player->update();
    return player;
}

MprisPlayer::MprisPlayer(Options options) : options_(std::move(options)) {
    if (options_.artworkDirectory.empty())
        options_.artworkDirectory = Paths::home() / "Caches" / "NowPlaying";
    busName_ = busNameFor(options_.playerName);
}

MprisPlayer::~MprisPlayer() {
    // The timer and both observers call into this object, so they are stopped before the
    // connection is closed.
    clockCheck_.invalidate();
    for (auto& [name, value] : signalled_)
        g_variant_unref(value);
    observer_.reset();
    volumeObserver_.reset();
    // The name goes first, so clients see the player leave before its objects do.
    if (nameOwner_)
        g_bus_unown_name(nameOwner_);
    if (connection_) {
        if (rootRegistration_)
            g_dbus_connection_unregister_object(connection_, rootRegistration_);
        if (playerRegistration_)
            g_dbus_connection_unregister_object(connection_, playerRegistration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
    // The picture is of use only while the player is published. A failure to remove it is ignored.
    if (artworkFile_) {
        std::error_code ec;
        std::filesystem::remove(*artworkFile_, ec);
    }
}

// Failing here is not fatal: `registered_` stays false, which makes both signal methods return at
// once, and the rest goes on tracking the entry.
void MprisPlayer::connect() {
    auto connection = SessionBus::connect(options_.busAddress);
    if (!connection) {
        std::fprintf(stderr, "MPRIS: no session bus (%s); the now-playing entry is not published\n",
                     connection.error().description.c_str());
        return;
    }
    connection_ = *connection;
    GError* error = nullptr;
    auto* node = introspection();
    rootRegistration_ = g_dbus_connection_register_object(connection_, ObjectPath,
                                                          g_dbus_node_info_lookup_interface(node, kRootInterface),
                                                          vtable(), this, nullptr, &error);
    // Tried only when the first registration worked, so `error` is set once at most; GLib needs it
    // to be null when passed in.
    if (rootRegistration_)
        playerRegistration_ = g_dbus_connection_register_object(
            connection_, ObjectPath, g_dbus_node_info_lookup_interface(node, kPlayerInterface), vtable(), this,
            nullptr, &error);
    if (!rootRegistration_ || !playerRegistration_) {
        std::fprintf(stderr, "MPRIS: cannot export the player: %s\n", error ? error->message : "unknown");
        if (error)
            g_error_free(error);
        return;
    }
    // Set only when both interfaces are exported, and before the name is asked for, so that a
    // client finding the name finds a complete player.
    registered_ = true;
    // Without queueing, a second instance does not wait for the name: the lost callback runs and
    // the first one keeps it.
    nameOwner_ = g_bus_own_name_on_connection(
        connection_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const char*, void* self) { static_cast<MprisPlayer*>(self)->nameOwned_ = true; },
        [](GDBusConnection*, const char* name, void* self) {
            auto* player = static_cast<MprisPlayer*>(self);
            if (player->nameOwned_ || player->registered_)
                std::fprintf(stderr, "MPRIS: the bus name %s is not ours (another instance runs?)\n", name);
            player->nameOwned_ = false;
        },
        this, nullptr);
}

// Replaces everything known about the entry, in an order that matters. The old texts and the old
// running position are read first, because the lines below overwrite them. The artwork is written
// before the signal, as Metadata carries its URL. The jump is judged last, once the new position
// and its moment are in place.
void MprisPlayer::update() {
    const auto& entry = NowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
    // Copies, not references, so they still hold the old texts when compared below.
    const auto previous = std::make_tuple(title_, artist_, album_, albumArtist_);
    const bool hadEntry = hasEntry_;
    // Where the position had run to under the entry before this one.
    const double running = hadEntry ? runningSeconds() : 0.0;
    hasEntry_ = entry.has_value();
    if (!entry) {
        title_ = artist_ = album_ = albumArtist_ = std::nullopt;
        trackNumber_ = std::nullopt;
        lengthSeconds_ = std::nullopt;
        elapsedSeconds_ = rate_ = 0;
        writeArtwork(nullptr);
    } else {
        title_ = value<std::string>(*entry, MediaItemPropertyTitle);
        artist_ = value<std::string>(*entry, MediaItemPropertyArtist);
        album_ = value<std::string>(*entry, MediaItemPropertyAlbumTitle);
        albumArtist_ = value<std::string>(*entry, MediaItemPropertyAlbumArtist);
        auto number = value<double>(*entry, MediaItemPropertyAlbumTrackNumber);
        // Numbers count from 1; 0 stands for none.
        trackNumber_ = number && *number >= 1 ? std::optional<std::int64_t>(static_cast<std::int64_t>(*number))
                                              : std::nullopt;
        auto length = value<double>(*entry, MediaItemPropertyPlaybackDuration);
        // A length that is negative, infinite or not a number counts as unknown: Metadata then
        // leaves it out and the position has no upper limit.
        lengthSeconds_ = length && std::isfinite(*length) && *length >= 0 ? length : std::nullopt;
        elapsedSeconds_ = value<double>(*entry, NowPlayingInfoPropertyElapsedPlaybackTime).value_or(0);
        // An infinite or undefined time would spoil the comparisons and the rounding to
        // microseconds later on.
        if (!std::isfinite(elapsedSeconds_))
            elapsedSeconds_ = 0;
        rate_ = value<double>(*entry, NowPlayingInfoPropertyPlaybackRate).value_or(0);
        std::shared_ptr<MediaItemArtwork> artwork;
        if (auto it = entry->find(MediaItemPropertyArtwork); it != entry->end())
            if (auto* held = std::any_cast<std::shared_ptr<MediaItemArtwork>>(&it->second))
                artwork = *held;
        // Also called with null, for an entry without artwork, which removes the previous file.
        writeArtwork(artwork);
    }
    // Belongs to `elapsedSeconds_`: the two together say where the position was and when, so they
    // must change together.
    elapsedAt_ = RunLoop::main().now();
    // The published time is whole seconds; the player's clock is where
    // the sound is.
    if (auto clock = clockSeconds(); clock && hasEntry_)
        elapsedSeconds_ = *clock;
    // A track is known by its four texts alone. A changed length, artwork or track number keeps
    // the track's id, and so does the same song played again with the same texts. Losing an entry
    // that had texts counts as a change too.
    const bool newTrack = previous != std::make_tuple(title_, artist_, album_, albumArtist_);
    if (newTrack)
        ++track_;
    // Position is left out, since the protocol has clients follow it through Seeked instead.
    emitChanged({"PlaybackStatus", "Metadata", "CanGoNext", "CanGoPrevious", "CanPlay", "CanPause"});
    // Clients run the position on by themselves from the last one they
    // heard: at the old position for the same track, from 0 for a new one.
    // Whatever else the entry says (a seek, a scrub, playback moving to or
    // from a receiver, a track starting midway) they must hear.
    if (hasEntry_) {
        // `running` is what clients show by now. If that is 62.4 and the same track's new entry
        // says 62, the difference of 0.4 stays silent; if it says 90, the 27.6 is signalled. A new
        // track is measured from 0, so one starting at 30 is signalled as well.
        const double expected = hadEntry && !newTrack ? running : 0.0;
        if (std::abs(positionSeconds() - expected) >= kJumpSeconds)
            emitSeeked();
    }
}

// Keeps one PNG file on disk for the current artwork. Artwork is compared by pointer, so an update
// with the same object costs no encoding. A picture that can't be had, encoded or written leaves
// `artworkFile_` empty, and is not tried again until other artwork or none comes.
void MprisPlayer::writeArtwork(const std::shared_ptr<MediaItemArtwork>& artwork) {
    if (artwork == artworkSource_)
        return;
    artworkSource_ = artwork;
    auto old = std::move(artworkFile_);
    // Needed after the move, which leaves the optional holding an emptied path rather than
    // nothing.
    artworkFile_.reset();
    if (artwork) {
        const Image* image = nullptr;
        // The artwork may hold a shared pointer to an image or the image itself, so both are asked
        // for.
        if (auto* shared = artwork->image<std::shared_ptr<Image>>())
            image = shared->get();
        else
            image = artwork->image<Image>();
        if (image) {
            auto png = image->pngData();
            if (png) {
                // A new name for new artwork: the desktop may cache by URL.
                auto name = "artwork-" + std::to_string(std::hash<std::string>{}(*png)) + ".png";
                auto file = options_.artworkDirectory / name;
                auto written = Files::createDirectories(options_.artworkDirectory);
                if (written)
                    written = Files::writeAtomically(file, *png, Files::Durability::ProcessCrash);
                if (written)
                    artworkFile_ = file;
                else
                    std::fprintf(stderr, "MPRIS: cannot write the artwork: %s\n", written.error().text().c_str());
            }
        }
    }
    // The name comes from a hash of the bytes, so equal pictures from different artwork objects
    // share one file. Removing the old path then would delete the file just written.
    if (old && old != artworkFile_) {
        std::error_code ec;
        std::filesystem::remove(*old, ec);
    }
}

// None means the position must be worked out from the entry: there is no clock, it has no answer
// now, or its answer is not finite. A negative time is raised to 0.
std::optional<double> MprisPlayer::clockSeconds() const {
    if (!options_.clock)
        return std::nullopt;
    auto seconds = options_.clock();
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    return std::max(0.0, *seconds);
}

// The clock counts only while there is an entry, and stops at the length: 200.3 in a track of 200
// gives 200. `runningSeconds` keeps to the same limit.
double MprisPlayer::positionSeconds() const {
    if (auto clock = clockSeconds(); clock && hasEntry_)
        return lengthSeconds_ ? std::min(*clock, *lengthSeconds_) : *clock;
    return runningSeconds();
}

// Compares the clock with what clients reckon. If the entry said 10 and five seconds have passed,
// they show 15; a clock at 12 is 3 behind and is signalled, one at 14 is only 1 behind and is left
// alone.
void MprisPlayer::checkClock() {
    // The player may land elsewhere than the published time said, or fall
    // behind it while its sound waits; clients run the position on by
    // themselves and must hear of it.
    auto clock = clockSeconds();
    if (!hasEntry_ || !clock)
        return;
    if (std::abs(positionSeconds() - runningSeconds()) < kJumpSeconds)
        return;
    // The reckoning starts again from the clock's time, so the same jump is not signalled at every
    // tick.
    elapsedSeconds_ = *clock;
    elapsedAt_ = RunLoop::main().now();
    emitSeeked();
}

// Adds the time since `elapsedAt_` only while the rate is exactly 1; at another rate the position
// stands still, which matches the "Paused" that `property` reports. From 30, twelve seconds later
// gives 42, or 40 if the track is 40 long.
double MprisPlayer::runningSeconds() const {
    double seconds = elapsedSeconds_;
    if (hasEntry_ && rate_ == 1.0)
        seconds += std::chrono::duration<double>(RunLoop::main().now() - elapsedAt_).count();
    if (lengthSeconds_ && seconds > *lengthSeconds_)
        seconds = *lengthSeconds_;
    return std::max(0.0, seconds);
}

// MPRIS counts in microseconds: 1.5 seconds becomes 1500000.
std::int64_t MprisPlayer::positionMicroseconds() const {
    return static_cast<std::int64_t>(std::llround(positionSeconds() * 1e6));
}

// Gives a floating reference, which whoever receives it takes over. A fact that is unknown is left
// out instead of being sent empty; only the track id is always there.
GVariant* MprisPlayer::metadata() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // The number rises with each new track, so clients can tell one track from the next. Without
    // an entry it is the path MPRIS reserves for no track.
    std::string trackId = hasEntry_ ? "/com/quoravel/Track/" + std::to_string(track_)
                                    : "/org/mpris/MediaPlayer2/TrackList/NoTrack";
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid", g_variant_new_object_path(trackId.c_str()));
    // MPRIS wants artists as a list of strings, so the one name known becomes a list of one.
    auto list = [](const std::string& one) {
        const char* items[] = {one.c_str(), nullptr};
        return g_variant_new_strv(items, 1);
    };
    if (title_)
        g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title_->c_str()));
    if (artist_)
        g_variant_builder_add(&builder, "{sv}", "xesam:artist", list(*artist_));
    if (album_)
        g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album_->c_str()));
    if (albumArtist_)
        g_variant_builder_add(&builder, "{sv}", "xesam:albumArtist", list(*albumArtist_));
    if (trackNumber_)
        g_variant_builder_add(&builder, "{sv}", "xesam:trackNumber",
                              g_variant_new_int32(static_cast<gint32>(*trackNumber_)));
    if (lengthSeconds_)
        g_variant_builder_add(&builder, "{sv}", "mpris:length",
                              g_variant_new_int64(static_cast<std::int64_t>(std::llround(*lengthSeconds_ * 1e6))));
    if (artworkFile_) {
        // Gives null for a path that is not absolute; the artwork is then left out. The text is
        // copied into the variant, so it is freed here.
        char* uri = g_filename_to_uri(artworkFile_->c_str(), nullptr, nullptr);
        if (uri) {
            g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(uri));
            g_free(uri);
        }
    }
    return g_variant_builder_end(&builder);
}

// Null stands for an unknown property, which `onGetProperty` turns into an error. Any other value
// is a new floating reference.
GVariant* MprisPlayer::property(const std::string& interface, const std::string& name) const {
    if (interface == kRootInterface) {
        if (name == "CanQuit" || name == "CanRaise" || name == "HasTrackList")
            return g_variant_new_boolean(FALSE);
        if (name == "Identity")
            return g_variant_new_string(options_.identity.c_str());
        if (name == "DesktopEntry")
            return g_variant_new_string(options_.desktopEntry.c_str());
        if (name == "SupportedUriSchemes" || name == "SupportedMimeTypes")
            return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }
    if (name == "PlaybackStatus")
        return g_variant_new_string(!hasEntry_ ? "Stopped" : rate_ == 1.0 ? "Playing" : "Paused");
    // Equal lowest and highest rates tell clients that the speed can't be changed.
    if (name == "Rate" || name == "MinimumRate" || name == "MaximumRate")
        return g_variant_new_double(kRate);
    if (name == "Volume")
        return g_variant_new_double(AudioSession::sharedInstance().outputVolume());
    if (name == "Metadata")
        return metadata();
    if (name == "Position")
        return g_variant_new_int64(positionMicroseconds());
    // `can` compares against these same property names, so a new flag has to be spelled alike in
    // both.
    if (name == "CanGoNext" || name == "CanGoPrevious" || name == "CanPlay" || name == "CanPause" ||
        name == "CanSeek")
        return g_variant_new_boolean(can(name));
    if (name == "CanControl")
        return g_variant_new_boolean(TRUE);
    return nullptr;
}

// Answers both the Can properties and the checks in `call`, so what is offered and what is obeyed
// can't drift apart. CanPlay and CanPause depend on there being an entry, not on whether it is
// playing now.
bool MprisPlayer::can(const std::string& what) const {
    // Every command needs an entry to act on. Seeking from outside has no
    // command in the player: the remote-control events for it do nothing.
    if (what == "CanSeek")
        return false;
    if (!hasEntry_)
        return false;
    // Moving needs somewhere to move to, by the player's own rule.
    if (what == "CanGoNext")
        return RemoteControlCenter::shared().isCommandEnabled(RemoteControlEventSubtype::NextTrack);
    if (what == "CanGoPrevious")
        return RemoteControlCenter::shared().isCommandEnabled(RemoteControlEventSubtype::PreviousTrack);
    return true;
}

// False makes `onSetProperty` answer with an error; a value that is understood but ignored gives
// true.
bool MprisPlayer::setProperty(const std::string& interface, const std::string& name, GVariant* value) {
    if (interface != kPlayerInterface || !g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE))
        return false;
    double number = g_variant_get_double(value);
    if (name == "Volume") {
        // Negative means silent; more than full is not amplified.
        if (std::isnan(number))
            return true;
        // NaN was turned away above because `std::clamp` would let it through. Here 1.7 becomes 1
        // and -0.2 becomes 0. Clients hear of the change through the volume observer, not from
        // this method.
        AudioSession::sharedInstance().setOutputVolume(std::clamp(number, 0.0, 1.0));
        return true;
    }
    // Pausing goes through `call`, so the CanPause check holds here as well.
    if (name == "Rate") {
        // 0 stands for Pause; any other rate than the one the player has
        // lies outside MinimumRate...MaximumRate and is ignored.
        if (number == 0.0)
            (void)call(kPlayerInterface, "Pause", nullptr);
        return true;
    }
    return false;
}

// Signals, out of `names`, only the properties whose value differs from the one last signalled,
// kept in `signalled_`. Each name must be one `property` knows on the player interface, as a null
// value is not handled here.
void MprisPlayer::emitChanged(std::initializer_list<const char*> names) {
    if (!registered_)
        return;
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    bool any = false;
    for (const char* name : names) {
        // Turns the floating reference into one this method owns, to be either handed to
        // `signalled_` or given back.
        GVariant* value = g_variant_ref_sink(property(kPlayerInterface, name));
        // For a name not signalled before, the map takes over the reference. For a known one
        // nothing is stored, and the two values are compared.
        auto [it, fresh] = signalled_.try_emplace(name, value);
        if (!fresh) {
            if (g_variant_equal(it->second, value)) {
                g_variant_unref(value);
                continue;
            }
            // The replaced value's reference is released first, so the map holds exactly one per
            // name, as the destructor expects.
            g_variant_unref(it->second);
            it->second = value;
        }
        g_variant_builder_add(&changed, "{sv}", name, value);
        any = true;
    }
    if (!any) {
        // A builder that is never ended must be cleared, or what it allocated leaks.
        g_variant_builder_clear(&changed);
        return;
    }
    GError* error = nullptr;
    // The null destination sends the signal to everyone listening. The last null is an empty list
    // of invalidated properties, since each changed value is sent along.
    if (!g_dbus_connection_emit_signal(connection_, nullptr, ObjectPath, "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged",
                                       g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr), &error)) {
        std::fprintf(stderr, "MPRIS: cannot signal a change: %s\n", error->message);
        g_error_free(error);
    }
}

// Sends the position as it is at this moment, so callers set `elapsedSeconds_` and `elapsedAt_`
// beforehand.
void MprisPlayer::emitSeeked() {
    if (!registered_)
        return;
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection_, nullptr, ObjectPath, kPlayerInterface, "Seeked",
                                       g_variant_new("(x)", static_cast<gint64>(positionMicroseconds())), &error)) {
        std::fprintf(stderr, "MPRIS: cannot signal a seek: %s\n", error->message);
        g_error_free(error);
    }
}

// False means the client gets an error, which happens only for PlayPause with nothing to pause.
// Everything else counts as handled, even when it does nothing.
bool MprisPlayer::call(const std::string& interface, const std::string& method, GVariant* parameters) {
    auto send = [](RemoteControlEventSubtype subtype) { RemoteControlCenter::shared().send({subtype}); };
    if (interface != kPlayerInterface)
        return true; // Raise and Quit: nothing to raise, and the desktop may not end us.
    // A command whose Can flag is false has no effect, and is no error but
    // for PlayPause, as the protocol has it.
    if (method == "Play") {
        if (can("CanPlay"))
            send(RemoteControlEventSubtype::Play);
    } else if (method == "Pause") {
        if (can("CanPause"))
            send(RemoteControlEventSubtype::Pause);
    } else if (method == "PlayPause") {
        if (!can("CanPause"))
            return false;
        send(RemoteControlEventSubtype::TogglePlayPause);
    } else if (method == "Next") {
        if (can("CanGoNext"))
            send(RemoteControlEventSubtype::NextTrack);
    } else if (method == "Previous") {
        if (can("CanGoPrevious"))
            send(RemoteControlEventSubtype::PreviousTrack);
    } else if (method == "Stop") {
        // The player has no stop of its own; pausing leaves the desktop
        // with what a control it offered should do.
        if (can("CanPause"))
            send(RemoteControlEventSubtype::Pause);
    }
    // Seek and SetPosition: CanSeek is false, as nothing in the player takes
    // a seek from outside.
    // OpenUri: the player opens nothing from outside.
    return true;
}

// `self` is the player given at registration. A null value is the empty reply, which fits as none
// of the methods returns anything.
void MprisPlayer::onMethodCall(GDBusConnection*, const char*, const char*, const char* interface,
                               const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                               void* self) {
    if (static_cast<MprisPlayer*>(self)->call(interface, method, parameters))
        g_dbus_method_invocation_return_value(invocation, nullptr);
    else
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "nothing to play or pause");
}

// GLib needs `error` set whenever null is returned, and takes over the reference otherwise.
GVariant* MprisPlayer::onGetProperty(GDBusConnection*, const char*, const char*, const char* interface,
                                     const char* name, GError** error, void* self) {
    GVariant* result = static_cast<MprisPlayer*>(self)->property(interface, name);
    if (!result)
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return result;
}

int MprisPlayer::onSetProperty(GDBusConnection*, const char*, const char*, const char* interface,
                                    const char* name, GVariant* value, GError** error, void* self) {
    if (static_cast<MprisPlayer*>(self)->setProperty(interface, name, value))
        return TRUE;
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "property %s is read-only", name);
    return FALSE;
}

// One table serves both interfaces; the handlers tell them apart by the interface name they are
// given.
const GDBusInterfaceVTable* MprisPlayer::vtable() {
    static const GDBusInterfaceVTable table{&MprisPlayer::onMethodCall, &MprisPlayer::onGetProperty,
                                            &MprisPlayer::onSetProperty, {}};
    return &table;
}

} // namespace quoravel::platform
