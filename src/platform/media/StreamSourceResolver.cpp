#include "platform/media/StreamSourceResolver.h"

#include "platform/foundation/Url.h"
#include "platform/net/GzipDecoder.h"
#include "platform/net/HttpError.h"
#include "platform/net/HttpSession.h"

#include <algorithm>
#include <cctype>

namespace quoravel::platform {

namespace {

bool succeeded(const HttpResponse& response) { return response.statusCode() >= 200 && response.statusCode() < 300; }

bool refusedPlainHttp(const std::optional<Error>& error) {
    return error && isHttpError(*error, HttpErrorCode::PlainHttpRefused);
}

// Whether the engine would fetch the address over the network (and so the
// session must find where it leads).
bool isNetworkAddress(const Url& url) {
    return url.scheme() && (*url.scheme() == "https" || *url.scheme() == "http");
}

} // namespace

// What a fetch of a possible playlist got.
struct StreamSourceResolver::Fetched {
    std::optional<HttpResponse> response;
    std::optional<Error> error;
    // The whole body, when it is a playlist within the size allowed.
    std::optional<std::string> playlist;
    // Why a body in a content coding could not be read, when it could not.
    std::optional<std::string> unreadable;
    // A playlist that went past the size allowed.
    bool longPlaylist = false;
};

// Fetches a URL as a playlist: stops as soon as the body shows it is none
// (or grows too long), so a media file is not downloaded for nothing. A
// body in gzip or deflate coding is judged by what it decodes to.
class StreamSourceResolver::Fetch final : public HttpTaskDelegate {
public:
    Fetch(std::size_t limit, std::function<void(Fetched)> done) : limit_(limit), done_(std::move(done)) {}

    void start(HttpSession& session, HttpRequest request, const std::shared_ptr<Fetch>& self) {
        task_ = session.dataTask(std::move(request), self);
        task_->resume();
    }
    void cancel() {
        finished_ = true;
        if (task_)
            task_->cancel();
    }

    ResponseDisposition didReceiveResponse(HttpTask&, const HttpResponse& response) override {
        fetched_.response = response;
        if (succeeded(response)) {
            takeCodings(response);
            return ResponseDisposition::Allow;
        }
        finish();
        return ResponseDisposition::Cancel;
    }
    void didReceiveData(HttpTask& task, std::string_view data) override {
        if (finished_)
            return;
        const std::size_t before = body_.size();
        if (decoders_.empty()) {
            body_.append(data);
        } else {
            received_ += data.size();
            if (received_ > limit_ || !decode(decoders_.size(), data) || tooLong_) {
                unreadable(received_ > limit_ || tooLong_
                               ? "it is longer than the " + std::to_string(limit_) + " bytes a playlist may have"
                               : "its body does not decode as the " + codingNames_ + " it is said to be");
                task.cancel();
                return;
            }
        }
        const bool decided =
            body_.size() > 8 || std::string_view(body_).substr(before).find('\n') != std::string_view::npos;
        if ((decided && !HlsPlaylist::startsPlaylist(body_)) || (decoders_.empty() && body_.size() > limit_)) {
            fetched_.longPlaylist = decoders_.empty() && body_.size() > limit_ && HlsPlaylist::startsPlaylist(body_);
            finish();
            task.cancel();
        }
    }
    void didComplete(HttpTask&, const std::optional<Error>& error) override {
        if (finished_)
            return;
        if (!error &&
            std::any_of(decoders_.begin(), decoders_.end(), [](const auto& decoder) { return decoder->endsShort(); })) {
            unreadable("its " + codingNames_ + " body stops before its end");
            return;
        }
        fetched_.error = error;
        if (!error && HlsPlaylist::startsPlaylist(body_))
            fetched_.playlist = std::move(body_);
        finish();
    }

private:
    // Codings a body may have been put through, as the HTTP session allows.
    static constexpr std::size_t MaxCodings = 5;

