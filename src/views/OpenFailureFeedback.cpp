/*
 * Registers for failed opens and shows a toast whose text and identifier depend on the kind of
 * thing that could not be opened.
 */
#include "views/OpenFailureFeedback.h"

#include "platform/services/SystemOpener.h"
#include "platform/ui/Image.h"
#include "views/FeedbackView.h"

namespace quoravel::views {

OpenFailureFeedback::OpenFailureFeedback() {
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        platform::SystemOpener::didFailToOpenNotification, nullptr, [](const platform::Notification& notification) {
            const auto* kind = notification.info<platform::SystemOpener::Kind>("kind");
            // A notification without a kind counts as not mail and gets the browser text.
            const bool mail = kind && *kind == platform::SystemOpener::Kind::Mail;
            FeedbackView::display(mail ? noMailProgramText : noBrowserText, platform::ui::Image::named(imageName),
                                  mail ? noMailProgramIdentifier : noBrowserIdentifier);
        });
}

} // namespace quoravel::views
