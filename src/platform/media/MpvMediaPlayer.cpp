#include "platform/media/MpvMediaPlayer.h"

#include "platform/media/AssetResourceLoader.h"
#include "platform/media/AudioSession.h"
#include "platform/media/CustomSchemeProtocol.h"
#include "platform/media/MediaAsset.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/PlaylistWordReader.h"
#include "platform/media/ResourceLoadingRequest.h"
#include "platform/media/SegmentRelay.h"
#include "platform/media/HlsPlaylist.h"
#include "platform/foundation/FreedMemory.h"
#include "platform/foundation/LoggableText.h"
#include "platform/foundation/Url.h"
#include "platform/media/StreamSourceResolver.h"
#include "platform/net/HttpSession.h"

#include <alsa/asoundlib.h>
#include <mpv/client.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <tuple>
#include <utility>

namespace quoravel::platform {

namespace {

constexpr const char* PlayerErrorDomain = "MediaPlayerErrorDomain";

enum Observed : std::uint64_t { TimePos = 1, DurationProp = 2, EofReached = 3, AudioDeviceList = 4, CacheState = 5 };

// The engine's hooks, by the number each event carries.
enum Hook : std::uint64_t { LoadHook = 0, PreloadedHook = 1 };

void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

// The sound libraries libmpv tries in turn print their complaints on the
// terminal ("ALSA lib ..." lines, PipeWire's "pw.conf" errors) whenever no
// sound server answers; libmpv's own account of it reaches the item's error.
// Done while the program loads, before any thread reads the environment; a
// PipeWire log asked for by name is left alone.
const bool soundLibrariesQuiet = [] {
    snd_lib_error_set_handler(&quietAlsa);
    setenv("PIPEWIRE_DEBUG", "0", 0);
    return true;
}();

} // namespace

bool MpvMediaPlayer::noProxyCovers(std::string_view list, std::string_view host) {
    // As FFmpeg reads it: entries between commas and spaces; "*" is every
    // host; an entry (less a leading "*" and ".") matches a host that is
    // it or ends in "." and it.
    std::size_t at = 0;
    while (at < list.size()) {
        at = list.find_first_not_of(", ", at);
        if (at == std::string_view::npos)
            break;
        const std::size_t end = std::min(list.find_first_of(", ", at), list.size());
        std::string_view entry = list.substr(at, end - at);
        at = end;
        if (entry == "*")
            return true;
        if (entry.starts_with('*'))
            entry.remove_prefix(1);
        if (entry.starts_with('.'))
            entry.remove_prefix(1);
        if (entry.size() > host.size() || !host.ends_with(entry))
            continue;
        if (entry.size() == host.size() || host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> MpvMediaPlayer::noProxyForRelay(const char* httpProxy, const char* noProxy,
                                                            const char* upperCaseNoProxy) {
    if (!httpProxy || !*httpProxy)
        return std::nullopt;
    // An empty `no_proxy` is none to libcurl, which then reads `NO_PROXY`.
    const bool ownList = noProxy && *noProxy;
    const std::string hosts = ownList ? noProxy : upperCaseNoProxy ? upperCaseNoProxy : "";
    // A list that covers the relay already is kept whole (a lone "*" is
    // every host to libcurl only while it stands alone), and given to
    // FFmpeg under the name it reads.
    if (noProxyCovers(hosts, "127.0.0.1"))
        return ownList ? std::nullopt : std::optional<std::string>(hosts);
    return hosts.empty() ? std::string("127.0.0.1") : hosts + ",127.0.0.1";
}

namespace {

// FFmpeg sends plain HTTP through the proxy `http_proxy` names, unless
// `no_proxy` names the host: the segment relay on loopback is reached
// directly, its random path never shown to a proxy. Done while the program
// loads, as above.
const bool relayReachedDirectly = [] {
    auto hosts = MpvMediaPlayer::noProxyForRelay(std::getenv("http_proxy"), std::getenv("no_proxy"),
                                                 std::getenv("NO_PROXY"));
    if (hosts)
        setenv("no_proxy", hosts->c_str(), 1);
    return hosts.has_value();
}();

std::optional<double> finiteDouble(const mpv_event_property& property) {
    if (property.format != MPV_FORMAT_DOUBLE || !property.data)
        return std::nullopt;
    double value = *static_cast<double*>(property.data);
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string schemeOf(const std::string& url) {
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0)
        return {};
    std::string scheme = url.substr(0, colon);
    for (char& c : scheme) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return {};
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

// The whole of `digits` as a number.
template <typename Number>
std::optional<Number> wholeNumber(std::string_view digits) {
    Number number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

struct FailedSegment {
    std::int64_t number = 0;
    std::size_t playlist = 0;
};

// FFmpeg's "hls: Failed to open segment <n> of playlist <p>": the media
// sequence number, and which of the playlists it reads (a master's
// variants and renditions in the order the master lists them; a media
// playlist is the only one, 0).
std::optional<FailedSegment> failedSegment(std::string_view text) {
    constexpr std::string_view head = "hls: Failed to open segment ";
    constexpr std::string_view middle = " of playlist ";
    if (!text.starts_with(head))
        return std::nullopt;
    text.remove_prefix(head.size());
    const auto at = text.find(middle);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto number = wholeNumber<std::int64_t>(text.substr(0, at));
    auto playlist = wholeNumber<std::size_t>(text.substr(at + middle.size()));
    if (!number || !playlist)
        return std::nullopt;
    return FailedSegment{*number, *playlist};
}

// Whether the engine's name of the format it opened (libavformat's, names
// between commas) is HLS.
bool isHlsFormat(std::string_view format) {
    while (!format.empty()) {
        const auto comma = std::min(format.find(','), format.size());
        if (format.substr(0, comma) == "hls")
            return true;
        format.remove_prefix(std::min(comma + 1, format.size()));
    }
    return false;
}

// `address` with each character an address can't carry (a control
// character, a space, a byte past ASCII, "\"<>\\^`{|}", a "%" that starts no
// escape) percent-encoded, as players send such a playlist line; an escape
// already there stays as it is.
std::string percentEncodedAddress(std::string_view address) {
    const auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i) {
        const auto c = static_cast<unsigned char>(address[i]);
        const bool escape = c == '%' && i + 2 < address.size() && isHex(address[i + 1]) && isHex(address[i + 2]);
        if (c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos ||
            (c == '%' && !escape)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// `title` within `limit` bytes: cut before a character's first byte (never
// inside one) and ended with an ellipsis when it was longer.
std::string shortenedStreamTitle(std::string_view title, std::size_t limit) {
    if (title.size() <= limit)
        return std::string(title);
    constexpr std::string_view ellipsis = "\u2026";
    std::size_t cut = limit - ellipsis.size();
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(title.substr(0, cut)) + std::string(ellipsis);
}

// Serves one text from memory as an asset's bytes.
class TextServingDelegate final : public AssetResourceLoaderDelegate {
public:
    TextServingDelegate(std::string text, std::string contentType)
        : text_(std::move(text)), contentType_(std::move(contentType)) {}

    bool shouldWaitForLoadingOfRequestedResource(AssetResourceLoader&,
                                                 const std::shared_ptr<ResourceLoadingRequest>& request) override {
        if (auto* info = request->contentInformationRequest()) {
            info->contentType = contentType_;
            info->contentLength = static_cast<std::int64_t>(text_.size());
            info->byteRangeAccessSupported = true;
        }
        auto* data = request->dataRequest();
        const auto size = static_cast<std::int64_t>(text_.size());
        const std::int64_t start = std::clamp<std::int64_t>(data->requestedOffset(), 0, size);
        const std::int64_t end = std::clamp<std::int64_t>(start + data->requestedLength(), start, size);
        if (end > start)
            data->respondWithData(std::string_view(text_).substr(static_cast<std::size_t>(start),
                                                                 static_cast<std::size_t>(end - start)));
        request->finishLoading();
        return true;
    }

private:
    const std::string text_;
    const std::string contentType_;
};

// Shortest decimal text of a duration in seconds ("0.5", "30").
std::string secondsText(Duration d) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, std::chrono::duration<double>(d).count());
    return std::string(text, result.ptr);
}

} // namespace

std::optional<std::vector<MpvMediaPlayer::AudioDevice>> MpvMediaPlayer::devicesFromNode(const mpv_node& node) {
    if (node.format != MPV_FORMAT_NODE_ARRAY)
        return std::nullopt;
    std::vector<AudioDevice> devices;
    for (int i = 0; i < node.u.list->num; ++i) {
        const mpv_node& entry = node.u.list->values[i];
        if (entry.format != MPV_FORMAT_NODE_MAP)
            continue;
        AudioDevice device;
        for (int k = 0; k < entry.u.list->num; ++k) {
            const mpv_node& field = entry.u.list->values[k];
            if (field.format != MPV_FORMAT_STRING)
                continue;
            if (std::strcmp(entry.u.list->keys[k], "name") == 0)
                device.name = field.u.string;
            else if (std::strcmp(entry.u.list->keys[k], "description") == 0)
                device.description = field.u.string;
        }
        if (!device.name.empty())
            devices.push_back(std::move(device));
    }
    return devices;
}

std::optional<std::vector<MpvMediaPlayer::AudioDevice>> MpvMediaPlayer::listDevicesAfresh() {
    mpv_handle* probe = mpv_create();
    if (!probe)
        return std::nullopt;
    for (const auto& [name, value] : {std::pair{"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"},
                                      {"osc", "no"}, {"terminal", "no"}, {"input-default-bindings", "no"},
                                      {"vo", "null"}, {"idle", "yes"}, {"audio-display", "no"}})
        mpv_set_option_string(probe, name, value);
    std::optional<std::vector<AudioDevice>> devices;
    mpv_node node{};
    if (mpv_initialize(probe) >= 0 && mpv_get_property(probe, "audio-device-list", MPV_FORMAT_NODE, &node) >= 0) {
        devices = devicesFromNode(node);
        mpv_free_node_contents(&node);
    }
    mpv_terminate_destroy(probe);
    return devices;
}

void MpvMediaPlayer::listDevicesAgainIfStale(const std::string& openOutput) {
    // The engine learns of a sound server's sinks only from a server that
    // ran when it first listed them, and of none that comes (back) later:
    // an output that plays through a server none of whose devices is
    // listed shows the list is stale. A fresh engine lists them afresh.
    if (devicesSimulated_ || probe_ || (openOutput != "pulse" && openOutput != "pipewire"))
        return;
    const std::string prefix = openOutput + "/";
    if (std::any_of(audioDevices_.begin(), audioDevices_.end(),
                    [&](const AudioDevice& d) { return d.name.rfind(prefix, 0) == 0; }))
        return;
    probe_ = std::make_unique<Probe>();
    probe_->thread = std::thread([state = probe_->state, loop = loop_, player = weak_from_this()] {
        auto devices = listDevicesAfresh();
        std::lock_guard lock(state->mutex);
        if (state->cancelled)
            return;
        loop->post([player, devices = std::move(devices)]() mutable {
            auto self = player.lock();
            if (!self)
                return;
            self->endProbe();
            if (devices && !self->devicesSimulated_)
                self->takeAudioDeviceList(std::move(*devices));
        });
    });
}

void MpvMediaPlayer::endProbe() {
    if (!probe_)
        return;
    {
        std::lock_guard lock(probe_->state->mutex);
        probe_->state->cancelled = true;
    }
    if (probe_->thread.joinable())
        probe_->thread.join();
    probe_.reset();
}

std::string MpvMediaPlayer::allowedNetworkProtocols() {
    // tcp only carries TLS (or, for the tests, loopback HTTP): the HLS
    // demuxer opens no bare tcp: URL, and redirects are not followed.
    std::string protocols = "https,tls,tcp,crypto";
    if (MediaItem::streamSources() == MediaItem::StreamSources::AlsoPlainHttpToLoopback)
        protocols += ",http";
    return protocols;
}

std::string MpvMediaPlayer::relayedPlaylistProtocols() { return "http,tcp,crypto"; }

namespace {

// The demuxer's FFmpeg options as the engine takes them, for `protocols`.
std::vector<std::pair<std::string, std::string>> engineDemuxerOptions(const std::string& protocols) {
    // The HLS demuxer asks for the next segment while one plays unless told
    // not to, and says it failed to open a segment whether it skips it or
    // tries it again; it waits for each in turn. Nor does it keep a
    // connection between segments: a server's end of an idle one would read
    // as a transfer that broke off. Nor waits out Nagle's algorithm (see
    // engineStreamOptions).
    return {{"protocol_whitelist", protocols},
            {"max_redirects", "0"},
            {"http_multiple", "0"},
            {"http_persistent", "0"},
            {"tcp_nodelay", "1"}};
}

// The stream layer's, for the files the engine opens itself. FFmpeg leaves
// Nagle's algorithm on, unlike libcurl, and over TLS its request goes out
// in more than one record: each request on a new TLS connection then waited
// out the server's delayed acknowledgement (40 ms on Linux), a segment's or
// a seek's every time. A plain-HTTP request (to the segment relay) is one
// write and never waited; the option costs it nothing.
std::vector<std::pair<std::string, std::string>> engineStreamOptions(const std::string& protocols) {
    return {{"protocol_whitelist", protocols}, {"max_redirects", "0"}, {"tcp_nodelay", "1"}};
}

} // namespace

void MpvMediaPlayer::limitNetworkProtocols() {
    const std::string protocols = allowedNetworkProtocols();
    // The stream layer's options reach the files the engine opens itself;
    // the demuxer's reach what a format opens from within (and pass on to
    // its nested opens).
    for (const bool demuxer : {false, true}) {
        auto entries = demuxer ? engineDemuxerOptions(protocols) : engineStreamOptions(protocols);
        std::vector<char*> keys;
        std::vector<mpv_node> values(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            keys.push_back(entries[i].first.data());
            values[i].format = MPV_FORMAT_STRING;
            values[i].u.string = entries[i].second.data();
        }
        mpv_node_list list{};
        list.num = static_cast<int>(entries.size());
        list.values = values.data();
        list.keys = keys.data();
        mpv_node map{};
        map.format = MPV_FORMAT_NODE_MAP;
        map.u.list = &list;
        const char* option = demuxer ? "demuxer-lavf-o" : "stream-lavf-o";
        if (mpv_set_option(handle_, option, MPV_FORMAT_NODE, &map) < 0)
            fatalError(std::string("the media engine does not take ") + option);
    }
}

std::string MpvMediaPlayer::audioOutputSetting() {
    const char* value = std::getenv(AudioOutputVariable);
    return value ? std::string(value) : std::string();
}

std::shared_ptr<MpvMediaPlayer> MpvMediaPlayer::create(Options options) {
    auto player = std::shared_ptr<MpvMediaPlayer>(new MpvMediaPlayer(std::move(options)));
    player->start();
    return player;
}

MpvMediaPlayer::MpvMediaPlayer(Options options) : options_(std::move(options)), loop_(&RunLoop::main()) {
    protocol_ = std::make_unique<CustomSchemeProtocol>(*loop_, options_.streamReadTimeout);
}

void MpvMediaPlayer::start() {
    // libmpv refuses to start unless numbers parse the C way.
    std::setlocale(LC_NUMERIC, "C");
    handle_ = mpv_create();
    if (!handle_) {
        status_ = MediaPlayerStatus::Failed;
        error_ = Error(PlayerErrorDomain, 1, "could not create the media engine");
        return;
    }
    // libmpv reads 0 as "no time-out".
    const std::string networkTimeout = secondsText(std::max<Duration>(options_.loadTimeout, std::chrono::seconds(1)));
    const std::pair<const char*, std::string> settings[] = {
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"osc", "no"},
        {"load-stats-overlay", "no"},
        {"load-osd-console", "no"},
        {"load-auto-profiles", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"vo", "null"},
        {"vid", "no"},
        {"sid", "no"},
        {"audio-display", "no"},
        {"idle", "yes"},
        // Keeps the item at its end, paused, as the item-end rules expect.
        {"keep-open", "yes"},
        {"pause", "yes"},
        // What the sound server (and so the desktop's volume mixer) shows:
        // the program by name, the stream by what plays (see below).
        {"audio-client-name", "Quoravel"},
        {"title", "Quoravel"},
        {"tls-verify", "yes"},
        // The program's own name, as the HTTP session sends it, so an origin
        // that refuses the engine's ("libmpv") or none answers both alike.
        {"user-agent", programUserAgent()},
        {"network-timeout", networkTimeout},
        // A file let go (another loaded, or a stop) has its reading
        // cancelled at once. Left to end by itself, as the engine allows it
        // 0.1 s to, a streamed playlist's reader whose relay fetches were
        // cut asks for each entry after it in turn, and the next item's load
        // waited all that time for it.
        {"demuxer-termination-timeout", "0"},
        {"untimed", options_.untimed ? "yes" : "no"},
        // "untimed" paces only video; the null audio output keeps real time
        // unless told otherwise.
        {"ao-null-untimed", options_.untimed ? "yes" : "no"},
    };
    for (const auto& [name, value] : settings)
        mpv_set_option_string(handle_, name, value.c_str());
    // Unnamed: the desktop's sound servers, then the sound card itself.
    // libmpv's own list goes on to SDL, whose probe starts a session bus
    // through D-Bus's X11 autolaunch where none runs (a stray bus daemon
    // left behind, and a fork that can hang in a multithreaded process),
    // and to JACK, whose client may start a JACK server.
    mpv_set_option_string(handle_, "ao",
                          options_.audioOutput.empty() ? DefaultAudioOutputs : options_.audioOutput.c_str());
    double volume = AudioSession::sharedInstance().outputVolume() * 100.0;
    mpv_set_option(handle_, "volume", MPV_FORMAT_DOUBLE, &volume);
    if (!options_.tlsCaPem.empty()) {
        // The engine takes authorities only from a file it opens: a private
        // one in memory, holding the bytes read with the deployment.
        authorityCopy_ = ::memfd_create("quoravel-authority", MFD_CLOEXEC);
        std::string_view pem = options_.tlsCaPem;
        while (authorityCopy_ >= 0 && !pem.empty()) {
            const ssize_t n = ::write(authorityCopy_, pem.data(), pem.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ::close(authorityCopy_);
                authorityCopy_ = -1;
                break;
            }
            pem.remove_prefix(static_cast<std::size_t>(n));
        }
        if (authorityCopy_ < 0)
            std::fprintf(stderr, "MediaPlayer: the certificate authority could not be handed to the media engine: %s\n",
                         std::strerror(errno));
        else
            mpv_set_option_string(handle_, "tls-ca-file",
                                  ("/proc/self/fd/" + std::to_string(authorityCopy_)).c_str());
    } else if (!options_.tlsCaFile.empty()) {
        mpv_set_option_string(handle_, "tls-ca-file", options_.tlsCaFile.c_str());
    }
    // What FFmpeg opens on its own (an HLS playlist's segments and keys, a
    // server's redirect) must stay on TLS as the item's URL did. Its HTTP
    // handler follows a redirect over a bare TCP connection that no protocol
    // list tells apart from TLS's own, so it follows none: the HTTP session
    // finds where an item leads first (StreamSourceResolver).
    limitNetworkProtocols();

    int status = mpv_initialize(handle_);
    if (status < 0) {
        mpv_terminate_destroy(handle_);
        handle_ = nullptr;
        status_ = MediaPlayerStatus::Failed;
        error_ = Error(PlayerErrorDomain, 2, std::string("could not start the media engine: ") + mpv_error_string(status));
        return;
    }
    // The engine's own complaints go to no terminal; the latest ones explain
    // an item that fails. Its notes ("info") say when a sound output opens.
    // At its usual levels, never raised on this channel (see wordsClient_).
    mpv_request_log_messages(handle_, "terminal-default");
    // Every load waits here until the words before it have been read (see
    // wordsAreTheItems_).
    mpv_hook_add(handle_, LoadHook, "on_load", 0);
    // And once it has opened the file, before it decodes any of it, until
    // what it opened has been judged (see mediaFileExpected_).
    mpv_hook_add(handle_, PreloadedHook, "on_preloaded", 0);
    mpv_observe_property(handle_, TimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, DurationProp, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, EofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(handle_, AudioDeviceList, "audio-device-list", MPV_FORMAT_NODE);

    wakeup_ = wakeupFor(handle_, &MpvMediaPlayer::drainEvents);
    // Asked for no words until it is needed, and for no events ever.
    wordsClient_ = mpv_create_client(handle_, "words");
    if (wordsClient_) {
        mpv_request_log_messages(wordsClient_, "no");
        for (int event = MPV_EVENT_SHUTDOWN + 1; event <= MPV_EVENT_HOOK; ++event)
            if (event != MPV_EVENT_LOG_MESSAGE)
                mpv_request_event(wordsClient_, static_cast<mpv_event_id>(event), 0);
        // Read as the engine says them, on a thread of the reader's own:
        // the loop is handed only the words that decide something.
        wordsReader_ = std::make_unique<PlaylistWordReader>(wordsClient_, [loop = loop_, player = weak_from_this()] {
            loop->post([player] {
                if (auto self = player.lock())
                    self->drainPlaylistWords();
            });
        });
    }
    if (loop_->isCurrentThread())
        loopTeardown_ = loop_->onTeardown([player = weak_from_this()] {
            if (auto self = player.lock()) {
                self->loopGone_ = true;
                self->seek_.reset();
                self->stopEngine();
            }
        });
    // The program's output level, as the desktop's media controls set it.
    volumeObserver_ = NotificationCenter::defaultCenter().addObserver(
        AudioSession::OutputVolumeDidChangeNotification, &AudioSession::sharedInstance(),
        [player = weak_from_this()](const Notification&) {
            auto self = player.lock();
            if (!self || !self->handle_)
                return;
            double level = AudioSession::sharedInstance().outputVolume() * 100.0;
            mpv_set_property_async(self->handle_, 0, "volume", MPV_FORMAT_DOUBLE, &level);
        });
    // The stream is named after the now-playing entry's setwave.
    nowPlayingObserver_ = NotificationCenter::defaultCenter().addObserver(
        NowPlayingInfoCenter::DidChangeNotification, &NowPlayingInfoCenter::defaultCenter(),
        [player = weak_from_this()](const Notification&) {
            if (auto self = player.lock())
                self->nameStream();
        });
    nameStream();
    status_ = MediaPlayerStatus::ReadyToPlay;
}

std::string MpvMediaPlayer::streamTitle() {
    const auto& entry = NowPlayingInfoCenter::defaultCenter().nowPlayingInfo();
    if (entry)
        for (const char* key : {MediaItemPropertyAlbumTitle, MediaItemPropertyTitle})
            if (auto it = entry->find(key); it != entry->end())
                if (const auto* text = std::any_cast<std::string>(&it->second); text && !text->empty())
                    return shortenedStreamTitle(*text, MaxStreamTitleBytes);
    return "Quoravel";
}

void MpvMediaPlayer::nameStream() {
    if (!handle_)
        return;
    // The engine expands "${...}" in the title; "$$" is a dollar sign. The
    // name is shortened first, so no cut falls inside an escape.
    std::string title;
    for (char c : streamTitle()) {
        title += c;
        if (c == '$')
            title += '$';
    }
    const char* value = title.c_str();
    mpv_set_property_async(handle_, 0, "title", MPV_FORMAT_STRING, &value);
}

MpvMediaPlayer::~MpvMediaPlayer() {
    if (seek_ && seek_->completion && !loopGone_)
        loop_->post([completion = std::move(seek_->completion)] { completion(false); });
    stopEngine();
    if (authorityCopy_ >= 0)
        ::close(authorityCopy_);
}

void MpvMediaPlayer::stopEngine() {
    loadTimer_.invalidate();
    endProbe();
    if (resolver_)
        resolver_->cancel();
    resolver_.reset();
    if (handle_) {
        // The engine's stream threads may be blocked in reads that wait for
        // this very loop; fail them before waiting for those threads.
        protocol_->abortAll();
        if (relay_)
            relay_->reset();
        // The engine ends only once every channel to it has gone.
        if (wordsClient_) {
            wordsReader_.reset();
            mpv_destroy(wordsClient_);
            wordsClient_ = nullptr;
        }
        mpv_set_wakeup_callback(handle_, nullptr, nullptr);
        mpv_terminate_destroy(handle_);
        handle_ = nullptr;
    }
    relay_.reset();
}

std::unique_ptr<MpvMediaPlayer::Wakeup> MpvMediaPlayer::wakeupFor(mpv_handle* handle, void (MpvMediaPlayer::*drain)()) {
    auto wakeup = std::make_unique<Wakeup>();
    wakeup->loop = loop_;
    wakeup->player = weak_from_this();
    wakeup->drain = drain;
    mpv_set_wakeup_callback(handle, &MpvMediaPlayer::onWakeup, wakeup.get());
    return wakeup;
}

void MpvMediaPlayer::onWakeup(void* data) {
    auto* wakeup = static_cast<Wakeup*>(data);
    if (wakeup->pending.exchange(true))
        return;
    wakeup->loop->post([player = wakeup->player, drain = wakeup->drain] {
        if (auto self = player.lock())
            (self.get()->*drain)();
    });
}

void MpvMediaPlayer::drainEvents() {
    if (!handle_)
        return;
    wakeup_->pending.store(false);
    while (handle_) {
        mpv_event* event = mpv_wait_event(handle_, 0);
        if (event->event_id == MPV_EVENT_NONE)
            break;
        handle(*event);
    }
    // Every word the engine said before this load has been read: what it
    // says from now on is about the file it loads.
    if (loadHook_ && handle_) {
        const bool current = entry_ && loadHookEntry_ == *entry_;
        // A master's playlist words are heard from the start of its open.
        if (current && masterLeftToEngine_ && masterChoice_ == MasterChoice::Opening) {
            // Words an earlier item's channel held are no part of it.
            if (wordsReader_)
                wordsReader_->takeAllSaid();
            playlistWordsHeard_ = askPlaylistWords("v");
        }
        mpv_hook_continue(handle_, *loadHook_);
        loadHook_.reset();
        wordsAreTheItems_ = current;
    }
    if (preloadedHookReached_ && handle_) {
        const std::uint64_t hook = *preloadedHookReached_;
        preloadedHookReached_.reset();
        preloadedHookReached(hook);
    }
    failEndedUnplayed();
    failBrokenTransfer();
    finishReachedEnd();
}

void MpvMediaPlayer::handle(const mpv_event& event) {
    switch (event.event_id) {
    case MPV_EVENT_COMMAND_REPLY: {
        if (loadSerial_ != 0 && event.reply_userdata == loadSerial_) {
            loadSerial_ = 0;
            if (event.error < 0) {
                failItem(item_, MediaItem::LoadingFailed,
                         std::string("the media engine refused the item: ") + mpv_error_string(event.error),
                         event.error);
                return;
            }
            const auto* reply = static_cast<const mpv_event_command*>(event.data);
            if (reply && reply->result.format == MPV_FORMAT_NODE_MAP) {
                const mpv_node_list* map = reply->result.u.list;
                for (int i = 0; i < map->num; ++i)
                    if (std::strcmp(map->keys[i], "playlist_entry_id") == 0 &&
                        map->values[i].format == MPV_FORMAT_INT64)
                        entry_ = map->values[i].u.int64;
            }
            // Its load may have passed the hook before this reply was read.
            if (entry_ && !loadHook_ && loadHookEntry_ == *entry_)
                wordsAreTheItems_ = true;
            auto stashed = std::move(stashed_);
            stashed_.clear();
            for (const auto& e : stashed)
                handleEntryEvent(e.entry, e.kind, e.reason, e.error);
        } else if (landing_ && landing_->retrySerial != 0 && event.reply_userdata == landing_->retrySerial) {
            if (event.error < 0)
                endLanding();
            else
                landing_->retryAccepted = true;
        } else if (seek_ && event.reply_userdata == seek_->serial) {
            if (event.error < 0)
                finishSeek(false);
            else
                seek_->accepted = true;
        }
        return;
    }
    case MPV_EVENT_GET_PROPERTY_REPLY: {
        if (formatSerial_ != 0 && event.reply_userdata == formatSerial_) {
            formatSerial_ = 0;
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            judgeOpenedFormat(event.error >= 0 && property && property->format == MPV_FORMAT_STRING && property->data
                                  ? std::optional<std::string>(*static_cast<char**>(property->data))
                                  : std::nullopt);
            return;
        }
        if (landing_ && landing_->checkSerial != 0 && event.reply_userdata == landing_->checkSerial) {
            landing_->checkSerial = 0;
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            judgeLanding(event.error >= 0 && property ? finiteDouble(*property) : std::nullopt);
            return;
        }
        if (outputSerial_ != 0 && event.reply_userdata == outputSerial_) {
            outputSerial_ = 0;
            // Unavailable (or empty) when the output failed to open; the
            // engine ends the item with that error next.
            const auto* property = static_cast<const mpv_event_property*>(event.data);
            outputOpen_ = event.error >= 0 && property && property->format == MPV_FORMAT_STRING && property->data &&
                          **static_cast<char**>(property->data) != '\0';
            becomeReadyWhenComplete();
            if (outputOpen_)
                listDevicesAgainIfStale(*static_cast<char**>(property->data));
            return;
        }
        if (durationSerial_ == 0 || event.reply_userdata != durationSerial_)
            return;
        durationSerial_ = 0;
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        auto duration = event.error >= 0 && property ? finiteDouble(*property) : std::nullopt;
        engineDuration_ = duration && *duration > 0 ? duration : std::nullopt;
        durationRead_ = true;
        becomeReadyWhenComplete();
        return;
    }
    case MPV_EVENT_HOOK: {
        const auto* hook = static_cast<const mpv_event_hook*>(event.data);
        if (!hook || !handle_)
            return;
        if (event.reply_userdata == PreloadedHook) {
            // The engine waits there: taken up once the words before it are read.
            if (preloadedHookReached_)
                checkOpenedFormat(*preloadedHookReached_);
            preloadedHookReached_ = hook->id;
            return;
        }
        // The last item's file has gone: the engine can no longer pause at
        // its end, as it does when told to play on there, and this file
        // starts as the player's rate says, on every path it was loaded by.
        applyPause();
        loadHook_ = hook->id;
        loadHookEntry_ = lastStartedEntry_;
        wordsAreTheItems_ = false;
        return;
    }
    case MPV_EVENT_LOG_MESSAGE: {
        const auto* message = static_cast<const mpv_event_log_message*>(event.data);
        if (!message || !message->text || !item_ || item_->status() == MediaItemStatus::Failed || !wordsAreTheItems_)
            return;
        std::string text = message->text;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        if (text.empty())
            return;
        if (noteSoundOutput(*message, text) || message->log_level > MPV_LOG_LEVEL_WARN)
            return;
        // FFmpeg's words when a URL's protocol is off the list; the
        // demuxer's own complaints follow them. A playlist's later segment
        // may be refused while its first ones play.
        const bool refused = text.find("not on whitelist") != std::string::npos;
        if (!refusal_ && refused)
            refusal_ = text;
        // The HLS demuxer skips a segment it can't open, and the item would
        // pass for played without it: in whichever of a master's playlists
        // it plays.
        if (auto failed = failedSegment(text)) {
            segmentFailed(failed->number, failed->playlist);
            return;
        }
        // And a key it can't have: "Unable to open key file <address>" (it
        // could not be fetched, or its protocol is not one the HLS demuxer
        // opens), "Unable to read key file <address>" (fewer than a key's
        // bytes came). The demuxer goes on, decrypting the segments under
        // it with the last key it had; they are read as noise and skipped.
        // A served playlist's keys are the relay's to report, when playback
        // gets to them.
        if (!playlistServed_)
            for (const auto& [head, failure] :
                 {std::pair{std::string_view("hls: Unable to open key file "), KeyFailure::Unopened},
                  std::pair{std::string_view("hls: Unable to read key file "), KeyFailure::ShortOfAKey}})
                if (text.starts_with(head) && text.size() > head.size()) {
                    keyFailed(std::string_view(text).substr(head.size()), failure);
                    return;
                }
        // FFmpeg's network protocols say so when a transfer breaks off; the
        // engine takes what came for all there was and plays on (the rest
        // of a segment, or of the file, missing). Settled at the end of the
        // drain, by when the engine has said whether a segment failed to
        // open instead. A refused protocol ("http: Protocol 'http' not on
        // whitelist") is no transfer that broke: it is told as a refusal,
        // by the segment or key it was for, whatever drain that comes in.
        if (message->log_level <= MPV_LOG_LEVEL_ERROR && std::strcmp(message->prefix, "ffmpeg") == 0 &&
            item_->status() == MediaItemStatus::ReadyToPlay && !brokenTransfer_ && !playlistServed_ && !refused &&
            (text.starts_with("tls: ") || text.starts_with("tcp: ") || text.starts_with("https: ") ||
             text.starts_with("http: ")))
            brokenTransfer_ = text;
        // FFmpeg's own words since the last segment it gave up on: why the
        // next one fails. Its network protocols' words are about what the
        // demuxer opened last; what the demuxer says next closes their
        // account (a master's variant that could not be read is no reason
        // for a segment of another to fail).
        if (std::strcmp(message->prefix, "ffmpeg/demuxer") == 0) {
            segmentWords_.clear();
        } else if (std::string_view(message->prefix).starts_with("ffmpeg")) {
            if (segmentWords_.size() == MaxEngineMessages)
                segmentWords_.erase(segmentWords_.begin());
            segmentWords_.push_back(text);
        }
        if (item_->status() != MediaItemStatus::Unknown)
            return;
        if (engineMessages_.size() == MaxEngineMessages)
            engineMessages_.erase(engineMessages_.begin());
        engineMessages_.push_back(std::move(text));
        return;
    }
    case MPV_EVENT_START_FILE: {
        const auto* start = static_cast<const mpv_event_start_file*>(event.data);
        lastStartedEntry_ = start->playlist_entry_id;
        handleEntryEvent(lastStartedEntry_, EntryEvent::Started, 0, 0);
        return;
    }
    case MPV_EVENT_FILE_LOADED:
        handleEntryEvent(lastStartedEntry_, EntryEvent::Loaded, 0, 0);
        return;
    case MPV_EVENT_PLAYBACK_RESTART:
        handleEntryEvent(lastStartedEntry_, EntryEvent::Restarted, 0, 0);
        return;
    case MPV_EVENT_END_FILE: {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        // The engine has let the file go (a long playlist's parsed entries,
        // hundreds of MB for a million segments): the allocator keeps what
        // was freed unless told.
        giveFreedMemoryBack();
        handleEntryEvent(end->playlist_entry_id, EntryEvent::Ended, end->reason, end->error);
        return;
    }
    case MPV_EVENT_PROPERTY_CHANGE: {
        const auto* property = static_cast<const mpv_event_property*>(event.data);
        const bool current = item_ && entry_ && lastStartedEntry_ == *entry_;
        if (event.reply_userdata == AudioDeviceList) {
            if (property->format != MPV_FORMAT_NODE || !property->data || devicesSimulated_)
                return;
            if (auto devices = devicesFromNode(*static_cast<const mpv_node*>(property->data)))
                takeAudioDeviceList(std::move(*devices));
            return;
        }
        if (event.reply_userdata == CacheState) {
            if (landing_ && landing_->awaitingBuffer)
                retryWhenBuffered(property->format == MPV_FORMAT_NODE && property->data
                                      ? static_cast<const mpv_node*>(property->data)
                                      : nullptr);
            return;
        }
        if (event.reply_userdata == TimePos) {
            takeClockReading(finiteDouble(*property));
        } else if (event.reply_userdata == DurationProp) {
            auto duration = finiteDouble(*property);
            engineDuration_ = duration && *duration > 0 ? duration : std::nullopt;
            if (current)
                item_->setDuration(engineDuration_);
        } else if (event.reply_userdata == EofReached) {
            bool reached = property->format == MPV_FORMAT_FLAG && property->data &&
                           *static_cast<int*>(property->data) != 0;
            if (current)
                engineAtEnd_ = reached;
            if (!reached) {
                eofReached_ = false;
            } else if (current && !eofReached_ && item_->status() == MediaItemStatus::ReadyToPlay) {
                reachEnd(item_);
            }
        }
        return;
    }
    default:
        return;
    }
}

void MpvMediaPlayer::handleEntryEvent(std::int64_t entry, EntryEvent kind, int reason, int error) {
    if (!entry_) {
        // The load's reply, which names the entry, has not been read yet.
        if (item_ && loadSerial_ != 0)
            stashed_.push_back({entry, kind, reason, error});
        return;
    }
    if (entry != *entry_ || !item_)
        return;
    auto item = item_;
    switch (kind) {
    case EntryEvent::Started:
        fileLoaded_ = false;
        restarted_ = false;
        engineAtEnd_ = false;
        // The clock's update for the new entry may trail its start; until
        // then the last entry's time is no time of this one.
        engineTime_.reset();
        engineDuration_.reset();
        return;
    case EntryEvent::Loaded:
        fileLoaded_ = true;
        restarted_ = false;
        // Property updates may trail the playback events; ask for the
        // duration outright so a ready item always knows it.
        if (handle_ && item->status() == MediaItemStatus::Unknown) {
            durationRead_ = false;
            durationSerial_ = nextSerial_++;
            // Unasked (the engine's queue full), the duration is what the
            // engine reported of itself, if anything.
            if (mpv_get_property_async(handle_, durationSerial_, "duration", MPV_FORMAT_DOUBLE) < 0) {
                durationSerial_ = 0;
                durationRead_ = true;
            }
        }
        return;
    case EntryEvent::Restarted:
        if (seek_ && seek_->accepted) {
            // A target past the end lands at the end, and rightly so.
            if (!engineDuration_ || seek_->target < *engineDuration_)
                landing_ = Landing{.target = seek_->target};
            finishSeek(true);
        } else if (landing_ && landing_->retrySerial != 0 && landing_->retryAccepted) {
            // The seek sent again has restarted: its landing is judged as
            // the first one was, now with the sound on.
            landing_->retrySerial = 0;
            landing_->held = false;
            applyPause();
        }
        restarted_ = true;
        // The sound output is opened on the way to the first restart; ask
        // whether it opened before calling the item ready.
        if (handle_ && item->status() == MediaItemStatus::Unknown && !outputOpen_ && outputSerial_ == 0) {
            outputSerial_ = nextSerial_++;
            mpv_get_property_async(handle_, outputSerial_, "current-ao", MPV_FORMAT_STRING);
        }
        becomeReadyWhenComplete();
        return;
    case EntryEvent::Ended:
        fileLoaded_ = false;
        endLanding();
        finishSeek(false);
        if (reason == MPV_END_FILE_REASON_ERROR && error == MPV_ERROR_AO_INIT_FAILED) {
            failItem(item, MediaItem::AudioOutputFailed,
                     options_.audioOutput.empty()
                         ? std::string("no sound output could be opened: ") + mpv_error_string(error)
                         : "the sound output \"" + options_.audioOutput + "\" could not be opened: " +
                               mpv_error_string(error),
                     error);
        } else if (reason == MPV_END_FILE_REASON_ERROR || reason == MPV_END_FILE_REASON_REDIRECT ||
                   (reason == MPV_END_FILE_REASON_EOF && item->status() != MediaItemStatus::ReadyToPlay)) {
            // The engine hands out its messages after its events: the ones
            // that tell why come in later in this same drain. (A playlist
            // whose entries FFmpeg refused is then read as a list of URLs.)
            endedUnplayed_ = EndedUnplayed{item, reason, error};
        } else if (reason == MPV_END_FILE_REASON_EOF) {
            if (!eofReached_)
                reachEnd(item);
        }
        return;
    }
}

void MpvMediaPlayer::failEndedUnplayed() {
    auto ended = std::move(endedUnplayed_);
    endedUnplayed_.reset();
    if (!ended || ended->item != item_)
        return;
    const auto& item = ended->item;
    // The relay's account of what it could not fetch says why.
    if (item == item_ && (failWithHeldFailure() || failWithChoiceHeldFailure()))
        return;
    if (auto refused = refusedSource()) {
        failItem(item, MediaItem::UnsupportedURL, *refused,
                 ended->reason == MPV_END_FILE_REASON_ERROR ? std::optional<int>(ended->error) : std::nullopt);
    } else if (ended->reason == MPV_END_FILE_REASON_REDIRECT && playlistServed_) {
        // The engine read the playlist it could not play as a list of URLs.
        failItem(item, MediaItem::LoadingFailed, "the playlist could not be played" + engineDetail(), std::nullopt);
    } else if (ended->reason == MPV_END_FILE_REASON_REDIRECT) {
        failItem(item, MediaItem::LoadingFailed, "the URL is a playlist, not a media stream", std::nullopt);
    } else if (ended->reason == MPV_END_FILE_REASON_ERROR) {
        failItem(item, MediaItem::LoadingFailed,
                 std::string("the media could not be played: ") + mpv_error_string(ended->error) + engineDetail(),
                 ended->error);
    } else {
        auto failure = protocol_->streamFailure();
        failItem(item, MediaItem::LoadingFailed,
                 failure ? "the media could not be read: " + failure->description : "the media holds nothing to play",
                 std::nullopt);
    }
}

void MpvMediaPlayer::failBrokenTransfer() {
    auto words = std::move(brokenTransfer_);
    brokenTransfer_.reset();
    if (words && item_ && item_->status() == MediaItemStatus::ReadyToPlay)
        failItem(item_, MediaItem::StreamFailed, "the media stopped arriving (" + *words + ")", std::nullopt);
}

std::string MpvMediaPlayer::takeSegmentWords() {
    std::string words;
    if (!segmentWords_.empty()) {
        words += " (";
        for (std::size_t i = 0; i < segmentWords_.size(); ++i)
            words += (i ? "; " : "") + segmentWords_[i];
        words += ")";
    }
    segmentWords_.clear();
    return words;
}

void MpvMediaPlayer::segmentFailed(std::int64_t number, std::size_t playlist) {
    brokenTransfer_.reset();
    if (!item_ || item_->status() == MediaItemStatus::Failed)
        return;
    if (masterLeftToEngine_ && masterChoice_ == MasterChoice::Opening) {
        HeldSegmentFailure held;
        if (auto refused = refusedSource())
            held = {MediaItem::UnsupportedURL, *refused, refusal_};
        else
            held = {MediaItem::StreamFailed,
                    "segment " + std::to_string(number) + " of the playlist could not be played" + takeSegmentWords(),
                    std::nullopt};
        segmentWords_.clear();
        choiceHeldFailures_.try_emplace(playlist, std::move(held));
        return;
    }
    if (auto refused = refusedSource()) {
        failItem(item_, MediaItem::UnsupportedURL, *refused, std::nullopt);
        return;
    }
    std::string description =
        "segment " + std::to_string(number) + " of the playlist could not be played" + takeSegmentWords();
    // A served playlist's segment is held until playback gets there; the
    // relay's own account of it, when its fetch failed, says more.
    if (playlistServed_ && playlist == 0 && number >= firstSequence_ &&
        static_cast<std::size_t>(number - firstSequence_) < segmentEntries_.size()) {
        const std::size_t entry = segmentEntries_[static_cast<std::size_t>(number - firstSequence_)];
        const auto& span = entrySpans_[entry];
        heldFailures_.try_emplace(entry, HeldFailure{entry, span.start, span.end, MediaItem::StreamFailed,
                                                     std::move(description)});
        if (!seek_ && !landing_)
            failWhenHeldFailureReached(playedTo_.value_or(0));
        return;
    }
    failItem(item_, MediaItem::StreamFailed, std::move(description), std::nullopt);
}

void MpvMediaPlayer::preloadedHookReached(std::uint64_t hook) {
    // The load's reply, which names the entry, comes before the entry's
    // hooks: with none read yet, this is an earlier item's file.
    if (masterLeftToEngine_ && masterChoice_ == MasterChoice::Opening && item_ &&
        item_->status() == MediaItemStatus::Unknown && entry_ && *entry_ == lastStartedEntry_) {
        // Everything it said while it opened the master has been said: the
        // playlists it stopped reading then are in no variant of it.
        readAllPlaylistWords();
        for (const std::size_t playlist : droppedPlaylists_)
            forgetChoiceHeldFailure(playlist);
        // With nothing held, or nothing to hear of it by, it is judged now:
        // a failure held unheard fails the item rather than pass for played.
        if (choiceHeldFailures_.empty() || !playlistWordsHeard_ || !askPlaylistWords("debug")) {
            stopPlaylistWords();
            failWithChoiceHeldFailure();
        } else {
            // Asked before the engine goes on to choose.
            masterChoice_ = MasterChoice::Deciding;
        }
    }
    checkOpenedFormat(hook);
}

bool MpvMediaPlayer::askPlaylistWords(const char* level) {
    return wordsReader_ && mpv_request_log_messages(wordsClient_, level) >= 0;
}

void MpvMediaPlayer::stopPlaylistWords() {
    if (masterChoice_ != MasterChoice::Decided && playlistWordsHeard_ && wordsClient_)
        mpv_request_log_messages(wordsClient_, "no");
    masterChoice_ = MasterChoice::Decided;
}

void MpvMediaPlayer::drainPlaylistWords() {
    if (wordsReader_)
        takePlaylistWords(wordsReader_->take());
}

void MpvMediaPlayer::readAllPlaylistWords() {
    if (wordsReader_)
        takePlaylistWords(wordsReader_->takeAllSaid());
}

void MpvMediaPlayer::takePlaylistWords(const std::vector<PlaylistWord>& words) {
    for (const auto& [kind, playlist] : words) {
        if (masterChoice_ == MasterChoice::Decided)
            return;
        switch (kind) {
        case PlaylistWord::Kind::Lost:
            // While it opens the master, the words lost are the oldest: its
            // parse's, said before any segment was opened. Since its choice,
            // they may be those of a held failure's playlist.
            if (masterChoice_ == MasterChoice::Deciding) {
                stopPlaylistWords();
                failWithChoiceHeldFailure();
            }
            continue;
        case PlaylistWord::Kind::Dropped:
            droppedPlaylists_.insert(playlist);
            if (masterChoice_ == MasterChoice::Deciding)
                forgetChoiceHeldFailure(playlist);
            break;
        case PlaylistWord::Kind::Requested:
            if (masterChoice_ == MasterChoice::Deciding && choiceHeldFailures_.contains(playlist)) {
                // Asked for since the choice: it plays, and lacks what failed.
                HeldSegmentFailure failure = std::move(choiceHeldFailures_[playlist]);
                choiceHeldFailures_.erase(playlist);
                stopPlaylistWords();
                failItem(item_, failure.code, std::move(failure.description), std::nullopt);
                return;
            }
            break;
        }
        if (masterChoice_ == MasterChoice::Deciding && choiceHeldFailures_.empty())
            stopPlaylistWords();
    }
}

void MpvMediaPlayer::forgetChoiceHeldFailure(std::size_t playlist) {
    auto held = choiceHeldFailures_.find(playlist);
    if (held == choiceHeldFailures_.end())
        return;
    // Its refusal was of a segment the engine does not play either.
    if (held->second.refusal && refusal_ == held->second.refusal)
        refusal_.reset();
    choiceHeldFailures_.erase(held);
}

bool MpvMediaPlayer::failWithChoiceHeldFailure() {
    if (!item_ || item_->status() == MediaItemStatus::Failed)
        return false;
    // Judged by every word said by now: a drop said before the item's end
    // may not have been read by then.
    if (masterChoice_ == MasterChoice::Deciding) {
        const auto item = item_;
        readAllPlaylistWords();
        if (item->status() == MediaItemStatus::Failed)
            return true;
    }
    // Every one still held is in a playlist the engine never said it
    // stopped reading. By playlist number: the first the master lists.
    if (choiceHeldFailures_.empty() || !item_ || item_->status() == MediaItemStatus::Failed)
        return false;
    HeldSegmentFailure failure = std::move(choiceHeldFailures_.begin()->second);
    choiceHeldFailures_.clear();
    failItem(item_, failure.code, std::move(failure.description), std::nullopt);
    return true;
}

void MpvMediaPlayer::keyFailed(std::string_view address, KeyFailure failure) {
    brokenTransfer_.reset();
    if (!item_ || item_->status() == MediaItemStatus::Failed)
        return;
    if (auto refused = refusedSource()) {
        failItem(item_, MediaItem::UnsupportedURL, *refused, std::nullopt);
        return;
    }
    // Named as the relay names a served playlist's key; its address is
    // the origin's, and may be signed.
    const std::string scheme = schemeOf(std::string(address));
    if (!scheme.empty() && scheme != "https" && scheme != "http") {
        segmentWords_.clear();
        failItem(item_, MediaItem::UnsupportedURL,
                 "a key of the playlist is of a protocol the program does not fetch (\"" + scheme + "\")",
                 std::nullopt);
        return;
    }
    std::string words = takeSegmentWords();
    if (words.empty() && failure == KeyFailure::ShortOfAKey)
        words = " (fewer than a key's 16 bytes came)";
    failItem(item_, MediaItem::StreamFailed, "a key of the playlist could not be played" + words, std::nullopt);
}

void MpvMediaPlayer::checkOpenedFormat(std::uint64_t hook) {
    // A file of another item (one replaced meanwhile) goes on to be let go.
    if (!mediaFileExpected_ || !item_ || item_->status() != MediaItemStatus::Unknown ||
        (entry_ && *entry_ != lastStartedEntry_) || preloadHook_) {
        mpv_hook_continue(handle_, hook);
        return;
    }
    preloadHook_ = hook;
    preloadEntry_ = lastStartedEntry_;
    formatSerial_ = nextSerial_++;
    // The engine waits in this file until the hook goes on. A question it
    // did not take (its queue full, no memory) is never answered: the file
    // goes on at once, judged as if nothing was found, rather than every
    // later item waiting behind it.
    if (mpv_get_property_async(handle_, formatSerial_, "file-format", MPV_FORMAT_STRING) < 0) {
        formatSerial_ = 0;
        judgeOpenedFormat(std::nullopt);
    }
}

void MpvMediaPlayer::judgeOpenedFormat(const std::optional<std::string>& format) {
    // The session read something else at this address (a media file, or
    // nothing it could read): a playlist the engine found there instead
    // would have it fetch every segment itself, none of it read by the
    // program, and anything it could not have skipped unsaid.
    if (format && isHlsFormat(*format) && mediaFileExpected_ && item_ && entry_ && *entry_ == preloadEntry_)
        failItem(item_, MediaItem::LoadingFailed, "the media turned out to be a playlist the program did not read",
                 std::nullopt);
    // After the stop, if any: the engine then lets the file go unplayed.
    if (preloadHook_ && handle_)
        mpv_hook_continue(handle_, *preloadHook_);
    preloadHook_.reset();
}

void MpvMediaPlayer::takeRelayReport(const SegmentRelay::Report& report) {
    if (!item_ || !playlistServed_ || item_->status() == MediaItemStatus::Failed || report.index >= entrySpans_.size())
        return;
    if (!report.failed) {
        // Fetched again (a seek back to it): it stands no more.
        heldFailures_.erase(report.index);
        return;
    }
    const auto& span = entrySpans_[report.index];
    heldFailures_.insert_or_assign(report.index,
                                   HeldFailure{report.index, span.start, span.end,
                                               report.refused ? MediaItem::UnsupportedURL : MediaItem::StreamFailed,
                                               report.description});
    // Where a load begins, playback is at it before any reading.
    if (!seek_ && !landing_)
        failWhenHeldFailureReached(playedTo_.value_or(0));
}

std::optional<double> MpvMediaPlayer::failWhenHeldFailureReached(double position) {
    const auto before = playedTo_;
    playedTo_ = position;
    if (heldFailures_.empty() || !item_ || item_->status() == MediaItemStatus::Failed)
        return std::nullopt;
    for (const auto& [entry, held] : heldFailures_) {
        // At it (where a load begins, too), or past it since the last
        // reading: the engine went on without it (a gap in the timestamps,
        // or the next part's sound in its place).
        if (held.start <= position && (position < held.end || (before && *before < held.end))) {
            const double start = held.start;
            // What was heard ends where the missing part begins: the clock
            // reads that when the failure is told (a listener resumes there).
            engineTime_ = start;
            failItem(item_, held.code, held.description, std::nullopt);
            return start;
        }
    }
    return std::nullopt;
}

bool MpvMediaPlayer::failWithHeldFailure() {
    // The first one after the place playback last went on from; what lay
    // before it was passed by a seek. Any other was reached or will be: where
    // a segment's EXTINF placed it in time is not where its sound is, and
    // the engine may have played past it, or ended before it.
    const HeldFailure* first = nullptr;
    for (const auto& [entry, held] : heldFailures_)
        if ((!resumedFrom_ || held.end > *resumedFrom_ || held.start >= *resumedFrom_) &&
            (!first || held.start < first->start))
            first = &held;
    if (!first || !item_)
        return false;
    // Heard up to the missing part at most, wherever the engine got to.
    engineTime_ = std::min(engineTime_ ? *engineTime_ : playedTo_.value_or(first->start), first->start);
    failItem(item_, first->code, first->description, std::nullopt);
    return true;
}

bool MpvMediaPlayer::noteSoundOutput(const mpv_event_log_message& message, const std::string& text) {
    // "AO: [pulse] 44100Hz mono 1ch s16": a sound output opened for the
    // stream.
    if (std::strcmp(message.prefix, "cplayer") == 0 && text.rfind("AO: [", 0) == 0) {
        outputOpened_ = true;
        return true;
    }
    // A sound server that drops the stream just after it opened (PulseAudio
    // does to a client that breaks its protocol) leaves the output failing
    // ("pa_stream_cork() failed: Connection terminated"), and the engine
    // opens it again at once, and again, while the item seems to play.
    const std::string_view prefix = message.prefix;
    if (message.log_level > MPV_LOG_LEVEL_ERROR || (prefix != "ao" && !prefix.starts_with("ao/")))
        return false;
    if (!outputOpened_)
        return false;
    outputOpened_ = false;
    if (++outputRefusals_ < MaxOutputRefusals)
        return false;
    failItem(item_, MediaItem::AudioOutputFailed,
             "the sound output failed each of the " + std::to_string(outputRefusals_) +
                 " times it was opened: the sound server refuses the stream (" + std::string(prefix) + ": " +
                 text + ")",
             std::nullopt);
    return true;
}

std::optional<std::string> MpvMediaPlayer::refusedSource() const {
    if (!refusal_)
        return std::nullopt;
    return "the media leads to a source other than https, which is not played (" + *refusal_ + ")";
}

std::string MpvMediaPlayer::engineDetail() const {
    if (engineMessages_.empty())
        return {};
    std::string detail = " (";
    for (std::size_t i = 0; i < engineMessages_.size(); ++i)
        detail += (i ? "; " : "") + engineMessages_[i];
    return detail + ")";
}

void MpvMediaPlayer::reachEnd(const std::shared_ptr<MediaItem>& item) {
    // Told once the drain has read the engine's messages, which may say
    // that the end came from a refused source.
    eofReached_ = true;
    reachedEnd_ = item;
}

void MpvMediaPlayer::finishReachedEnd() {
    auto item = std::move(reachedEnd_);
    reachedEnd_.reset();
    if (!item || item != item_ || item->status() == MediaItemStatus::Failed)
        return;
    // A playlist whose later segments lead off https stops there: what
    // played was only its start.
    if (auto refused = refusedSource()) {
        failItem(item, MediaItem::UnsupportedURL, *refused, std::nullopt);
        return;
    }
    // A part missing near the end, read ahead of playback, was not heard.
    if (failWithHeldFailure() || failWithChoiceHeldFailure())
        return;
    // The engine reads a stream that failed as one that ended: the item
    // fails instead of passing for played.
    if (auto failure = protocol_->streamFailure()) {
        failItem(item, MediaItem::StreamFailed, "the media stopped arriving: " + failure->description, std::nullopt);
        return;
    }
    rate_ = 0; // the engine pauses at the end and keeps the item
    // The clock's own update may come a moment later; at the end it reads
    // the duration.
    if (engineDuration_)
        engineTime_ = engineDuration_;
    item->postDidPlayToEnd();
}

void MpvMediaPlayer::becomeReadyWhenComplete() {
    // Ready once the engine has decoded its way to the first output (not
    // merely opened the file), a sound output is open and the duration has
    // been read.
    auto item = item_;
    if (!item || !fileLoaded_ || !restarted_ || !durationRead_ || !outputOpen_ ||
        item->status() != MediaItemStatus::Unknown)
        return;
    loadTimer_.invalidate();
    item->setDuration(engineDuration_);
    item->setStatus(MediaItemStatus::ReadyToPlay);
    // Told at the end of this drain, as any end is.
    if (engineAtEnd_ && !eofReached_ && item == item_ && item->status() == MediaItemStatus::ReadyToPlay)
        reachEnd(item);
}

void MpvMediaPlayer::failItem(const std::shared_ptr<MediaItem>& item, long code, std::string description,
                              std::optional<int> engineError) {
    if (!item || item->status() == MediaItemStatus::Failed)
        return;
    auto keep = item;
    if (item == item_) {
        loadTimer_.invalidate();
        stopPlaylistWords();
        finishSeek(false);
        protocol_->abortStreams();
        if (handle_) {
            // Also stops whatever a playlist expanded into.
            const char* stop[] = {"stop", nullptr};
            mpv_command_async(handle_, 0, stop);
        }
    }
    // Words of the engine may quote a relay address, whose path is the
    // item's key to its entries: they name the entry instead.
    if (relay_)
        description = relay_->withoutAddresses(description);
    auto info = nlohmann::json::object();
    if (engineError)
        info["engineError"] = *engineError;
    // Words of the engine may quote a URL with its user-info.
    keep->setStatus(MediaItemStatus::Failed,
                    Error(MediaItem::ErrorDomain, code, loggableText(description), info));
}

void MpvMediaPlayer::finishSeek(bool finished) {
    if (!seek_)
        return;
    auto completion = std::move(seek_->completion);
    seek_.reset();
    if (completion)
        loop_->post([completion = std::move(completion), finished] { completion(finished); });
}

void MpvMediaPlayer::takeClockReading(std::optional<double> seconds) {
    // A failed item's clock stays where it failed: the engine reads on
    // until its stop takes effect, then reads nothing.
    if (item_ && item_->status() == MediaItemStatus::Failed)
        return;
    // The missing part's start, once reached, is where the clock stops.
    if (seconds && !seek_ && !landing_ && failWhenHeldFailureReached(*seconds))
        return;
    // A streamed playlist's segment carries its time only now and then: a
    // seek into one that is not buffered yet restarts from the segment's
    // start with no time known, and the clock reads the target until the
    // first timed packet plays (it reads seconds earlier then). Until the
    // engine's position shows where the seek landed, the clock reads the
    // target.
    if (seek_ && seek_->accepted && seconds) {
        engineTime_ = seek_->target;
        return;
    }
    if (!landing_ || !seconds) {
        if (seconds && landedAt_ && *seconds < *landedAt_) {
            engineTime_ = landedAt_;
            return;
        }
        landedAt_.reset();
        engineTime_ = seconds;
        return;
    }
    engineTime_ = landing_->target;
    if (landing_->awaitingBuffer || landing_->retrySerial != 0 || landing_->checkSerial != 0 || !handle_)
        return;
    // A reported reading may be one the engine took before it restarted;
    // the landing is judged by its position asked for now instead.
    landing_->checkSerial = nextSerial_++;
    // Unasked, the next reading asks again.
    if (mpv_get_property_async(handle_, landing_->checkSerial, "time-pos", MPV_FORMAT_DOUBLE) < 0)
        landing_->checkSerial = 0;
}

void MpvMediaPlayer::judgeLanding(std::optional<double> position) {
    // Landed without time, the engine still reads the target: the next
    // reading asks again.
    if (!landing_ || !position || std::abs(*position - landing_->target) < 0.001)
        return;
    // Well before the target, it plays the segment's start. Just after a
    // landing the engine may read up to its output's buffer early; the clock
    // then waits at the target for it. (An audio seek never lands past its
    // target.)
    constexpr double Behind = 0.5;
    constexpr int MaxRetries = 3;
    const double target = landing_->target;
    const bool missed = *position < target - Behind;
    if (!missed || landing_->retries == MaxRetries || !handle_) {
        endLanding();
        if (!missed)
            landedAt_ = target;
        takeClockReading(position);
        return;
    }
    // The seek is sent again once the engine's buffer holds the target: it
    // is then served from the buffer, whose packets carry their times, and
    // lands on the target. Sent sooner, it would miss in the same way.
    ++landing_->retries;
    landing_->awaitingBuffer = true;
    landing_->held = true;
    applyPause();
    mpv_observe_property(handle_, CacheState, "demuxer-cache-state", MPV_FORMAT_NODE);
}

void MpvMediaPlayer::retryWhenBuffered(const mpv_node* cacheState) {
    if (!landing_ || !landing_->awaitingBuffer || !handle_)
        return;
    const double target = landing_->target;
    // No buffer to wait for (none kept, or the stream ended before the
    // target): sent at once.
    bool ready = true;
    if (cacheState && cacheState->format == MPV_FORMAT_NODE_MAP) {
        const mpv_node_list* state = cacheState->u.list;
        bool ended = false;
        const mpv_node_list* ranges = nullptr;
        for (int i = 0; i < state->num; ++i) {
            const mpv_node& value = state->values[i];
            if (std::strcmp(state->keys[i], "eof") == 0 && value.format == MPV_FORMAT_FLAG)
                ended = value.u.flag != 0;
            else if (std::strcmp(state->keys[i], "seekable-ranges") == 0 && value.format == MPV_FORMAT_NODE_ARRAY)
                ranges = value.u.list;
        }
        if (ranges && ranges->num > 0 && !ended) {
            ready = false;
            for (int i = 0; i < ranges->num && !ready; ++i) {
                const mpv_node& range = ranges->values[i];
                if (range.format != MPV_FORMAT_NODE_MAP)
                    continue;
                std::optional<double> start, end;
                for (int k = 0; k < range.u.list->num; ++k) {
                    const mpv_node& bound = range.u.list->values[k];
                    if (bound.format != MPV_FORMAT_DOUBLE)
                        continue;
                    if (std::strcmp(range.u.list->keys[k], "start") == 0)
                        start = bound.u.double_;
                    else if (std::strcmp(range.u.list->keys[k], "end") == 0)
                        end = bound.u.double_;
                }
                ready = start && end && *start <= target && target <= *end;
            }
        }
    }
    if (!ready)
        return;
    mpv_unobserve_property(handle_, CacheState);
    landing_->awaitingBuffer = false;
    landing_->retrySerial = nextSerial_++;
    landing_->retryAccepted = false;
    sendSeek(target, landing_->retrySerial);
}

void MpvMediaPlayer::endLanding() {
    landedAt_.reset();
    if (!landing_)
        return;
    if (landing_->awaitingBuffer && handle_)
        mpv_unobserve_property(handle_, CacheState);
    const bool held = landing_->held;
    landing_.reset();
    if (held)
        applyPause();
}

void MpvMediaPlayer::resetItemState() {
    endLanding();
    finishSeek(false);
    protocol_->abortStreams();
    loadTimer_.invalidate();
    stashed_.clear();
    entry_.reset();
    loadSerial_ = 0;
    fileLoaded_ = false;
    restarted_ = false;
    durationSerial_ = 0;
    durationRead_ = false;
    outputSerial_ = 0;
    outputOpen_ = false;
    eofReached_ = false;
    engineAtEnd_ = false;
    engineMessages_.clear();
    outputOpened_ = false;
    outputRefusals_ = 0;
    refusal_.reset();
    segmentWords_.clear();
    brokenTransfer_.reset();
    wordsAreTheItems_ = false;
    loadHookEntry_ = -1;
    const bool largePlaylist = servedPlaylistBytes_ >= LargePlaylistBytes;
    servedPlaylistBytes_ = 0;
    heldFailures_.clear();
    masterLeftToEngine_ = false;
    stopPlaylistWords();
    masterChoice_ = MasterChoice::Opening;
    playlistWordsHeard_ = false;
    droppedPlaylists_.clear();
    choiceHeldFailures_.clear();
    playedTo_.reset();
    resumedFrom_.reset();
    // A long playlist's entries go with it, their memory given back.
    std::vector<SegmentSpan>().swap(entrySpans_);
    std::vector<std::size_t>().swap(segmentEntries_);
    if (relay_)
        relay_->reset();
    if (resolver_)
        resolver_->cancel();
    resolver_.reset();
    playlistServed_ = false;
    mediaFileExpected_ = false;
    playlistAsset_.reset();
    playlistServer_.reset();
    // A long playlist's parts, ours, go back to the system, not kept for
    // the next (the engine's go when it lets the file go).
    if (largePlaylist)
        giveFreedMemoryBack();
    engineTime_.reset();
    engineDuration_.reset();
    endedUnplayed_.reset();
    reachedEnd_.reset();
}

std::optional<std::string> MpvMediaPlayer::engineURL(const MediaItem& item, Error& failure) {
    const std::string& url = item.url();
    if (!url.empty() && url.front() == '/')
        return url;
    const std::string scheme = schemeOf(url);
    if (scheme == "http" || scheme == "https" || scheme == "file")
        return url;
    if (item.asset() && CustomSchemeProtocol::isValidScheme(scheme)) {
        auto registered = protocol_->registerScheme(handle_, scheme);
        if (!registered) {
            failure = Error(MediaItem::ErrorDomain, MediaItem::UnsupportedURL, registered.error().description);
            return std::nullopt;
        }
        protocol_->setAsset(url, item.asset());
        return url;
    }
    failure = Error(MediaItem::ErrorDomain, MediaItem::UnsupportedURL,
                    "the media engine cannot load URLs of the scheme \"" + scheme + "\"");
    return std::nullopt;
}

void MpvMediaPlayer::loadIntoEngine(const std::string& url, const std::string& fileOptions) {
    loadSerial_ = nextSerial_++;
    const char* load[] = {"loadfile", url.c_str(), "replace", fileOptions.empty() ? nullptr : fileOptions.c_str(),
                          nullptr};
    mpv_command_async(handle_, loadSerial_, load);
    // The engine's load has the whole time-out, whatever the playlist's
    // fetch took before it.
    loadTimer_.invalidate();
    armLoadTimer();
}

void MpvMediaPlayer::armLoadTimer() {
    if (loadTimer_.isValid())
        return;
    std::weak_ptr<MpvMediaPlayer> weakSelf = weak_from_this();
    std::weak_ptr<MediaItem> weakItem = item_;
    loadTimer_ = loop_->scheduleTimer(options_.loadTimeout, Repeats::No, [weakSelf, weakItem, this] {
        auto self = weakSelf.lock();
        auto loading = weakItem.lock();
        if (self && loading && loading == item_ && loading->status() == MediaItemStatus::Unknown)
            failItem(loading, MediaItem::TimedOut,
                     "the media did not load within " + secondsText(options_.loadTimeout) + " s", std::nullopt);
    });
}

HttpSession& MpvMediaPlayer::redirectSession() {
    if (!redirectSession_) {
        HttpSessionConfiguration configuration;
        if (!options_.tlsCaPem.empty())
            configuration.loopbackCertificateAuthorityPem = options_.tlsCaPem;
        else if (!options_.tlsCaFile.empty())
            configuration.loopbackCertificateAuthorities = std::filesystem::path(options_.tlsCaFile);
        if (MediaItem::streamSources() == MediaItem::StreamSources::AlsoPlainHttpToLoopback)
            configuration.plainHttp = PlainHttp::LoopbackOnly;
        // What the engine meets now, not what was kept (a live playlist
        // changes).
        configuration.urlCacheUse = UrlCacheUse::None;
        redirectSession_ = std::make_unique<HttpSession>(configuration);
    }
    return *redirectSession_;
}

void MpvMediaPlayer::resolveSource(const std::shared_ptr<MediaItem>& item) {
    armLoadTimer();
    StreamSourceResolver::Options options;
    options.timeout = options_.loadTimeout;
    resolver_ = StreamSourceResolver::start(
        redirectSession(), item->url(), options,
        [weakSelf = weak_from_this(), weakItem = std::weak_ptr<MediaItem>(item)](StreamSourceResolver::Source source) {
            auto self = weakSelf.lock();
            auto resolved = weakItem.lock();
            if (!self || !resolved || resolved != self->item_ || resolved->status() != MediaItemStatus::Unknown ||
                !self->handle_)
                return;
            self->resolver_.reset();
            switch (source.kind) {
            case StreamSourceResolver::Source::Kind::Url:
                self->mediaFileExpected_ = !source.playlistLeftToEngine;
                self->masterLeftToEngine_ = source.masterLeftToEngine;
                self->loadIntoEngine(source.url);
                return;
            case StreamSourceResolver::Source::Kind::Refused:
                self->failItem(resolved, MediaItem::UnsupportedURL, source.refusal, std::nullopt);
                return;
            case StreamSourceResolver::Source::Kind::Unreadable:
                self->failItem(resolved, MediaItem::LoadingFailed, source.refusal, std::nullopt);
                return;
            case StreamSourceResolver::Source::Kind::Playlist:
                if (source.playlist)
                    self->servePlaylist(source.url, *source.playlist);
                return;
            }
        });
}

SegmentRelay* MpvMediaPlayer::segmentRelay() {
    if (!relay_) {
        SegmentRelay::Options options;
        options.timeout = options_.loadTimeout;
        auto relay = SegmentRelay::start(redirectSession(), options);
        if (!relay)
            return nullptr;
        relay_ = std::move(*relay);
        relay_->setReportHandler([player = weak_from_this()](const SegmentRelay::Report& report) {
            if (auto self = player.lock())
                self->takeRelayReport(report);
        });
    }
    return relay_.get();
}

void MpvMediaPlayer::servePlaylist(const std::string& playlistUrl, const HlsPlaylist& playlist) {
    auto registered = protocol_->registerScheme(handle_, PlaylistScheme);
    if (!registered) {
        failItem(item_, MediaItem::LoadingFailed, registered.error().description, std::nullopt);
        return;
    }
    auto* relay = segmentRelay();
    const auto base = Url::parse(playlistUrl);
    if (!relay || playlist.isMaster() || !base) {
        failItem(item_, MediaItem::LoadingFailed, "the playlist could not be served to the media engine",
                 std::nullopt);
        return;
    }
    relay->reset();
    // The engine is handed a playlist written anew from what was read here,
    // in which every entry it fetches is read through the relay, which
    // fetches it through the HTTP session when the engine gets to it:
    // nothing the origin's text says can reach the engine otherwise. Where
    // each entry lies in time is kept, so that one that can't be had fails
    // the item when playback gets there.
    double time = 0;
    std::size_t spanFrom = 0;
    std::string unreadable;
    firstSequence_ = playlist.firstSequence();
    auto served = playlist.written([&](HlsPlaylist::EntryKind kind,
                                             std::size_t index) -> std::optional<std::string> {
        std::string name;
        std::optional<std::string_view> given;
        // Its byte range, length -1 for none.
        std::int64_t length = -1;
        std::int64_t offset = 0;
        switch (kind) {
        case HlsPlaylist::EntryKind::Segment:
            name = "segment " + std::to_string(firstSequence_ + static_cast<std::int64_t>(index)) + " of the playlist";
            given = playlist.segments()[index].uri;
            length = playlist.segments()[index].length;
            offset = playlist.segments()[index].offset;
            break;
        case HlsPlaylist::EntryKind::Key:
            name = "a key of the playlist";
            given = playlist.keys()[index].uri;
            break;
        case HlsPlaylist::EntryKind::Map:
            name = "an initialisation section of the playlist";
            given = playlist.maps()[index].uri;
            length = playlist.maps()[index].length;
            offset = playlist.maps()[index].offset;
            break;
        }
        // Else the engine would refuse the whole copy, naming nothing, or
        // ask for other bytes than the range says.
        if (!HlsPlaylist::byteRangeFits(length, offset)) {
            unreadable = name + " has a byte range that no file can have (" + std::to_string(length) + "@" +
                         std::to_string(offset) + ")";
            return std::nullopt;
        }
        // Characters an address can't carry (a space, non-ASCII text) are
        // percent-encoded, as players send them.
        const auto absolute =
            given && !given->empty() ? base->resolved(percentEncodedAddress(*given)) : std::nullopt;
        if (!absolute) {
            unreadable = name + " has no address that can be read";
            return std::nullopt;
        }
        entrySpans_.push_back({});
        if (kind == HlsPlaylist::EntryKind::Segment) {
            const double duration = playlist.segments()[index].duration;
            segmentEntries_.push_back(entrySpans_.size() - 1);
            // A key or section before it is needed from here on.
            for (std::size_t i = spanFrom; i < entrySpans_.size(); ++i)
                entrySpans_[i] = {time, time + duration};
            spanFrom = entrySpans_.size();
            time += duration;
        }
        return relay->address(absolute->absoluteString(), std::move(name), length == 0,
                              kind == HlsPlaylist::EntryKind::Key ? SegmentRelay::Holds::Key
                                                                  : SegmentRelay::Holds::Media);
    });
    if (!served) {
        failItem(item_, MediaItem::LoadingFailed, "the playlist could not be served to the media engine: " + unreadable,
                 std::nullopt);
        return;
    }
    // One after the last segment is needed at the end.
    for (std::size_t i = spanFrom; i < entrySpans_.size(); ++i)
        entrySpans_[i] = {time, time};
    servedPlaylistBytes_ = served->size();
    const std::string url = std::string(PlaylistScheme) + "://" + std::to_string(nextSerial_++) + "/index.m3u8";
    playlistServer_ = std::make_shared<TextServingDelegate>(std::move(*served), "application/vnd.apple.mpegurl");
    playlistAsset_ = MediaAsset::withURL(url);
    playlistAsset_->resourceLoader().setDelegate(playlistServer_);
    protocol_->setAsset(url, playlistAsset_);
    playlistServed_ = true;
    // The engine's HLS handling has FFmpeg fetch a playlist's URL itself,
    // which FFmpeg cannot open here; without it FFmpeg reads the playlist
    // from our stream. Buffered as any network stream is. Its entries are
    // on the relay alone, over plain HTTP to loopback, and nothing of this
    // item may go over TLS or elsewhere.
    std::string demuxer;
    for (const auto& [name, value] : engineDemuxerOptions(relayedPlaylistProtocols()))
        demuxer += (demuxer.empty() ? "" : ",") + name + "=[" + value + "]";
    loadIntoEngine(url, "demuxer-lavf-hacks=no,cache=yes,demuxer-lavf-o=%" + std::to_string(demuxer.size()) + "%" +
                            demuxer);
}

void MpvMediaPlayer::replaceCurrentItem(std::shared_ptr<MediaItem> item) {
    resetItemState();
    item_ = item;
    if (handle_) {
        const char* stop[] = {"stop", nullptr};
        if (!item) {
            mpv_command_async(handle_, 0, stop);
            return;
        }
        const std::string scheme = schemeOf(item->url());
        if (!item->asset() &&
            (scheme == "https" ||
             (scheme == "http" && MediaItem::streamSources() == MediaItem::StreamSources::AlsoPlainHttpToLoopback))) {
            // Nothing of the last item plays on while the session looks.
            mpv_command_async(handle_, 0, stop);
            resolveSource(item);
            return;
        }
        Error failure;
        if (auto url = engineURL(*item, failure)) {
            loadIntoEngine(*url);
            return;
        }
        mpv_command_async(handle_, 0, stop);
        loop_->post([weakSelf = weak_from_this(), item, failure] {
            if (auto self = weakSelf.lock())
                self->failItem(item, failure.code, failure.description, std::nullopt);
        });
        return;
    }
    if (item)
        loop_->post([weakSelf = weak_from_this(), item] {
            if (auto self = weakSelf.lock())
                self->failItem(item, MediaItem::LoadingFailed,
                               self->error_ ? self->error_->description : "the media engine is not running",
                               std::nullopt);
        });
}

Result<void> MpvMediaPlayer::setAudioDevice(const std::string& name) {
    bool listed = name == DefaultAudioDevice ||
                  std::any_of(audioDevices_.begin(), audioDevices_.end(), [&](const AudioDevice& d) { return d.name == name; });
    if (!listed)
        return makeError(PlayerErrorDomain, 3, "no audio output device named " + name);
    const bool changed = audioDevice_ != name;
    audioDevice_ = name;
    if (handle_) {
        const char* value = audioDevice_.c_str();
        mpv_set_property_async(handle_, 0, "audio-device", MPV_FORMAT_STRING, &value);
    }
    if (changed && devicesChanged_)
        devicesChanged_();
    return {};
}

void MpvMediaPlayer::simulateAudioDeviceList(std::vector<AudioDevice> devices) {
    devicesSimulated_ = true;
    takeAudioDeviceList(std::move(devices));
}

void MpvMediaPlayer::takeAudioDeviceList(std::vector<AudioDevice> devices) {
    const bool first = !devicesReported_;
    devicesReported_ = true;
    auto listed = [&](const std::string& name) {
        return std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.name == name; });
    };
    const bool lost = audioDevice_ != DefaultAudioDevice && !listed(audioDevice_);
    bool joined = false;
    if (!first)
        for (const auto& device : devices)
            if (std::none_of(audioDevices_.begin(), audioDevices_.end(),
                             [&](const AudioDevice& d) { return d.name == device.name; }))
                joined = true;
    if (devices == audioDevices_ && !lost)
        return;
    audioDevices_ = std::move(devices);
    if (lost) {
        // As when headphones are pulled: silence first, then say why.
        setRate(0);
        (void)setAudioDevice(DefaultAudioDevice);
        AudioSession::sharedInstance().postRouteChange(AudioSessionRouteChangeReason::OldDeviceUnavailable);
    } else if (joined) {
        AudioSession::sharedInstance().postRouteChange(AudioSessionRouteChangeReason::NewDeviceAvailable);
    }
    if (devicesChanged_)
        devicesChanged_();
}

void MpvMediaPlayer::setRate(double rate) {
    rate_ = rate != 0 ? 1.0 : 0.0;
    applyPause();
}

void MpvMediaPlayer::applyPause() {
    if (!handle_)
        return;
    int pause = rate_ == 0 || (landing_ && landing_->held) ? 1 : 0;
    mpv_set_property_async(handle_, 0, "pause", MPV_FORMAT_FLAG, &pause);
}

std::optional<double> MpvMediaPlayer::currentTime() const {
    if (!item_ || !entry_ || lastStartedEntry_ != *entry_)
        return std::nullopt;
    return engineTime_;
}

void MpvMediaPlayer::seek(double seconds, std::function<void(bool finished)> completion) {
    finishSeek(false);
    if (!handle_ || !item_ || item_->status() != MediaItemStatus::ReadyToPlay || !std::isfinite(seconds)) {
        if (completion)
            loop_->post([completion = std::move(completion)] { completion(false); });
        return;
    }
    const std::uint64_t serial = nextSerial_++;
    seek_ = PendingSeek{serial, std::max(0.0, seconds), false, std::move(completion)};
    // Playback goes on from the target: what it skips is not reached.
    playedTo_ = seek_->target;
    resumedFrom_ = seek_->target;
    endLanding();
    eofReached_ = false;
    engineAtEnd_ = false;
    sendSeek(seek_->target, serial);
}

void MpvMediaPlayer::sendSeek(double seconds, std::uint64_t serial) {
    mpv_node args[3];
    args[0].format = MPV_FORMAT_STRING;
    args[0].u.string = const_cast<char*>("seek");
    args[1].format = MPV_FORMAT_DOUBLE;
    args[1].u.double_ = seconds;
    args[2].format = MPV_FORMAT_STRING;
    args[2].u.string = const_cast<char*>("absolute");
    mpv_node_list list{};
    list.num = 3;
    list.values = args;
    mpv_node command{};
    command.format = MPV_FORMAT_NODE_ARRAY;
    command.u.list = &list;
    mpv_command_node_async(handle_, serial, &command);
}

} // namespace quoravel::platform
