#include "platform/media/MediaAsset.h"

#include "platform/foundation/RunLoop.h"
#include "platform/media/MediaItem.h"
#include "platform/media/MpvMediaPlayer.h"

#include <algorithm>

namespace quoravel::platform {

std::shared_ptr<MediaAsset> MediaAsset::withURL(std::string url) {
    return std::shared_ptr<MediaAsset>(new MediaAsset(std::move(url)));
}

MediaAsset::~MediaAsset() = default;

AssetValueStatus MediaAsset::statusOfValue(const std::string& key) const {
    return key == DurationKey ? durationStatus_ : AssetValueStatus::Failed;
}

void MediaAsset::loadValuesAsynchronously(std::vector<std::string> keys, std::function<void()> completion) {
    const bool wantsDuration = std::find(keys.begin(), keys.end(), DurationKey) != keys.end();
    if (!wantsDuration || durationStatus_ == AssetValueStatus::Loaded ||
        durationStatus_ == AssetValueStatus::Failed) {
        if (completion)
            RunLoop::main().post(std::move(completion));
        return;
    }
    if (completion)
        completions_.push_back(std::move(completion));
    if (durationStatus_ == AssetValueStatus::Loading)
        return;

    durationStatus_ = AssetValueStatus::Loading;
    MpvMediaPlayer::Options options;
    options.audioOutput = "null";
    probe_ = MpvMediaPlayer::create(options);
    auto item = MediaItem::withAsset(shared_from_this());
    std::weak_ptr<MediaAsset> weakSelf = weak_from_this();
    probeObserver_ = NotificationCenter::defaultCenter().addObserver(
        MediaItem::StatusDidChangeNotification, item.get(), [weakSelf](const Notification& note) {
            auto self = weakSelf.lock();
            auto* probed = note.objectAs<MediaItem>();
            if (!self || !probed)
                return;
            if (probed->status() == MediaItemStatus::ReadyToPlay)
                self->finishLoading(AssetValueStatus::Loaded, probed->duration(), std::nullopt);
            else if (probed->status() == MediaItemStatus::Failed)
                self->finishLoading(AssetValueStatus::Failed, std::nullopt, probed->error());
        });
    probe_->setRate(0);
    probe_->replaceCurrentItem(std::move(item));
}

void MediaAsset::finishLoading(AssetValueStatus status, std::optional<double> duration, std::optional<Error> error) {
    durationStatus_ = status;
    duration_ = duration;
    loadError_ = std::move(error);
    probeObserver_.reset();
    // The probe's item holds this asset; let the probe go (its engine is torn
    // down once the event turn that reported here has ended) and keep the
    // asset alive through the completions, which may drop it.
    auto probe = std::move(probe_);
    auto keepAlive = shared_from_this();
    auto completions = std::move(completions_);
    completions_.clear();
    for (auto& completion : completions)
        completion();
}

} // namespace quoravel::platform
