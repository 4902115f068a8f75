#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaPlayer.h"
#include "platform/media/PlaylistWordReader.h"
#include "platform/media/SegmentRelay.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct mpv_handle;
struct mpv_event;
struct mpv_event_log_message;
struct mpv_node;

namespace quoravel::platform {

class AssetResourceLoaderDelegate;
class CustomSchemeProtocol;
class HlsPlaylist;
class HttpSession;
class MediaAsset;
class StreamSourceResolver;
class SegmentRelay;

// The media player over one libmpv instance. Made and used on the main
// thread. libmpv's wakeup callback only posts a drain to the main loop, which
// reads mpv_wait_event(h, 0) until empty; every call into libmpv from the
// main thread is asynchronous, so the loop never waits for the engine (which
// may itself be waiting for the loop's resource-loader delegate). A master's
// playlist words come on a channel of their own, read on a thread of its
// own (PlaylistWordReader), whose pass over them the loop may wait for: that
// never waits for the engine or the loop either. An item that
// does not become ready within `loadTimeout` fails. Destruction ends custom
// streams first, then waits for the engine's threads (mpv_terminate_destroy).
//
// Audio output devices: libmpv's device list ("auto", the engine's default
// choice, first) and the selected device. When the selected device leaves
// the list (headphones pulled), the player pauses, falls back to "auto" and
// the shared AudioSession posts a route change whose reason is
// OldDeviceUnavailable; a device that joins the list posts
// NewDeviceAvailable. With "auto" selected the engine follows the system's
// default by itself and nothing pauses. libmpv never hears of a sound
// server that starts (or comes back) after it listed the devices; when an
// item plays through a server none of whose devices is listed, the list is
// read again from a fresh engine on a thread of its own.
//
// The engine plays at the shared AudioSession's output volume and follows
// its changes.
class MpvMediaPlayer final : public MediaPlayer, public std::enable_shared_from_this<MpvMediaPlayer> {
public:
    struct AudioDevice {
        std::string name;        // what the engine is told
        std::string description; // what a person is shown
        friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
    };
    static constexpr const char* DefaultAudioDevice = "auto";
    // The environment variable that names the audio output driver for the
    // program ("pulse", "pipewire", "alsa", ..., as libmpv's `ao` takes it).
    static constexpr const char* AudioOutputVariable = "QUORAVEL_AUDIO_OUTPUT";
    // $QUORAVEL_AUDIO_OUTPUT, or empty when it is unset or empty. Read afresh
    // on each call.
    static std::string audioOutputSetting();
    // Tried in order when no output is named.
    static constexpr const char* DefaultAudioOutputs = "pipewire,pulse,alsa";
    // The FFmpeg protocols a player made now may open: "https,tls,tcp,crypto",
    // and "http" too while the tests' loopback allowance holds
    // (MediaItem::StreamSources). A playlist's entry, a segment or key that
    // leads anywhere else fails the item. FFmpeg follows no redirect: before
    // the engine opens a network item, the HTTP session (which keeps to TLS
    // by its own rules) finds where it leads (StreamSourceResolver); a
    // complete HLS playlist is served to the engine with every entry read
    // through the segment relay, which fetches it through the session when
    // the engine reaches it (SegmentRelay). A redirect to plain HTTP fails
    // the item. A segment or key that cannot be had fails the item, naming
    // why, as does one whose entry leads off https, in whichever playlist
    // the engine plays (one it reads itself too): it never passes for
    // played. Where the session found no playlist, a playlist the engine
    // finds fails the item before any of it plays.
    static std::string allowedNetworkProtocols();
    // The FFmpeg protocols the engine may open for a playlist the program
    // serves it: plain HTTP, which reaches only the segment relay on
    // loopback (every entry of such a playlist names it), and "crypto" for
    // AES-128 segments read through it. Nothing of it is opened over TLS
    // by the engine itself.
    static std::string relayedPlaylistProtocols();
    // Whether FFmpeg goes to `host` directly, not through `http_proxy`, with
    // `noProxy` as the `no_proxy` list (read as FFmpeg reads it). The
    // segment relay's loopback address is added to the list where it is
    // not covered, so no proxy ever sees a relay address.
    static bool noProxyCovers(std::string_view noProxy, std::string_view host);
    // The `no_proxy` list the program sets as it loads, given the
    // environment's `http_proxy`, `no_proxy` and `NO_PROXY` (null when
    // unset), so that FFmpeg reaches the relay directly; none when the
    // environment is left as it is (no `http_proxy`, or a `no_proxy` that
    // covers the relay). FFmpeg reads the lower-case names only; libcurl
    // reads `no_proxy` first and `NO_PROXY` when that is unset or empty, so
    // the list starts from the one libcurl would have read, and every host
    // the listener kept from the proxy stays kept from it.
    static std::optional<std::string> noProxyForRelay(const char* httpProxy, const char* noProxy,
                                                      const char* upperCaseNoProxy);
    // The scheme under which the engine reads a playlist given in place of
    // an item's own (see StreamSourceResolver).
    static constexpr const char* PlaylistScheme = "quoravel-hls";
    // The name of the player's stream on the sound server: the now-playing
    // entry's album title (the setwave's name), else its title, else
    // "Quoravel", shortened to MaxStreamTitleBytes. The sound server knows
    // the program as "Quoravel".
    static std::string streamTitle();
    // A sound server takes only so long a name (PulseAudio drops a client
    // that sends one too long for its protocol, and the engine then opens
    // the output again and again): a longer name is cut at a character and
    // ends in an ellipsis, within this many bytes of UTF-8.
    static constexpr std::size_t MaxStreamTitleBytes = 256;

