#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/media/AssetResourceLoader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class MpvMediaPlayer;

enum class AssetValueStatus { Unknown, Loading, Loaded, Failed };

// A media resource by URL whose bytes, when its scheme is one the engine
// cannot load (such as "streaming"), come from its resource loader's
// delegate. Main thread only. Loading the "duration" value opens the asset
// in a paused engine of its own, through the same delegate, and reports on
// the main loop; an asset that never loads fails at the load time-out.
class MediaAsset : public Object, public std::enable_shared_from_this<MediaAsset> {
public:
    static constexpr const char* DurationKey = "duration";

    static std::shared_ptr<MediaAsset> withURL(std::string url);
    ~MediaAsset() override;

    const std::string& url() const { return url_; }
    AssetResourceLoader& resourceLoader() { return loader_; }

    // Only "duration" is a loadable value; any other key reads `Failed`.
    AssetValueStatus statusOfValue(const std::string& key) const;
    // The error of a failed load, if any.
    const std::optional<Error>& loadError() const { return loadError_; }
    // Seconds; none until loaded and for a live stream.
    std::optional<double> duration() const { return duration_; }

    // The completion runs once on a later turn of the main loop, whatever the
    // outcome; read the outcome with `statusOfValue`.
    void loadValuesAsynchronously(std::vector<std::string> keys, std::function<void()> completion);

private:
    explicit MediaAsset(std::string url) : url_(std::move(url)) {}
    void finishLoading(AssetValueStatus status, std::optional<double> duration, std::optional<Error> error);

    std::string url_;
    AssetResourceLoader loader_;
    AssetValueStatus durationStatus_ = AssetValueStatus::Unknown;
    std::optional<double> duration_;
    std::optional<Error> loadError_;
    std::vector<std::function<void()>> completions_;
    std::shared_ptr<MpvMediaPlayer> probe_;
    ObserverToken probeObserver_;
};

} // namespace quoravel::platform
