#include "playback/SetwavePlayerManager.h"

#include "client/APICache.h"
#include "client/SetwaveFetcher.h"
#include "platform/foundation/RunLoop.h"
#include "platform/media/AudioSession.h"
#include "platform/media/RemoteControlCenter.h"
#include "platform/foundation/TextCase.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace quoravel {

using platform::NotificationCenter;
using platform::NowPlayingInfo;

SetwavePlayerManager::SetwavePlayerManager(std::shared_ptr<SetwavePlayer> player,
                                           std::shared_ptr<SetwaveFetcher> setwaveFetcher,
                                           std::shared_ptr<ImageFetching> imageFetcher)
    : setwaveFetcher_(std::move(setwaveFetcher)), imageFetcher_(std::move(imageFetcher)), player_(std::move(player)) {
    if (!player_)
        platform::fatalError("SetwavePlayerManager needs a player");
}

std::shared_ptr<SetwavePlayerManager> SetwavePlayerManager::create(std::shared_ptr<SetwavePlayer> player,
                                                                   std::shared_ptr<SetwaveFetcher> setwaveFetcher,
                                                                   std::shared_ptr<ImageFetching> imageFetcher) {
    auto manager =
        std::make_shared<SetwavePlayerManager>(std::move(player), std::move(setwaveFetcher), std::move(imageFetcher));
    manager->start();
    return manager;
}

void SetwavePlayerManager::start() {
    auto& center = NotificationCenter::defaultCenter();
    const platform::Object* player = player_.get();
    // The queue's changes move what Next and Previous can do.
    for (const char* name : {SetwavePlayer::StateDidChangeNotification, SetwavePlayer::DidMoveToItemNotification,
                             SetwavePlayer::DidChangeSectionNotification, SetwavePlayer::ContentChangedNotification,
                             SetwavePlayer::DidReceiveUpNextNotification})
        observers_.push_back(
            center.addObserver(name, player, [this](const platform::Notification&) { updateNowPlayingInfo(); }));
    observers_.push_back(center.addObserver(platform::AudioSession::InterruptionNotification,
                                            &platform::AudioSession::sharedInstance(),
                                            [this](const platform::Notification& n) { audioSessionInterruption(n); }));
    platform::RemoteControlCenter::shared().beginReceivingRemoteControlEvents();
    updateNowPlayingInfo();
}

void SetwavePlayerManager::updateNowPlayingInfo() {
    // The desktop offers a move only where the player makes one.
    auto& commands = platform::RemoteControlCenter::shared();
    commands.setCommandEnabled(platform::RemoteControlEventSubtype::NextTrack, player_->hasNext());
    commands.setCommandEnabled(platform::RemoteControlEventSubtype::PreviousTrack, player_->hasPrevious());
    auto item = player_->currentSetwaveListItem();
    if (!item) {
        // The queue is gone (log-out, cleared): there is nothing to show
        // or to play.
        lastSeenSetwaveKey_.reset();
        lastSeenArtwork_.reset();
        if (platform::NowPlayingInfoCenter::defaultCenter().nowPlayingInfo())
            platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::nullopt);
        return;
    }
    if (!setwaveFetcher_)
        return;
    std::weak_ptr<SetwavePlayerManager> weak = weak_from_this();
    setwaveFetcher_->fetchSetwave(item->setwaveKey, SetwaveFetcher::CachePolicy::fromCacheWherePossible,
                                  [weak, item](std::shared_ptr<Setwave> setwave, std::optional<platform::Error>) {
                                      if (auto self = weak.lock())
                                          self->buildNowPlayingInfo(setwave, item);
                                  });
}

