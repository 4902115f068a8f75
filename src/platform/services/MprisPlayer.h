#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Clock.h"

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;
typedef struct _GDBusInterfaceVTable GDBusInterfaceVTable;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;
typedef struct _GError GError;

namespace quoravel::platform {

class MediaItemArtwork;

// Publishes the now-playing entry on the session bus as an MPRIS media
// player, so the desktop's media controls, lock screen and media keys see
// and drive it.
//
// What is published follows NowPlayingInfoCenter::defaultCenter(): the
// metadata (title, artist, album, album artist, track number when there is
// one, length in microseconds, and the artwork written as a PNG under
// `artworkDirectory` and given as its file URL), the playback status
// ("Playing" at rate 1.0, "Paused" at any other rate, "Stopped" without an
// entry) and the position: the player's clock when one is given, else the
// published elapsed time run on by the main loop's clock while playing. An
// entry whose position is not where the running one (or, for a new track,
// 0) would be emits Seeked with it, as does a clock that went elsewhere.
// Each publication signals only the properties whose values it changed.
//
// The bus's Play, Pause, PlayPause, Next and Previous become the
// remote-control events Play, Pause, TogglePlayPause, NextTrack and
// PreviousTrack sent through RemoteControlCenter::shared(), each only while
// its Can flag holds (with an entry; Next and Previous also while the
// centre has the command enabled); PlayPause without an entry fails with an
// error, the others then do nothing. The player has no stop of its own, so
// Stop pauses. CanSeek is false and Seek and SetPosition do nothing. Volume
// reads and sets the shared AudioSession's output volume; Rate is 1.0 (as
// are MinimumRate and MaximumRate), setting it to 0 pauses and any other
// value is ignored.
//
// Without a session bus the player publishes nothing, says so in one line on
// standard error, and the now-playing centre works on as before.
//
// Threads: made, used and released on the main thread. The bus's calls are
// dispatched on GLib's default main context, which must be iterated on the
// main thread (the program's loop does; tests iterate it themselves).
class MprisPlayer {
public:
    struct Options {
        // The bus name is "org.mpris.MediaPlayer2." followed by it: the
        // one word `playerctl -l` lists and `playerctl -p` takes.
        std::string playerName = "quoravel";
        // The desktop entry's name, without ".desktop": the application id.
        std::string desktopEntry = "com.quoravel.player";
        // The name the desktop shows.
        std::string identity = "Quoravel";
        // A bus to connect to instead of the session bus (tests).
        std::optional<std::string> busAddress;
        // Where artwork files go. Empty: "Caches/NowPlaying" under the app's home.
        std::filesystem::path artworkDirectory;
        // The player's position in seconds, when it has one. Given, the
        // position is read from it rather than run on from the published
        // elapsed time, and it is checked each second: a clock that went
        // elsewhere than the running position emits Seeked.
        std::function<std::optional<double>()> clock;
    };

    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";

    // Connects, exports the player and asks for the bus name. Never fails:
    // without a bus the player is simply not published.
    static std::unique_ptr<MprisPlayer> create(Options options);
    ~MprisPlayer();
    MprisPlayer(const MprisPlayer&) = delete;
    MprisPlayer& operator=(const MprisPlayer&) = delete;

    // Whether the player is exported on a bus (the name may still be pending).
    bool isPublished() const { return registered_; }
    // Whether the bus has given us our name.
    bool ownsBusName() const { return nameOwned_; }
    const std::string& busName() const { return busName_; }
    // The artwork file of the current entry, if it has artwork.
    const std::optional<std::filesystem::path>& artworkFile() const { return artworkFile_; }

private:
    explicit MprisPlayer(Options options);
    void connect();
    void update();
    double positionSeconds() const;
    // Where the position has run to from the last one the bus heard.
    double runningSeconds() const;
    // The player's clock, when it is given and reads a time.
    std::optional<double> clockSeconds() const;
    void checkClock();
    bool can(const std::string& flag) const;
    // A property set from the bus; false refuses it.
    bool setProperty(const std::string& interface, const std::string& name, GVariant* value);
    void emitSeeked();
    void writeArtwork(const std::shared_ptr<MediaItemArtwork>& artwork);
    GVariant* metadata() const;
    GVariant* property(const std::string& interface, const std::string& name) const;
    // Signals those of `names` whose values differ from the last signalled.
    void emitChanged(std::initializer_list<const char*> names);
    // False: refused with an error (PlayPause while CanPause is false).
    bool call(const std::string& interface, const std::string& method, GVariant* parameters);
    std::int64_t positionMicroseconds() const;

    static const GDBusInterfaceVTable* vtable();
    static void onMethodCall(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                             GDBusMethodInvocation*, void*);
    static GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char*,
                                   GError**, void*);
    static int onSetProperty(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                             GError**, void*);

    Options options_;
    std::string busName_;
    GDBusConnection* connection_ = nullptr;
    unsigned rootRegistration_ = 0;
    unsigned playerRegistration_ = 0;
    unsigned nameOwner_ = 0;
    bool registered_ = false;
    bool nameOwned_ = false;
    ObserverToken observer_;
    ObserverToken volumeObserver_;
    // The published state.
    std::optional<std::string> title_, artist_, album_, albumArtist_;
    std::optional<std::int64_t> trackNumber_;
    std::optional<double> lengthSeconds_;
    double elapsedSeconds_ = 0;
    double rate_ = 0;
    bool hasEntry_ = false;
    TimePoint elapsedAt_{};
    TimerHandle clockCheck_;
    std::uint64_t track_ = 0;
    std::optional<std::filesystem::path> artworkFile_;
    std::shared_ptr<MediaItemArtwork> artworkSource_;
    // What the bus last heard of each property, owned.
    std::map<std::string, GVariant*> signalled_;
};

} // namespace quoravel::platform