    struct Options {
        // libmpv's audio output driver; empty lets libmpv try its own order
        // (PipeWire, PulseAudio, ALSA, ...) as its command line does. "null"
        // in tests and probes. An output that can't be opened fails each item
        // with MediaItem::AudioOutputFailed.
        std::string audioOutput = audioOutputSetting();
        // Decode as fast as possible instead of in real time (benchmarks).
        bool untimed = false;
        Duration loadTimeout = std::chrono::seconds(30);
        // How long a custom stream's read waits for the delegate.
        Duration streamReadTimeout = std::chrono::seconds(30);
        // Certificate authorities for HTTPS, when not the system's.
        std::string tlsCaFile;
        // The same as PEM text, used in place of the file when given: read
        // once with the deployment, so no file is read again at the first
        // play (the engine is handed a private copy).
        std::string tlsCaPem;
    };

    static std::shared_ptr<MpvMediaPlayer> create(Options options);
    static std::shared_ptr<MpvMediaPlayer> create() { return create(Options{}); }
    ~MpvMediaPlayer() override;

    MediaPlayerStatus status() const override { return status_; }
    std::optional<Error> error() const override { return error_; }
    std::shared_ptr<MediaItem> currentItem() const override { return item_; }
    void replaceCurrentItem(std::shared_ptr<MediaItem> item) override;
    double rate() const override { return rate_; }
    void setRate(double rate) override;
    std::optional<double> currentTime() const override;
    void seek(double seconds, std::function<void(bool finished)> completion) override;
    bool allowsExternalPlayback() const override { return allowsExternalPlayback_; }
    // There is no external playback on this engine; the flag is only kept.
    void setAllowsExternalPlayback(bool allows) override { allowsExternalPlayback_ = allows; }

