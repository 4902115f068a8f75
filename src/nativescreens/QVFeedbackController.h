#pragma once

#include "nativescreens/QVFeedbackViewController.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quoravel::nativescreens {

// Counts key events (the application counts one on each activation) in the
// standard preferences and presents the rating prompt over the key window
// when the count reaches exactly 20. A new major version of the app starts
// the count again; "remind me later" sets it back to 0, any other ending
// lets it run on past 20 so the prompt does not return for this version.
// Main thread only.
class QVFeedbackController : public QVFeedbackViewControllerDelegate,
                             public std::enable_shared_from_this<QVFeedbackController> {
public:
    static constexpr const char* keyEventCountKey = "QVFeedbackControllerKeyEventCount";
    static constexpr const char* lastAppVersionKey = "QVFeedbackControllerLastAppVersion";
    static constexpr std::int64_t promptCount = 20;

    static std::shared_ptr<QVFeedbackController> defaultInstance();

    void logKeyEvent();
    // Stores the current major version when it differs from the stored one
    // (or none is stored) and says so.
    bool isNewAppVersion();
    void feedbackViewControllerDidDismiss(QVFeedbackViewController& prompt, bool remindLater) override;

    // The app's version text ("2.4.1"); the bundle's by default.
    void setAppVersionSource(std::function<std::string()> source) { versionSource_ = std::move(source); }

private:
    std::function<std::string()> versionSource_;
};

} // namespace quoravel::nativescreens
