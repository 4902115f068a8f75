#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/ServiceLog.h"

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// Hands outside things to the desktop: a web page to the default browser, a
// "mailto:" link to the mail program, the app's store page as its web page.
//
// Only http, https and mailto URLs are ever handed on; anything else (file:,
// javascript:, custom schemes a page might slip in) is refused, so a page
// can't make the desktop run or open local things. Every request, handed on
// or refused, is kept in memory and appended to "SystemOpener.log".
//
// Who opens: the opener that the desktop host installs; without one, and
// only when the fallback is `Fallback::DefaultApplication` and a display is
// present, GIO's default application for the URL; otherwise nothing opens
// (headless runs and tests) and the request is only recorded.
//
// When no program could open what was handed on (no web browser or mail
// program installed), the failure is recorded and `didFailToOpenNotification`
// is posted, so the app can say so in its own words; the desktop shows
// nothing of its own. Main thread only.
class SystemOpener {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.SystemOpener";
    enum ErrorCode : long { NotAllowed = 1, NoStorePage = 2, OpenFailed = 3 };

    enum class Kind { WebPage, Mail, StorePage };
    // Failed: handed on, but no program could open it.
    enum class Outcome { HandedOn, Recorded, Refused, Failed };
    struct Request {
        Kind kind;
        std::string url;
        Outcome outcome;
    };

    // Posted on the default centre, on the main thread, with no object, when
    // no program could open a request: user info "kind" (Kind), "url" and
    // "reason" (std::string).
    static constexpr const char* didFailToOpenNotification = "SystemOpenerDidFailToOpenNotification";

    // Called at most once, on the main thread, when a launch the opener began
    // fails: no program could open the URL.
    using LaunchFailed = std::function<void(const std::string& reason)>;
    // Hands `url` to the desktop and says whether it took it; a launch that
    // fails afterwards calls `failed`.
    using Opener = std::function<bool(const std::string& url, LaunchFailed failed)>;
    // What opens when no opener is installed.
    enum class Fallback { RecordOnly, DefaultApplication };

    static SystemOpener& shared();

    void installOpener(Opener opener);
    void setFallback(Fallback fallback);
    // The store page's web URL with "{id}" where the product id goes, from
    // the configuration.
    void setStorePageTemplate(std::string urlTemplate);

    // http or https.
    Result<void> openWebPage(const std::string& url);
    // mailto.
    Result<void> openMail(const std::string& url);
    // Product ids are letters and digits only.
    Result<void> openStorePage(const std::string& productId);

    // Whether `url` would be handed on at all: http or https with a host, or
    // mailto. Any thread.
    static bool mayOpen(const std::string& url);
    // Opens a web page or a mail link by its scheme (see above).
    Result<void> openUrl(const std::string& url);

    std::vector<Request> requests() const;
    std::filesystem::path logFile() const { return log_.path(); }
    // Forgets the requests, the opener and the settings (tests).
    void reset();

private:
    SystemOpener();
    Result<void> open(Kind kind, const std::string& url, std::initializer_list<const char*> schemes);
    void record(Kind kind, const std::string& url, Outcome outcome);
    void failed(Kind kind, const std::string& url, const std::string& reason);

    mutable std::mutex mutex_;
    Opener opener_;
    Fallback fallback_ = Fallback::RecordOnly;
    std::string storePageTemplate_;
    std::vector<Request> requests_;
    ServiceLog log_;
};

} // namespace quoravel::platform
