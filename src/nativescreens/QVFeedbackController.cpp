/*
 * Keeps a persistent count of key events and shows the rating prompt when it hits promptCount.
 * logKeyEvent reads the count, lets isNewAppVersion decide whether to go on or restart, and stores
 * the result; the prompt reports back through the delegate call, which may zero the count.
 */
#include "nativescreens/QVFeedbackController.h"

#include "client/AppProperties.h"

#include "platform/foundation/Preferences.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"

#include <iostream>

namespace quoravel::nativescreens {

using namespace platform::ui;

std::shared_ptr<QVFeedbackController> QVFeedbackController::defaultInstance() {
    static const std::shared_ptr<QVFeedbackController> instance = std::make_shared<QVFeedbackController>();
    return instance;
}

bool QVFeedbackController::isNewAppVersion() {
    std::string version = versionSource_ ? versionSource_() : AppProperties::appVersion();
    // "2.4.1" gives "2"; text without a dot is taken whole.
    std::string major = version.substr(0, version.find('.'));
    auto& preferences = platform::Preferences::standard();
    auto stored = preferences.string(lastAppVersionKey);
    if (stored && *stored == major)
        return false;
    (void)preferences.set(lastAppVersionKey, major);
    return true;
}

void QVFeedbackController::logKeyEvent() {
    auto& preferences = platform::Preferences::standard();
    auto stored = preferences.integer(keyEventCountKey);
    std::int64_t count = 0;
    // With nothing stored, the first event writes 0 and leaves the version unasked; the second
    // finds no stored version and writes 0 again, so the count reaches 20 on the 22nd event.
    if (stored && !isNewAppVersion())
        count = *stored + 1;
    if (count == promptCount) {
        Window* window = Application::shared().keyWindow();
        auto root = window ? window->rootViewController() : nullptr;
        if (root) {
            auto prompt = QVFeedbackViewController::create();
            prompt->setDelegate(shared_from_this());
            root->present(prompt, Animated::Yes);
        } else {
            std::cerr << "QVFeedbackController: no key window to show the rating prompt in\n";
        }
    }
    (void)preferences.set(keyEventCountKey, count);
}

void QVFeedbackController::feedbackViewControllerDidDismiss(QVFeedbackViewController&, bool remindLater) {
    // From 0, the prompt is due again at the 20th event after this, unless the major version
    // changes.
    if (remindLater)
        (void)platform::Preferences::standard().set(keyEventCountKey, 0);
}

} // namespace quoravel::nativescreens
