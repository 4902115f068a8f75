#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AssetResourceLoader.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

class CustomSchemeStream;

enum class AssetValueStatus { Unknown, Loading, Loaded, Failed };

// A media resource by URL whose bytes, when its scheme is one the engine
// cannot load (such as "streaming"), come from its resource loader's
// delegate. Main thread only. Loading the "duration" value reads the
// container's header (libavformat) through the same delegate on a thread of
// its own, which only reads the asset's stream and posts the outcome to the
// main loop; no engine is started for it, so the player that plays the asset
// is the only one that opens it as media. An asset that never answers fails
// at the read time-out; releasing the asset, or the loop ending, stops the
// read and joins the thread.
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
    explicit MediaAsset(std::string url);
    void finishLoading(AssetValueStatus status, std::optional<double> duration, std::optional<Error> error);

    std::string url_;
    AssetResourceLoader loader_;
    AssetValueStatus durationStatus_ = AssetValueStatus::Unknown;
    std::optional<double> duration_;
    std::optional<Error> loadError_;
    std::vector<std::function<void()>> completions_;
    class DurationProbe;
    std::unique_ptr<DurationProbe> probe_;
    TeardownHandle probeTeardown_;
};

} // namespace quoravel::platform
