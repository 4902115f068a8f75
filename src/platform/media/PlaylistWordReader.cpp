#include "platform/media/PlaylistWordReader.h"

#include <mpv/client.h>

#include <charconv>
#include <cstring>
#include <string>

namespace quoravel::platform {

namespace {

// The engine keeps at most 10,000 unread words for a channel at the levels
// asked of it: a pass that read twice as many has read every one there was
// when it began, however fast the engine says more.
constexpr std::size_t MaxWordsAPass = 20000;

// The whole of `digits` as a number.
std::optional<std::size_t> wholeNumber(std::string_view digits) {
    std::size_t number = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return number;
}

} // namespace

std::optional<PlaylistWord> playlistWordOf(std::string_view prefix, std::string_view text) {
    // The engine's own word that its buffer for this channel overflowed.
    if (prefix == "overflow")
        return PlaylistWord{PlaylistWord::Kind::Lost, 0};
    if (prefix != "ffmpeg/demuxer")
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    constexpr std::string_view dropped = "hls: No longer receiving playlist ";
    if (text.starts_with(dropped)) {
        text.remove_prefix(dropped.size());
        if (auto playlist = wholeNumber(text.substr(0, text.find(" ("))))
            return PlaylistWord{PlaylistWord::Kind::Dropped, *playlist};
        return std::nullopt;
    }
    // The address is the origin's and may hold anything: the number is the
    // one at the very end.
    constexpr std::string_view request = "hls: HLS request for url '";
    constexpr std::string_view tail = ", playlist ";
    if (text.starts_with(request))
        if (const auto at = text.rfind(tail); at != std::string_view::npos && at > request.size())
            if (auto playlist = wholeNumber(text.substr(at + tail.size())))
                return PlaylistWord{PlaylistWord::Kind::Requested, *playlist};
    return std::nullopt;
}

PlaylistWordReader::PlaylistWordReader(mpv_handle* channel, std::function<void()> wordsWaiting)
    : channel_(channel), wordsWaiting_(std::move(wordsWaiting)) {
    thread_ = std::thread([this] { read(); });
}

PlaylistWordReader::~PlaylistWordReader() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    mpv_wakeup(channel_);
    thread_.join();
}

std::vector<PlaylistWord> PlaylistWordReader::take() {
    std::lock_guard lock(mutex_);
    keptOnce_.clear();
    return std::exchange(kept_, {});
}

std::vector<PlaylistWord> PlaylistWordReader::takeAllSaid() {
    std::unique_lock lock(mutex_);
    const std::uint64_t pass = ++passesAsked_;
    lock.unlock();
    mpv_wakeup(channel_);
    lock.lock();
    passDone_.wait(lock, [&] { return passesDone_ >= pass || shut_; });
    keptOnce_.clear();
    return std::exchange(kept_, {});
}

void PlaylistWordReader::keep(const PlaylistWord& word) {
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        if (!keptOnce_.insert(word).second)
            return;
        first = kept_.empty();
        kept_.push_back(word);
    }
    if (first && wordsWaiting_)
        wordsWaiting_();
}

void PlaylistWordReader::read() {
    // Each pass reads the channel until it holds nothing more: every word
    // said before the pass began has then been read, and a take asked for
    // before it is answered.
    bool waitFirst = false;
    for (;;) {
        std::uint64_t asked = 0;
        {
            std::lock_guard lock(mutex_);
            if (ending_)
                break;
            asked = passesAsked_;
        }
        bool shut = false;
        std::size_t read = 0;
        for (double timeout = waitFirst ? -1 : 0; read < MaxWordsAPass; timeout = 0, ++read) {
            const mpv_event* event = mpv_wait_event(channel_, timeout);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            if (event->event_id == MPV_EVENT_SHUTDOWN) {
                shut = true;
                break;
            }
            const auto* message = static_cast<const mpv_event_log_message*>(event->data);
            if (event->event_id != MPV_EVENT_LOG_MESSAGE || !message || !message->prefix || !message->text)
                continue;
            if (auto word = playlistWordOf(message->prefix, message->text))
                keep(*word);
        }
        std::lock_guard lock(mutex_);
        // A wait that a take's wake-up ended read nothing for it: the pass
        // that answers it begins now.
        if (waitFirst && passesAsked_ != asked) {
            waitFirst = false;
            continue;
        }
        passesDone_ = asked;
        shut_ = shut;
        passDone_.notify_all();
        if (shut)
            break;
        waitFirst = passesAsked_ == asked;
    }
    std::lock_guard lock(mutex_);
    shut_ = true;
    passDone_.notify_all();
}

} // namespace quoravel::platform
