#include "platform/media/StreamSourceResolver.h"

#include "platform/foundation/Url.h"
#include "platform/net/HttpError.h"
#include "platform/net/HttpSession.h"

#include <algorithm>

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
    // A playlist that went past the size allowed.
    bool longPlaylist = false;
};

// Fetches a URL as a playlist: stops as soon as the body shows it is none
// (or grows too long), so a media file is not downloaded for nothing.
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
        if (succeeded(response))
            return ResponseDisposition::Allow;
        finish();
        return ResponseDisposition::Cancel;
    }
    void didReceiveData(HttpTask& task, std::string_view data) override {
        if (finished_)
            return;
        body_.append(data);
        const bool decided = body_.size() > 8 || data.find('\n') != std::string_view::npos;
        if ((decided && !HlsPlaylist::startsPlaylist(body_)) || body_.size() > limit_) {
            fetched_.longPlaylist = body_.size() > limit_ && HlsPlaylist::startsPlaylist(body_);
            finish();
            task.cancel();
        }
    }
    void didComplete(HttpTask&, const std::optional<Error>& error) override {
        if (finished_)
            return;
        fetched_.error = error;
        if (!error && HlsPlaylist::startsPlaylist(body_))
            fetched_.playlist = std::move(body_);
        finish();
    }

private:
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
        finish(Source::leftToEngine(at));
        return;
    }
    fetchPlaylist(variant->absoluteString(), [master = at](StreamSourceResolver& self, Fetched fetched) {
        self.tookVariant(master, std::move(fetched));
    });
}

void StreamSourceResolver::tookVariant(const std::string& masterUrl, Fetched fetched) {
    if (refusedPlainHttp(fetched.error)) {
        finish(Source::refused("the playlist redirects to plain HTTP, which is not played (" +
                               fetched.error->description + ")"));
        return;
    }
    auto playlist = fetched.response && fetched.playlist ? HlsPlaylist::parse(*fetched.playlist)
                                                         : std::nullopt;
    fetched.playlist.reset();
    if (!playlist || playlist->isMaster()) {
        finish(Source::leftToEngine(masterUrl));
        return;
    }
    tookMediaPlaylist(std::move(*playlist), fetched.response->url(), masterUrl);
}

void StreamSourceResolver::tookMediaPlaylist(HlsPlaylist playlist, const std::string& playlistUrl,
                                             const std::string& fallbackUrl) {
    // The engine reads a live playlist again and again, which only it can do.
    if (!playlist.isComplete() || !Url::parse(playlistUrl)) {
        finish(Source::leftToEngine(fallbackUrl));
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
