#pragma once

#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SectionHelper.h"
#include "playback/SetwaveList.h"
#include "records/ImageFetching.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/RemoteControlCenter.h"

#include <expected>
#include <functional>
#include <memory>
#include <optional>

namespace quoravel {

class SetwaveFetcher;

// The player controller every screen, page handler and system entry drives.
// It loads the queue's current entry into the facade's selected player,
// keeps the entry's position and the current section up to date, steps on
// at the end of an entry, acts on remote-control events and relays the
// queue's and the facade's notifications as its own family. Main thread
// only. Owns the facade; shares the queue and the fetchers with the
// container.
class SetwavePlayer : public platform::Object,
                      public platform::RemoteControlReceiver,
                      public std::enable_shared_from_this<SetwavePlayer> {
public:
    static constexpr const char* StateDidChangeNotification = "SetwavePlayerStateDidChangeNotification";
    static constexpr const char* DidProgressNotification = "SetwavePlayerDidProgressNotification";
    static constexpr const char* DidChangeSectionNotification = "SetwavePlayerDidChangeSectionNotification";
    static constexpr const char* DidMoveToItemNotification = "SetwavePlayerDidMoveToItemNotification";
    static constexpr const char* ContentChangedNotification = "SetwavePlayerContentChangedNotification";
    static constexpr const char* DidReceiveUpNextNotification = "SetwavePlayerDidReceiveUpNextNotification";
    // The queue's read of the service's queue was answered (after an outage
    // too): what failed to load from the service may be tried again.
    static constexpr const char* DidReadServiceQueueNotification = "SetwavePlayerDidReadServiceQueueNotification";
    static constexpr const char* DidFinishPlayingNotification = "SetwavePlayerDidFinishPlayingNotification";
    static constexpr const char* ErrorNotification = "SetwavePlayerErrorNotification";
    static constexpr const char* SectionKey = "section";

    SetwavePlayer(std::shared_ptr<ReportingAudioPlayerMessenger> audioPlayer, std::shared_ptr<SetwaveList> setwaveList,
                  std::shared_ptr<SetwaveFetcher> setwaveFetcher, std::shared_ptr<ImageFetching> imageFetcher);
    ~SetwavePlayer() override = default;

    const std::shared_ptr<ReportingAudioPlayerMessenger>& audioPlayer() const { return audioPlayer_; }
    const std::shared_ptr<SetwaveList>& setwaveList() const { return setwaveList_; }
    SectionHelper& sectionHelper() { return sectionHelper_; }
    const std::shared_ptr<Section>& lastSeenSection() const { return lastSeenSection_; }

    long long progress() const;
    long long queueItemsCount() const;
    long long historyItemsCount() const;
    std::shared_ptr<Section> currentSection() const;
    bool hasPrevious() const;
    bool hasNext() const;
    std::shared_ptr<SetwaveListItem> upNextItem() const;
    std::shared_ptr<SetwaveListItem> currentSetwaveListItem() const;
    nlohmann::json jsonObject() const;

    void play();
    void pause();
    void seekTo(long long seconds);
    void queueSetwave(std::shared_ptr<SetwaveListItem> item);
    void addUpNextToQueue();
    void clearUpNext();
    bool gotoNextSetwave();
    bool gotoPreviousSetwave();
    void gotoSetwaveAtOffset(long long offset);
    std::shared_ptr<SetwaveListItem> setwaveListItemAtOffset(long long offset) const;
    bool removeSetwaveListItemAtOffset(long long offset);
    bool moveSetwaveListItem(long long from, long long to);
    void clearAllItemsExceptPlaying();
    void clear();
    std::shared_ptr<Section> sectionAtTime(long long seconds) const;
    // Whole seconds, or why they could not be had. The selected player's
    // duration at once while it is known (1 or more) or nothing plays;
    // otherwise the current setwave's audio length, from the API cache or
    // fetched, and the fetch's error when that fails: a caller keeps the
    // duration it shows rather than take a made-up one. The completion never
    // runs while the fetcher's REST client is gone.
    using DurationResult = std::expected<long long, platform::Error>;
    void requestDuration(std::function<void(DurationResult)> completionHandler);
    void syncWithRemoteQueue();
    // The same, only when the queue has not been read yet or its last read
    // failed: for signs that the service may answer again (the listener's
    // retry, the network regained).
    void syncWithRemoteQueueIfMissed();
    void castToPlayer(std::shared_ptr<ReportingAudioPlayer> castPlayer);
    void stopCasting();

    void remoteControlReceivedWithEvent(const std::optional<platform::RemoteControlEvent>& event) override;

private:
    ReportingAudioPlayer& selected() const { return *audioPlayer_->selectedReportingAudioPlayer(); }
    void subscribe();
    void loadItemOnMove(const platform::Notification& notification);
    void updateSectionsOnMove();
    void handleProgress();
    void handleFinishPlaying();
    // Cache first, else fetched and stored; the completion gets none (and
    // the fetch's error) when the fetch failed and never runs while the REST
    // client is gone.
    using LookUpCompletion = std::function<void(std::shared_ptr<Setwave>, std::optional<platform::Error>)>;
    void lookUpSetwave(const std::string& key, LookUpCompletion completion);

    std::shared_ptr<ReportingAudioPlayerMessenger> audioPlayer_;
    std::shared_ptr<SetwaveList> setwaveList_;
    SectionHelper sectionHelper_;
    std::shared_ptr<Section> lastSeenSection_;
    std::shared_ptr<SetwaveFetcher> setwaveFetcher_;
    std::shared_ptr<ImageFetching> imageFetcher_;
    std::vector<platform::ObserverToken> observers_;
};

} // namespace quoravel
