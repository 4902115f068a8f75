/*
 * Turns a request to open a web page, mail link or store page into a URL check, one attempt at
 * launching it, and a record of how it went. The public open methods each pick the schemes they
 * accept and meet in `open`, which uses the installed opener first, GIO second, and otherwise just
 * records. `mutex_` guards the settings and the request list and is not recursive, so it is
 * released before `record`, `failed` or the opener runs. A launch that fails later comes back
 * through `failed` on the shared instance.
 */
#include "platform/services/SystemOpener.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace quoravel::platform {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a kind added
// without a name. "?" is reached only by a value outside the enumerators.
const char* kindName(SystemOpener::Kind kind) {
    switch (kind) {
    case SystemOpener::Kind::WebPage:
        return "web_page";
    case SystemOpener::Kind::Mail:
        return "mail";
    case SystemOpener::Kind::StorePage:
        return "store_page";
    }
    return "?";
}

const char* outcomeName(SystemOpener::Outcome outcome) {
    switch (outcome) {
    case SystemOpener::Outcome::HandedOn:
        return "handed_on";
    case SystemOpener::Outcome::Recorded:
        return "recorded";
    case SystemOpener::Outcome::Refused:
        return "refused";
    case SystemOpener::Outcome::Failed:
        return "failed";
    }
    return "?";
}

// A variable that is set but empty counts as no display. Either X11 or Wayland is enough.
bool displayPresent() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

} // namespace

SystemOpener::SystemOpener() : log_("SystemOpener.log") {}

SystemOpener& SystemOpener::shared() {
    static SystemOpener opener;
    return opener;
}

// A request already past its copy of the opener in `open` still uses the old one.
void SystemOpener::installOpener(Opener opener) {
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
}

void SystemOpener::setFallback(Fallback fallback) {
    std::lock_guard lock(mutex_);
    fallback_ = fallback;
}

void SystemOpener::setStorePageTemplate(std::string urlTemplate) {
    std::lock_guard lock(mutex_);
    storePageTemplate_ = std::move(urlTemplate);
}

Result<void> SystemOpener::openWebPage(const std::string& url) { return open(Kind::WebPage, url, {"http", "https"}); }

Result<void> SystemOpener::openMail(const std::string& url) { return open(Kind::Mail, url, {"mailto"}); }

// Both refusals carry the code NoStorePage; with a bad id and no template, the message is about
// the id. The built URL still goes through the scheme and host checks in `open`.
Result<void> SystemOpener::openStorePage(const std::string& productId) {
    std::string urlTemplate;
    {
        std::lock_guard lock(mutex_);
        urlTemplate = storePageTemplate_;
    }
    // `all_of` is true for an empty string, hence the separate check. Letters and digits alone
    // can't add a path, query or fragment to the URL. The cast matters because `isalnum` is
    // undefined for negative chars.
    const bool plainId = !productId.empty() && std::all_of(productId.begin(), productId.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    });
    auto slot = urlTemplate.find("{id}");
    if (!plainId || slot == std::string::npos) {
        record(Kind::StorePage, productId, Outcome::Refused);
        return makeError(ErrorDomain, NoStorePage,
                         plainId ? "no store page is configured" : "not a store product id: " + productId);
    }
    // 4 is the length of "{id}": "item/{id}/view" with the id 42 becomes "item/42/view". Only the
    // first "{id}" is replaced.
    urlTemplate.replace(slot, 4, productId);
    return open(Kind::StorePage, urlTemplate, {"https", "http"});
}

namespace {
// Lower case makes "HTTPS:" match "https". A URL that didn't parse or has no scheme gives empty
// text, which matches none of the schemes callers allow.
std::string lowerScheme(const std::optional<Url>& parsed) {
    std::string scheme = parsed && parsed->scheme() ? *parsed->scheme() : std::string();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return scheme;
}

// `parsed` is dereferenced only once a scheme has matched, which proves that it holds a URL.
bool allowedFor(const std::optional<Url>& parsed, std::initializer_list<const char*> schemes) {
    std::string scheme = lowerScheme(parsed);
    bool allowed = std::any_of(schemes.begin(), schemes.end(), [&](const char* s) { return scheme == s; });
    // A web page needs a host; a mail link needs an address or query.
    if (allowed && scheme != "mailto" && (!parsed->host() || parsed->host()->empty()))
        allowed = false;
    return allowed;
}
} // namespace

