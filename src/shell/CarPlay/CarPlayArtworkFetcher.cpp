/*
 * Downloads car artwork with a limit on its size and gives the decoded image to the caller. Each
 * fetch gets a Load, which judges the response headers, gathers the body and decodes it at the
 * end. The fetcher's map keeps each Load alive from before its task starts until the Load reports
 * completion.
 */
#include "shell/CarPlay/CarPlayArtworkFetcher.h"

#include "client/RestClient.h"
#include "platform/graphics/Image.h"
#include "platform/net/HttpTaskDelegate.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quoravel::shell {

// The delegate of one transfer. It calls the completion at most once, and only with a decoded
// image.
class CarPlayArtworkFetcher::Load : public platform::HttpTaskDelegate {
public:
    Load(std::weak_ptr<CarPlayArtworkFetcher> owner, std::size_t maxBytes, Completion completion)
        : owner_(std::move(owner)), maxBytes_(maxBytes), completion_(std::move(completion)) {}

    platform::ResponseDisposition didReceiveResponse(platform::HttpTask&,
                                                     const platform::HttpResponse& response) override {
        if (response.statusCode() < 200 || response.statusCode() >= 300)
            return platform::ResponseDisposition::Cancel;
        // A declared length lets an oversized picture be refused before its body arrives. With the
        // default limit of 2097152, a length of 2097152 passes and 2097153 cancels; text that
        // isn't a number, or one too big for size_t, cancels as well. Without the header,
        // didReceiveData alone keeps the limit.
        if (auto length = response.header("Content-Length")) {
            std::size_t declared = 0;
            auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), declared);
            if (error != std::errc() || declared > maxBytes_)
                return platform::ResponseDisposition::Cancel;
        }
        return platform::ResponseDisposition::Allow;
    }
    void didReceiveData(platform::HttpTask& task, std::string_view data) override {
        if (tooLarge_)
            return;
        // Checked before appending, so the body held never exceeds maxBytes_.
        if (body_.size() + data.size() > maxBytes_) {
            tooLarge_ = true;
            body_.clear();
            task.cancel();
            return;
        }
        body_.append(data);
    }
    void didComplete(platform::HttpTask& task, const std::optional<platform::Error>& error) override {
        // The members needed later are moved to locals first, because finished() erases the map's
        // reference to this object.
        auto completion = std::move(completion_);
        std::string body = std::move(body_);
        bool usable = !error && !tooLarge_;
        // Releases this object: nothing of it is touched afterwards.
        if (auto owner = owner_.lock())
            owner->finished(task.identifier());
        if (!usable || !completion)
            return;
        auto image = platform::Image::decode(body);
        if (image)
            completion(std::make_shared<platform::Image>(std::move(*image)));
    }

private:
    // Weak because the fetcher's map owns the Load; a strong pointer back would make a cycle.
    std::weak_ptr<CarPlayArtworkFetcher> owner_;
    std::size_t maxBytes_;
    Completion completion_;
    std::string body_;
    bool tooLarge_ = false;
};

CarPlayArtworkFetcher::CarPlayArtworkFetcher(std::size_t maxBytes, std::shared_ptr<platform::HttpSession> session)
    : maxBytes_(maxBytes), session_(std::move(session)) {}

CarPlayArtworkFetcher::~CarPlayArtworkFetcher() = default;

bool CarPlayArtworkFetcher::isAllowedUrl(const platform::Url& url) {
    if (!url.scheme())
        return false;
    std::string scheme = *url.scheme();
    // The cast through unsigned char keeps tolower defined for bytes above 127; "HTTPS" is
    // compared as "https".
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme == "http" || scheme == "https";
}

std::shared_ptr<platform::HttpTask> CarPlayArtworkFetcher::startFetch(const platform::Url& url,
                                                                      Completion completion) {
    // A refused URL returns null and the completion is never called.
    if (!isAllowedUrl(url))
        return nullptr;
    // Without a session passed in, one is made at the first fetch and kept for later ones.
    if (!session_)
        session_ = std::make_shared<platform::HttpSession>(RestClient::sessionConfiguration());
    auto load = std::make_shared<Load>(std::static_pointer_cast<CarPlayArtworkFetcher>(shared_from_this()), maxBytes_,
                                       std::move(completion));
    platform::HttpRequest request(url.absoluteString(), "GET");
    // Read whole, in pieces: it has the time any reply read whole has.
    request.setDeadline(RestClient::sessionConfiguration().wholeReplyDeadline);
    auto task = session_->dataTask(std::move(request), load);
    // Must come before resume(): the session holds the delegate only weakly, so the Load would
    // otherwise be gone once this method returns.
    loads_[task->identifier()] = load;
    task->resume();
    return task;
}

} // namespace quoravel::shell