    // Main thread. The list as last reported (empty until the engine's first
    // report arrives on the main loop).
    const std::vector<AudioDevice>& audioDevices() const { return audioDevices_; }
    const std::string& audioDevice() const { return audioDevice_; }
    // Main thread. Sends the output to `name`; the engine takes it
    // asynchronously. A name that is not in the list is refused.
    Result<void> setAudioDevice(const std::string& name);
    // Main thread. Called after the list or the selection changed; one
    // listener (the route model).
    void setAudioDevicesChangedHandler(std::function<void()> handler) { devicesChanged_ = std::move(handler); }
    // Tests: takes `devices` as the engine's list from now on, as if the
    // engine had reported it (a device can't be unplugged in a test).
    void simulateAudioDeviceList(std::vector<AudioDevice> devices);

private:
    struct Wakeup {
        RunLoop* loop = nullptr;
        std::weak_ptr<MpvMediaPlayer> player;
        // What the loop runs when the engine has something to hand over.
        void (MpvMediaPlayer::*drain)() = nullptr;
        std::atomic<bool> pending{false};
    };
    struct PendingSeek {
        std::uint64_t serial = 0;
        double target = 0;
        bool accepted = false;
        std::function<void(bool)> completion;
    };
    // A finished seek whose landing the engine has yet to confirm (see
    // takeClockReading). Until then the clock reads the target.
    struct Landing {
        double target = 0;
        // The engine's position asked for, to judge the landing by.
        std::uint64_t checkSerial = 0;
        // Missed: the same seek is sent again once the engine's buffer
        // holds the target.
        int retries = 0;
        bool awaitingBuffer = false;
        std::uint64_t retrySerial = 0;
        bool retryAccepted = false;
        // The engine is kept paused from a miss until the seek sent again
        // restarts, so the segment's start is not heard.
        bool held = false;
    };
    enum class EntryEvent { Started, Loaded, Restarted, Ended };
    // How far the engine has got in showing which of a master's playlists
    // it plays (see masterLeftToEngine_).
    enum class MasterChoice {
        // It opens them: a segment failure now is held.
        Opening,
        // It has chosen, and a failure is held in a playlist it has yet to
        // drop or ask for again.
        Deciding,
        // Nothing is held: every failure from now on fails the item.
        Decided,
    };
    struct SegmentSpan {
        double start = 0;
        double end = 0;
    };
    // A part of a served playlist that could not be had, held until
    // playback reaches it: the engine skips it and reads on, and what came
    // before it is the listener's to hear.
    struct HeldFailure {
        // The relay's number of the entry whose fetch failed (a key or an
        // initialisation section is needed from its next segment on).
        std::size_t entry = 0;
        double start = 0;
        double end = 0;
        long code = 0;
        std::string description;
    };
    struct StashedEvent {
        std::int64_t entry;
        EntryEvent kind;
        int reason;
        int error;
    };