void SetwavePlayerManager::buildNowPlayingInfo(const std::shared_ptr<Setwave>& setwave,
                                               const std::shared_ptr<SetwaveListItem>& item) {
    auto& selected = *player_->audioPlayer()->selectedReportingAudioPlayer();
    const long long p = selected.progress();
    NowPlayingInfo info;
    const std::string key = setwave ? setwave->key() : item->setwaveKey;
    if (setwave) {
        const std::string uploader = setwave->user() ? setwave->user()->name() : std::string();
        // This record's own section: the player's helper may still hold the
        // last setwave's while this one loads.
        SectionHelper sections;
        sections.setSetwave(setwave);
        auto section = sections.sectionAtTime(p);
        std::string title = setwave->name();
        std::string artist = uploader;
        if (section) {
            if (const Track* track = section->track()) {
                title = track->name();
                artist = track->artist().name();
                info[platform::MediaItemPropertyAlbumTrackCount] =
                    static_cast<std::int64_t>(setwave->sections().size());
                info[platform::MediaItemPropertyAlbumTrackNumber] = static_cast<std::int64_t>(section->position());
            } else if (const Chapter* chapter = section->chapter()) {
                title = platform::uppercased(chapter->name());
            }
        }
        info[platform::MediaItemPropertyTitle] = title;
        info[platform::MediaItemPropertyArtist] = artist;
        info[platform::MediaItemPropertyAlbumTitle] = setwave->name();
        info[platform::MediaItemPropertyAlbumArtist] = uploader;
        info[platform::MediaItemPropertyPlaybackDuration] = static_cast<std::int64_t>(setwave->audioLength());
    } else {
        // The record could not be had: keep playing and show what the queue
        // entry itself knows.
        info[platform::MediaItemPropertyTitle] = item->setwaveName.value_or("");
        info[platform::MediaItemPropertyArtist] = item->userName.value_or("");
        info[platform::MediaItemPropertyAlbumTitle] = item->setwaveName.value_or("");
        info[platform::MediaItemPropertyAlbumArtist] = item->userName.value_or("");
        info[platform::MediaItemPropertyPlaybackDuration] = static_cast<std::int64_t>(selected.duration());
    }
    info[platform::NowPlayingInfoPropertyElapsedPlaybackTime] = static_cast<std::int64_t>(p);
    info[platform::NowPlayingInfoPropertyPlaybackRate] = selected.state() == AudioState::Playing ? 1.0 : 0.1;

    const bool sameSetwave = lastSeenSetwaveKey_ && *lastSeenSetwaveKey_ == key;
    if (!sameSetwave) {
        lastSeenSetwaveKey_ = key;
        lastSeenArtwork_.reset();
    }
    if (lastSeenArtwork_)
        info[platform::MediaItemPropertyArtwork] = lastSeenArtwork_;
    // Published on a later turn, without artwork when there is none yet,
    // unless the queue has moved on meanwhile: the entry built then follows.
    std::weak_ptr<SetwavePlayerManager> weakSelf = weak_from_this();
    platform::RunLoop::main().post([weakSelf, item, info, key]() mutable {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (self->player_->currentSetwaveListItem() != item) {
            if (!self->player_->currentSetwaveListItem())
                self->updateNowPlayingInfo();
            return;
        }
        // Artwork that arrived meanwhile stays: the entry must not lose it
        // for a moment.
        if (!info.contains(platform::MediaItemPropertyArtwork) && self->lastSeenArtwork_ &&
            self->lastSeenSetwaveKey_ == key)
            info[platform::MediaItemPropertyArtwork] = self->lastSeenArtwork_;
        platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(info);
    });

    if (sameSetwave || !imageFetcher_)
        return;
    const std::optional<Pictures>& pictures = setwave ? std::optional<Pictures>(setwave->pictures()) : item->pictures();
    if (!pictures)
        return;
    std::weak_ptr<SetwavePlayerManager> weak = weak_from_this();
    auto size = PictureSize::S640;
    pictures->loadImage(size, *imageFetcher_, setwaveFetcher_->cache(),
                        [weak, info, key](std::shared_ptr<platform::Image> image) mutable {
                            auto self = weak.lock();
                            if (!self || !image || self->lastSeenSetwaveKey_ != key ||
                                !self->player_->currentSetwaveListItem())
                                return;
                            self->lastSeenArtwork_ = std::make_shared<platform::MediaItemArtwork>(image);
                            info[platform::MediaItemPropertyArtwork] = self->lastSeenArtwork_;
                            platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(info);
                        });
}

void SetwavePlayerManager::audioSessionInterruption(const platform::Notification& notification) {
    const auto* type = notification.info<std::uint64_t>(platform::AudioSession::InterruptionTypeKey);
    if (!type)
        return;
    const auto* option = notification.info<std::uint64_t>(platform::AudioSession::InterruptionOptionKey);
    auto& selected = *player_->audioPlayer()->selectedReportingAudioPlayer();
    if (*type == static_cast<std::uint64_t>(platform::AudioSessionInterruptionType::Began)) {
        auto state = selected.state();
        playingBeforeInterruption = state == AudioState::Playing || state == AudioState::PreparingToPlay;
        selected.pause();
        return;
    }
    if (option && *option == static_cast<std::uint64_t>(platform::AudioSessionInterruptionOption::ShouldResume) &&
        playingBeforeInterruption)
        selected.play();
}

} // namespace quoravel
