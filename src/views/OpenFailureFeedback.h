#pragma once

#include "platform/foundation/NotificationCenter.h"

namespace quoravel::views {

// Tells the listener with the failure toast that something handed to the
// desktop found no program to open it, whichever screen is up: a web page
// (a shared link's "Open in Browser", the store's page) with "No Web
// Browser\nCould Open It", a mail link with "No Mail Program\nCould Open It".
// Listens to the system opener's failure notice for its own life. Main
// thread only.
class OpenFailureFeedback {
public:
    static constexpr const char* noBrowserText = "No Web Browser\nCould Open It";
    static constexpr const char* noBrowserIdentifier = "feedback_no_web_browser";
    static constexpr const char* noMailProgramText = "No Mail Program\nCould Open It";
    static constexpr const char* noMailProgramIdentifier = "feedback_no_mail_program";
    static constexpr const char* imageName = "Feedback Error";

    OpenFailureFeedback();
    OpenFailureFeedback(const OpenFailureFeedback&) = delete;
    OpenFailureFeedback& operator=(const OpenFailureFeedback&) = delete;

private:
    platform::ObserverToken observer_;
};

} // namespace quoravel::views