    explicit MpvMediaPlayer(Options options);
    void start();
    void limitNetworkProtocols();
    // `fileOptions`: the engine's options for this item alone.
    void loadIntoEngine(const std::string& url, const std::string& fileOptions = {});
    // The item fails unless ready within the load time-out, counted from
    // the first arming for the item (the playlist's fetch), then afresh
    // from the engine's load.
    void armLoadTimer();
    // The HTTP session, which follows redirects only as far as its own
    // rules allow, made when first needed.
    HttpSession& redirectSession();
    // Has the session find what the engine is to open for a network item,
    // then loads that.
    void resolveSource(const std::shared_ptr<MediaItem>& item);
    // Loads a media playlist, read from `playlistUrl`, that the engine reads
    // from our own stream as written anew here, its entries through the
    // segment relay.
    void servePlaylist(const std::string& playlistUrl, const HlsPlaylist& playlist);
    // Made when first needed; null when it could not listen.
    SegmentRelay* segmentRelay();
    // The engine gave up on the segment numbered `number` of the current
    // item's playlist (`playlist`: which of a master's, in its order) and
    // went on without it: the item fails (a served playlist's segment once
    // playback reaches it).
    void segmentFailed(std::int64_t number, std::size_t playlist);
    // The engine waits at its preloaded hook, having opened the current
    // item's file: a master's failures held so far are judged by what it
    // said of its playlists, or held on until it says more; the file goes on.
    void preloadedHookReached(std::uint64_t hook);
    // Asks for the playlist words at `level` on their own channel (see
    // wordsClient_); false when they can't be had.
    bool askPlaylistWords(const char* level);
    // Asks for no more of them: nothing is held from now on.
    void stopPlaylistWords();
    // Takes the playlist words the reader has kept so far.
    void drainPlaylistWords();
    // The same once every word said by now has been read.
    void readAllPlaylistWords();
    void takePlaylistWords(const std::vector<PlaylistWord>& words);
    // `playlist` is one the engine stopped reading: a failure held in it is
    // no part of what plays.
    void forgetChoiceHeldFailure(std::size_t playlist);
    // Fails the item with a failure held in a playlist the engine did not
    // stop reading; false when there is none.
    bool failWithChoiceHeldFailure();
    // How the engine failed to have a key: it could not fetch it (or
    // refused its protocol), or fewer than a key's bytes came.
    enum class KeyFailure { Unopened, ShortOfAKey };
    // The engine could not have a key of a playlist it reads itself (at
    // `address`) and went on without it: the item fails.
    void keyFailed(std::string_view address, KeyFailure failure);
    // FFmpeg's words since the last segment or key it gave up on, as
    // " (...)", or nothing; forgotten then.
    std::string takeSegmentWords();
    // The engine has opened a file and waits at `hook` before decoding it;
    // asks what it opened when that must be judged.
    void checkOpenedFormat(std::uint64_t hook);
    // Fails an item whose media turned out to be a playlist (`format`, the
    // engine's name of what it opened), then lets the engine go on.
    void judgeOpenedFormat(const std::optional<std::string>& format);
    // The relay's word of a fetch of one of the served playlist's entries.
    void takeRelayReport(const SegmentRelay::Report& report);
    // A missing part of a served playlist that playback has reached at
    // `position`, or played past since it last read the position, fails
    // the item; returns where that part began.
    std::optional<double> failWhenHeldFailureReached(double position);
    // Fails the item with the first missing part that playback from where
    // it last went on would meet; false when there is none.
    bool failWithHeldFailure();
    // Fails a ready item whose transfer broke off, as FFmpeg said.
    void failBrokenTransfer();
    void nameStream();
    static void onWakeup(void* data);
    // Wakes the loop to run `drain`, made for `handle`'s wakeup callback.
    std::unique_ptr<Wakeup> wakeupFor(mpv_handle* handle, void (MpvMediaPlayer::*drain)());
    void drainEvents();
    void handle(const mpv_event& event);
    void handleEntryEvent(std::int64_t entry, EntryEvent kind, int reason, int error);
    void failItem(const std::shared_ptr<MediaItem>& item, long code, std::string description,
                  std::optional<int> engineError);
    void finishSeek(bool finished);
    void takeClockReading(std::optional<double> seconds);
    void judgeLanding(std::optional<double> position);
    void retryWhenBuffered(const mpv_node* cacheState);
    // Ends the landing's check: the engine plays at the program's rate
    // again and stops reporting its buffer.
    void endLanding();
    // The engine pauses at rate 0 and while a landing holds it.
    void applyPause();
    void sendSeek(double seconds, std::uint64_t serial);
    void resetItemState();
    // The current item's end as the engine saw it, settled at the end of
    // the drain: played to its end, or failed when its stream failed or a
    // source it led to was refused.
    void reachEnd(const std::shared_ptr<MediaItem>& item);
    void finishReachedEnd();
    void becomeReadyWhenComplete();
    // Fails the item whose entry ended before it played, once the drain
    // has read the engine's messages about it.
    void failEndedUnplayed();
    // Reads the engine's word of its sound output; true when `text` said
    // nothing else. Fails the item once the output failed each of
    // MaxOutputRefusals times it was opened for it.
    bool noteSoundOutput(const mpv_event_log_message& message, const std::string& text);
    // Why the engine refused a source of the current item, from its messages.
    std::optional<std::string> refusedSource() const;
    // The engine's latest messages about the loading item, as " (...)".
    std::string engineDetail() const;
    std::optional<std::string> engineURL(const MediaItem& item, Error& failure);
    void takeAudioDeviceList(std::vector<AudioDevice> devices);
    static std::optional<std::vector<AudioDevice>> devicesFromNode(const mpv_node& node);
    // The device list of a new engine made for the purpose (blocks).
    static std::optional<std::vector<AudioDevice>> listDevicesAfresh();
    // Lists the devices again, off the main thread, when the output that
    // opened (`openOutput`, libmpv's driver name) has none in the list.
    void listDevicesAgainIfStale(const std::string& openOutput);
    void endProbe();
    // Stops the engine and its threads, failing reads that wait for the loop.
    void stopEngine();

