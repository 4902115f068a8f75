#include "platform/media/MediaItem.h"

#include "platform/foundation/LoggableText.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/media/MediaAsset.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace quoravel::platform {

namespace {

std::atomic<MediaItem::StreamSources> allowedStreamSources{MediaItem::StreamSources::SecureOnly};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

} // namespace

void MediaItem::setStreamSourcesForTesting(StreamSources sources) { allowedStreamSources = sources; }

MediaItem::StreamSources MediaItem::streamSources() { return allowedStreamSources; }

Result<void> MediaItem::checkStreamURL(std::string_view text) {
    // Quoted without any user name or password it holds, and cleaned
    // before it is cut, so no cut leaves half a password behind.
    auto refused = [&](const std::string& why) {
        return makeError(ErrorDomain, UnsupportedURL,
                         "stream URL refused (" + why + "): " + loggableText(text).substr(0, 200));
    };
    auto url = Url::parse(text);
    if (!url || !url->scheme())
        return refused("not an absolute URL");
    std::string scheme = lowered(*url->scheme());
    if (!url->host() || url->host()->empty())
        return refused("no host");
    if (scheme == "https" || scheme == streamingScheme)
        return {};
    if (scheme == "http" && allowedStreamSources.load() == StreamSources::AlsoPlainHttpToLoopback &&
        isLoopbackHost(lowered(*url->host())))
        return {};
    return refused("only https and the app's streaming scheme are played");
}

std::shared_ptr<MediaItem> MediaItem::forStreamURL(std::string url) {
    auto checked = checkStreamURL(url);
    auto item = withURL(std::move(url));
    if (!checked) {
        // Nobody observes it yet: no notification to post.
        item->status_ = MediaItemStatus::Failed;
        item->error_ = checked.error();
    }
    return item;
}

MediaItem::MediaItem(std::string url, std::shared_ptr<MediaAsset> asset)
    : url_(std::move(url)), asset_(std::move(asset)) {}

std::shared_ptr<MediaItem> MediaItem::withURL(std::string url) {
    return std::shared_ptr<MediaItem>(new MediaItem(std::move(url), nullptr));
}

std::shared_ptr<MediaItem> MediaItem::withAsset(std::shared_ptr<MediaAsset> asset) {
    if (!asset)
        fatalError("MediaItem::withAsset needs an asset");
    std::string url = asset->url();
    return std::shared_ptr<MediaItem>(new MediaItem(std::move(url), std::move(asset)));
}

void MediaItem::setStatus(MediaItemStatus status, std::optional<Error> error) {
    if (status == status_)
        return;
    status_ = status;
    if (status == MediaItemStatus::Failed)
        error_ = std::move(error);
    NotificationCenter::defaultCenter().post(StatusDidChangeNotification, this);
}

void MediaItem::postDidPlayToEnd() {
    NotificationCenter::defaultCenter().post(DidPlayToEndTimeNotification, this);
}

} // namespace quoravel::platform