    // The codings in the order they were applied, over every field: gzip
    // and deflate are undone here, asked for or not. A coding of any other
    // name leaves the body as it came, as before.
    void takeCodings(const HttpResponse& response) {
        bool other = false;
        for (const auto& value : response.headers().values("Content-Encoding")) {
            std::string_view list = value;
            while (!list.empty()) {
                const auto comma = list.find(',');
                std::string name(list.substr(0, comma));
                list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
                name.erase(0, name.find_first_not_of(" \t"));
                name.erase(name.find_last_not_of(" \t") + 1);
                std::transform(name.begin(), name.end(), name.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                std::optional<GzipDecoder::Format> format;
                if (name == "gzip" || name == "x-gzip")
                    format = GzipDecoder::Format::Gzip;
                else if (name == "deflate")
                    format = GzipDecoder::Format::Zlib;
                else if (!name.empty() && name != "identity")
                    other = true;
                if (format) {
                    decoders_.push_back(std::make_unique<GzipDecoder>(*format));
                    codingNames_ += (codingNames_.empty() ? "" : ", ") + name;
                }
            }
        }
        if (other || decoders_.size() > MaxCodings) {
            decoders_.clear();
            codingNames_.clear();
        }
    }

    // Undoes the outermost `layers` codings of `bytes`, then keeps them.
    bool decode(std::size_t layers, std::string_view bytes) {
        if (layers == 0) {
            if (bytes.size() > limit_ - body_.size()) {
                tooLong_ = true;
                return false;
            }
            body_.append(bytes);
            return true;
        }
        return decoders_[layers - 1]->decode(bytes, [this, layers](std::string_view piece) {
            return decode(layers - 1, piece);
        });
    }

    void unreadable(std::string why) {
        const bool playlist = HlsPlaylist::startsPlaylist(body_);
        fetched_.unreadable = (playlist ? "the playlist could not be read: " : "the reply could not be read: ") + why;
        body_.clear();
        finish();
    }

    void finish() {
        if (finished_)
            return;
        finished_ = true;
        // The caller may drop this fetch from within.
        auto done = std::move(done_);
        done(std::move(fetched_));
    }

    const std::size_t limit_;
    std::function<void(Fetched)> done_;
    std::shared_ptr<HttpTask> task_;
    std::string body_;
    // For a coded body: one decoder for each coding, in the order applied,
    // their names for a message, and the coded bytes taken so far.
    std::vector<std::unique_ptr<GzipDecoder>> decoders_;
    std::string codingNames_;
    std::size_t received_ = 0;
    bool tooLong_ = false;
    Fetched fetched_;
    bool finished_ = false;
};

std::shared_ptr<StreamSourceResolver> StreamSourceResolver::start(HttpSession& session, std::string url,
                                                                  Options options,
                                                                  std::function<void(Source)> completion) {
    auto resolver = std::shared_ptr<StreamSourceResolver>(
        new StreamSourceResolver(session, std::move(url), options, std::move(completion)));
    resolver->fetchPlaylist(resolver->url_, [](StreamSourceResolver& self, Fetched fetched) {
        self.tookItem(std::move(fetched));
    });
    return resolver;
}

StreamSourceResolver::StreamSourceResolver(HttpSession& session, std::string url, Options options,
                                           std::function<void(Source)> completion)
    : session_(session), url_(std::move(url)), options_(options), completion_(std::move(completion)) {}

StreamSourceResolver::~StreamSourceResolver() { cancel(); }

void StreamSourceResolver::cancel() {
    done_ = true;
    completion_ = nullptr;
    if (fetch_)
        fetch_->cancel();
    fetch_.reset();
}

void StreamSourceResolver::fetchPlaylist(const std::string& url,
                                         std::function<void(StreamSourceResolver&, Fetched)> then) {
    HttpRequest request(url);
    request.setTimeout(options_.timeout);
    fetch_ = std::make_shared<Fetch>(options_.maxPlaylistBytes,
                                     [weak = weak_from_this(), then = std::move(then)](Fetched fetched) {
                                         auto self = weak.lock();
                                         if (!self || self->done_)
                                             return;
                                         // The task holds its delegate through this call.
                                         self->fetch_.reset();
                                         then(*self, std::move(fetched));
                                     });
    fetch_->start(session_, std::move(request), fetch_);
}

void StreamSourceResolver::tookItem(Fetched fetched) {
    if (fetched.unreadable) {
        finish(Source::unreadable(std::move(*fetched.unreadable)));
        return;
    }
    if (refusedPlainHttp(fetched.error)) {
        finish(Source::refused("the media redirects to plain HTTP, which is not played (" +
                               fetched.error->description + ")"));
        return;
    }
    // Without an answer the engine tries the URL itself, and says why it
    // can't.
    if (!fetched.response) {
        finish(Source::at(url_));
        return;
    }
    const std::string at = fetched.response->url();
    auto playlist = fetched.playlist ? HlsPlaylist::parse(*fetched.playlist) : std::nullopt;
    // What was read is kept, not the text (a long playlist's is large).
    fetched.playlist.reset();
    if (!playlist) {
        finish(fetched.longPlaylist ? Source::leftToEngine(at) : Source::at(at));
        return;
    }
    if (!playlist->isMaster()) {
        tookMediaPlaylist(std::move(*playlist), at, at);
        return;
    }
    // The variant with the highest bandwidth, unless renditions of their
    // own go with the variants.
    const HlsPlaylist::Variant* chosen = nullptr;
    for (const auto& variant : playlist->variants())
        if (!chosen || variant.bandwidth > chosen->bandwidth)
            chosen = &variant;
    const auto base = Url::parse(at);
    const auto variant = chosen && base ? base->resolved(chosen->uri) : std::nullopt;
    if (playlist->hasRenditionPlaylists() || !variant || !isNetworkAddress(*variant)) {
        finish(Source::leftToEngine(at, true));
        return;
    }
    fetchPlaylist(variant->absoluteString(), [master = at](StreamSourceResolver& self, Fetched fetched) {
        self.tookVariant(master, std::move(fetched));
    });
}

void StreamSourceResolver::tookVariant(const std::string& masterUrl, Fetched fetched) {
    if (fetched.unreadable) {
        finish(Source::unreadable(std::move(*fetched.unreadable)));
        return;
    }
    if (refusedPlainHttp(fetched.error)) {
        finish(Source::refused("the playlist redirects to plain HTTP, which is not played (" +
                               fetched.error->description + ")"));
        return;
    }
    auto playlist = fetched.response && fetched.playlist ? HlsPlaylist::parse(*fetched.playlist)
                                                         : std::nullopt;
    fetched.playlist.reset();
    if (!playlist || playlist->isMaster()) {
        finish(Source::leftToEngine(masterUrl, true));
        return;
    }
    tookMediaPlaylist(std::move(*playlist), fetched.response->url(), masterUrl);
}

void StreamSourceResolver::tookMediaPlaylist(HlsPlaylist playlist, const std::string& playlistUrl,
                                             const std::string& fallbackUrl) {
    // The engine reads a live playlist again and again, which only it can do.
    if (!playlist.isComplete() || !Url::parse(playlistUrl)) {
        // The master it came from, when there was one.
        finish(Source::leftToEngine(fallbackUrl, fallbackUrl != playlistUrl));
        return;
    }
    finish({Source::Kind::Playlist, playlistUrl, std::move(playlist), {}});
}

void StreamSourceResolver::finish(Source source) {
    if (done_)
        return;
    auto completion = std::move(completion_);
    cancel();
    if (completion)
        completion(std::move(source));
}

} // namespace quoravel::platform