    Options options_;
    RunLoop* loop_;
    mpv_handle* handle_ = nullptr;
    std::unique_ptr<CustomSchemeProtocol> protocol_;
    std::unique_ptr<Wakeup> wakeup_;
    // A second channel to the same engine, whose words are asked for only
    // while it shows which of a master's playlists it plays (see
    // masterLeftToEngine_): every word of every part of it at the level
    // asked, kept 10,000 at a time where the usual channel keeps about 100;
    // asking for them leaves the usual channel's words as they are. Its
    // reader reads them as they come, off the loop, and hands the loop
    // only those that decide something: a loop held up for seconds (a
    // loaded machine, a page's script) loses none.
    mpv_handle* wordsClient_ = nullptr;
    std::unique_ptr<PlaylistWordReader> wordsReader_;
    // A player kept alive past its loop (by a pending completion holding it)
    // must not have the engine's threads post into the freed loop.
    TeardownHandle loopTeardown_;
    bool loopGone_ = false;
    MediaPlayerStatus status_ = MediaPlayerStatus::Unknown;
    std::optional<Error> error_;
    bool allowsExternalPlayback_ = true;
    double rate_ = 0;

    std::shared_ptr<MediaItem> item_;
    std::uint64_t nextSerial_ = 1;
    std::uint64_t loadSerial_ = 0;
    std::optional<std::int64_t> entry_;
    std::int64_t lastStartedEntry_ = -1;
    std::vector<StashedEvent> stashed_;
    bool fileLoaded_ = false;
    bool restarted_ = false;
    std::uint64_t durationSerial_ = 0;
    bool durationRead_ = false;
    // The engine reports its restart even when no sound output could be
    // opened; an item is ready only once one is open.
    std::uint64_t outputSerial_ = 0;
    bool outputOpen_ = false;
    bool eofReached_ = false;
    // The engine's own word that the current entry is at its end, kept
    // before the item is ready too: a short item, or one whose stream broke
    // while it was being opened, can reach its end first, and the engine
    // says so only once.
    bool engineAtEnd_ = false;
    // A sound output opened for the current item and has not failed since,
    // and how many times one that opened then failed.
    bool outputOpened_ = false;
    int outputRefusals_ = 0;
    static constexpr int MaxOutputRefusals = 3;
    static constexpr std::size_t MaxEngineMessages = 4;
    std::vector<std::string> engineMessages_;
    std::optional<std::string> refusal_;
    // FFmpeg's latest words since the last segment it gave up on.
    std::vector<std::string> segmentWords_;
    // FFmpeg's word of a transfer that broke off, this drain.
    std::optional<std::string> brokenTransfer_;
    // The engine's log words count for the current item only once the
    // engine is loading it: it hands out a drain's events before its words,
    // so the last words of a file that ended may come after the next one
    // started. Each load stops at a hook until the words before it are read.
    bool wordsAreTheItems_ = false;
    std::optional<std::uint64_t> loadHook_;
    std::int64_t loadHookEntry_ = -1;
    // A served playlist's entries in time, by the relay's entry number (a
    // key or initialisation section spans from its next segment on), and
    // its segments' numbers in the playlist, from `firstSequence_`.
    std::vector<SegmentSpan> entrySpans_;
    std::vector<std::size_t> segmentEntries_;
    std::int64_t firstSequence_ = 0;
    // By entry number.
    std::map<std::size_t, HeldFailure> heldFailures_;
    // The engine's position as last read while playing on from where it
    // last started or landed.
    std::optional<double> playedTo_;
    // Where playback last went on from after a seek: a held failure before
    // it was passed by the listener's choice.
    std::optional<double> resumedFrom_;
    std::size_t servedPlaylistBytes_ = 0;
    static constexpr std::size_t LargePlaylistBytes = 4 * 1024 * 1024;
    // The engine's private copy of `tlsCaPem`.
    int authorityCopy_ = -1;
    // Serves the engine a served playlist's entries (made when first needed).
    std::shared_ptr<SegmentRelay> relay_;
    std::unique_ptr<HttpSession> redirectSession_;
    // Finding what the engine is to open for the current item; the playlist
    // it was given in its place, served from memory.
    std::shared_ptr<StreamSourceResolver> resolver_;
    std::shared_ptr<MediaAsset> playlistAsset_;
    std::shared_ptr<AssetResourceLoaderDelegate> playlistServer_;
    bool playlistServed_ = false;
    // The session found no playlist at the address the engine opens (a
    // media file there, or no answer it could read): a playlist the engine
    // finds there fails the item before any of it plays, as one the
    // program did not read. Playlists left to the engine by design (a live
    // one, a master none of whose variants the session read in its place,
    // one too long to read) are not judged so.
    bool mediaFileExpected_ = false;
    // A master playlist left to the engine, which reads it itself. FFmpeg
    // opens the first segment of each of its playlists before the engine
    // chooses its tracks. It stops reading a playlist in no variant at its
    // first read, while it opens the master, and one that holds none of the
    // tracks chosen at that playlist's next segment ("No longer receiving
    // playlist N"); a playlist it reads on in, it asks the next segment of
    // ("HLS request for url ..., playlist N"). A segment that failed in a
    // playlist it stopped reading is no part of what plays. So a failure
    // that comes before the choice is held until its playlist is dropped
    // (forgotten) or asked for again (the item fails with it), or the item
    // ends (it fails then); one after the choice fails the item at once.
    // Those are its demuxer's verbose and debug words, the levels at which
    // its parse also says a word for each tag it skips (thousands while it
    // opens a long show, and as many at each reload of a live one). They are
    // never asked for on the usual channel, but on a second one: its verbose
    // words while it opens the master, where an overflow (the reader
    // starved) loses the oldest, its parse's, said before it opens any
    // segment (and so before it says which playlists are in no variant);
    // its debug words too from the choice while a failure is held; none
    // after. What it said is read in full before a held failure is judged
    // at the preloaded hook or at the item's end.
    bool masterLeftToEngine_ = false;
    MasterChoice masterChoice_ = MasterChoice::Opening;
    // Its words were asked for from the start of its open.
    bool playlistWordsHeard_ = false;
    // By FFmpeg's playlist number.
    std::set<std::size_t> droppedPlaylists_;
    struct HeldSegmentFailure {
        long code = 0;
        std::string description;
        // The refusal it came with, if any.
        std::optional<std::string> refusal;
    };
    std::map<std::size_t, HeldSegmentFailure> choiceHeldFailures_;
    // The preloaded hook reached in this drain, taken up at its end, once
    // every word said before it has been read.
    std::optional<std::uint64_t> preloadedHookReached_;
    // The engine's wait, after it opened a file, for what it opened to be
    // judged (kept across a change of item: it is always let go on), the
    // entry it opened and the question asked.
    std::optional<std::uint64_t> preloadHook_;
    std::int64_t preloadEntry_ = -1;
    std::uint64_t formatSerial_ = 0;
    struct EndedUnplayed {
        std::shared_ptr<MediaItem> item;
        int reason;
        int error;
    };
    std::optional<EndedUnplayed> endedUnplayed_;
    std::shared_ptr<MediaItem> reachedEnd_;
    std::optional<double> engineTime_;
    std::optional<double> engineDuration_;
    std::optional<PendingSeek> seek_;
    std::optional<Landing> landing_;
    // A landed seek's target, under which the clock does not read until the
    // engine's own reading passes it.
    std::optional<double> landedAt_;
    TimerHandle loadTimer_;

    ObserverToken volumeObserver_;
    ObserverToken nowPlayingObserver_;
    std::vector<AudioDevice> audioDevices_;
    std::string audioDevice_ = DefaultAudioDevice;
    bool devicesReported_ = false;
    bool devicesSimulated_ = false;
    std::function<void()> devicesChanged_;
    // A listing under way on a thread of its own; it posts only while not
    // cancelled.
    struct Probe {
        struct State {
            std::mutex mutex;
            bool cancelled = false;
        };
        std::shared_ptr<State> state = std::make_shared<State>();
        std::thread thread;
    };
    std::unique_ptr<Probe> probe_;
};

} // namespace quoravel::platform