bool SystemOpener::mayOpen(const std::string& url) {
    return allowedFor(Url::parse(url), {"http", "https", "mailto"});
}

Result<void> SystemOpener::openUrl(const std::string& url) {
    // Anything that isn't mailto goes to `openWebPage`, which refuses and records schemes other
    // than http and https.
    if (lowerScheme(Url::parse(url)) == "mailto")
        return openMail(url);
    return openWebPage(url);
}

// The error result and the recorded outcome are separate: with no opener and no usable default,
// the request is Recorded and the call succeeds, while an opener that declines gives Recorded and
// an OpenFailed error.
Result<void> SystemOpener::open(Kind kind, const std::string& url, std::initializer_list<const char*> schemes) {
    auto parsed = Url::parse(url);
    if (!allowedFor(parsed, schemes)) {
        record(kind, url, Outcome::Refused);
        return makeError(ErrorDomain, NotAllowed, "not opened outside the app: " + url);
    }
    Opener opener;
    bool useDefault = false;
    {
        // Copied out so that the opener runs unlocked. It may report a failure at once, and
        // `failed` takes this same mutex through `record`; holding it here would deadlock.
        std::lock_guard lock(mutex_);
        opener = opener_;
        useDefault = fallback_ == Fallback::DefaultApplication;
    }
    if (opener) {
        // The callback may run after this call has returned, so it holds its own copies of `kind`
        // and `url`. A launch that is accepted and then fails leaves two entries for one request,
        // HandedOn and Failed.
        bool opened = opener(parsed->absoluteString(),
                             [kind, url](const std::string& reason) { shared().failed(kind, url, reason); });
        record(kind, url, opened ? Outcome::HandedOn : Outcome::Recorded);
        if (!opened)
            return makeError(ErrorDomain, OpenFailed, "the desktop did not open " + url);
        return {};
    }
    if (useDefault && displayPresent()) {
        GError* error = nullptr;
        bool opened = g_app_info_launch_default_for_uri(parsed->absoluteString().c_str(), nullptr, &error);
        if (!opened) {
            // Copied before `g_error_free` releases the text it comes from.
            std::string message = error ? error->message : "unknown";
            if (error)
                g_error_free(error);
            failed(kind, url, message);
            return makeError(ErrorDomain, OpenFailed, "cannot open " + url + ": " + message);
        }
        record(kind, url, Outcome::HandedOn);
        return {};
    }
    record(kind, url, Outcome::Recorded);
    return {};
}

// Must be called without `mutex_` held. The lock covers both the list and the file, so the two
// keep the same order. If the file can't be written, the request still stays in memory.
void SystemOpener::record(Kind kind, const std::string& url, Outcome outcome) {
    std::lock_guard lock(mutex_);
    requests_.push_back({kind, url, outcome});
    if (auto written = log_.append({{"kind", kindName(kind)}, {"url", url}, {"outcome", outcomeName(outcome)}});
        !written)
        std::fprintf(stderr, "SystemOpener: %s\n", written.error().text().c_str());
}

// Records first, so an observer that asks for `requests()` finds the failure there. `record` has
// let go of the mutex by the time the notification is posted, so observers may call back in.
void SystemOpener::failed(Kind kind, const std::string& url, const std::string& reason) {
    record(kind, url, Outcome::Failed);
    std::fprintf(stderr, "SystemOpener: no program could open the %s: %s\n", kindName(kind), reason.c_str());
    NotificationCenter::defaultCenter().post(didFailToOpenNotification, nullptr,
                                             UserInfo{{"kind", kind}, {"url", url}, {"reason", reason}});
}

std::vector<SystemOpener::Request> SystemOpener::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Clears memory only; what has been written to the log file stays.
void SystemOpener::reset() {
    std::lock_guard lock(mutex_);
    opener_ = nullptr;
    fallback_ = Fallback::RecordOnly;
    storePageTemplate_.clear();
    requests_.clear();
}

} // namespace quoravel::platform
