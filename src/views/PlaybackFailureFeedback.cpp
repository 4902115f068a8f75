/*
 * Listens for one player's error notification and shows a toast, looking into the local player's
 * failure to tell a missing sound output from other causes.
 */
#include "views/PlaybackFailureFeedback.h"

#include "playback/AudioPlayer.h"
#include "playback/ReportingAudioPlayerLocal.h"
#include "playback/ReportingAudioPlayerMessenger.h"
#include "playback/SetwavePlayer.h"
#include "platform/ui/Image.h"
#include "views/FeedbackView.h"

namespace quoravel::views {

PlaybackFailureFeedback::PlaybackFailureFeedback(const std::shared_ptr<SetwavePlayer>& player) : player_(player) {
    // With no player nothing is observed, so no toast is shown.
    if (!player)
        return;
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        SetwavePlayer::ErrorNotification, player.get(), [this](const platform::Notification&) { playerFailed(); });
}

void PlaybackFailureFeedback::playerFailed() {
    auto player = player_.lock();
    if (!player)
        return;
    bool outputFailed = false;
    const auto& facade = player->audioPlayer();
    // Only the local player knows why; another player's failure is told
    // the general way.
    if (facade->selectedReportingAudioPlayer() == facade->reportingAudioPlayerLocal()) {
        auto failure = facade->reportingAudioPlayerLocal()->audioPlayer()->failure();
        // Domain and code must both match, since a code has meaning only within its domain. A null
        // failure falls back to the general text.
        outputFailed = failure && failure->domain == platform::MediaItem::ErrorDomain &&
                       failure->code == platform::MediaItem::AudioOutputFailed;
    }
    FeedbackView::display(outputFailed ? outputFailedText : playbackFailedText, platform::ui::Image::named(imageName),
                          outputFailed ? outputFailedIdentifier : playbackFailedIdentifier);
}

} // namespace quoravel::views
