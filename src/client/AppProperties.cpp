/*
 * Wraps the standard user defaults in typed getters and setters, where a missing value turns into
 * a plain default instead of an error. The social login's token is the exception: it comes from an
 * installed function and isn't stored here. makeBackwardsCompatible moves values from older key
 * names to the current ones, and belongs before the getters are used, since they look at the
 * current names alone.
 */
#include "client/AppProperties.h"

#include "platform/ui/controllers/Application.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/Uuid.h"

#include <algorithm>
#include <cmath>

namespace quoravel {

using platform::Preferences;

namespace {
Preferences& defaults() { return Preferences::standard(); }

std::function<std::optional<std::string>()>& facebookSource() {
    // Created on the first call, so it doesn't matter whether the reader or the installer gets
    // here first. It starts empty, which facebookAccessToken tests before calling it.
    static std::function<std::optional<std::string>()> source;
    return source;
}

std::string infoText(const char* key) {
    auto info = platform::Bundle::infoDictionary();
    if (!info || !info->contains(key) || !(*info)[key].is_string())
        platform::fatalError(std::string("The bundle's Info.plist lacks ") + key);
    return (*info)[key].get<std::string>();
}
} // namespace

std::uint32_t AppProperties::loginMethod() {
    // Nothing stored reads as 0. The migration below writes 1 for "facebook" and 2 for "email".
    return static_cast<std::uint32_t>(defaults().integer(loginMethodKey).value_or(0));
}
void AppProperties::setLoginMethod(std::uint32_t method) { (void)defaults().set(loginMethodKey, method); }

bool AppProperties::displayedOnRamp() { return defaults().boolean(displayedOnRampKey).value_or(false); }
void AppProperties::setDisplayedOnRamp(bool value) { (void)defaults().set(displayedOnRampKey, value); }

bool AppProperties::applySoundExchangeRestrictions() { return defaults().boolean(soundExchangeKey).value_or(false); }
void AppProperties::setApplySoundExchangeRestrictions(bool value) { (void)defaults().set(soundExchangeKey, value); }

std::optional<std::string> AppProperties::currentAccessToken() {
    auto value = defaults().object(accessTokenKey);
    // A value of another type under this key counts as no token.
    if (!value || !value->is_string())
        return std::nullopt;
    return value->get<std::string>();
}

platform::Result<void> AppProperties::setCurrentAccessToken(const std::optional<std::string>& token) {
    if (token)
        return defaults().set(accessTokenKey, *token);
    return defaults().remove(accessTokenKey);
}

std::string AppProperties::deviceUUID() {
    auto stored = defaults().object(deviceUUIDKey);
    if (stored && stored->is_string())
        return stored->get<std::string>();
    // Made on the first read and stored, so later reads return the same identifier. A stored value
    // that isn't text is replaced as well.
    auto fresh = platform::Uuid::random().string();
    (void)defaults().set(deviceUUIDKey, fresh);
    return fresh;
}

std::string AppProperties::facebookAccessToken() {
    if (!facebookSource())
        return {};
    return facebookSource()().value_or(std::string());
}

void AppProperties::setFacebookAccessTokenSource(std::function<std::optional<std::string>()> source) {
    facebookSource() = std::move(source);
}

std::string AppProperties::appVersion() { return infoText("CFBundleShortVersionString"); }
std::string AppProperties::appBuild() { return infoText("CFBundleVersion"); }

double AppProperties::mainMargin(double smallerSide) {
    // Rounds to a multiple of 10 before the cap at 50. A side of 320 gives 220 / 11 / 10 = 2, so
    // 20; 414 gives about 3.7, rounded to 4, so 40; 768 gives about 10.1, so 100, capped to 50.
    double value = std::round((2 * smallerSide - 420) / 11 / 10) * 10;
    return std::min(value, 50.0);
}

double AppProperties::statusBarHeight() { return platform::ui::Application::shared().isStatusBarHidden() ? 0 : 20; }

// Can run at every start: a moved value loses its old key, so the next run finds nothing to move.
// An old value overwrites one already under the new key, so a deviceUUID() call made earlier would
// hand out an identifier that this then replaces.
void AppProperties::makeBackwardsCompatible() {
    auto& d = defaults();
    auto method = d.object("Login Method");
    if (method && method->is_string()) {
        if (*method == "facebook")
            setLoginMethod(1);
        else if (*method == "email")
            setLoginMethod(2);
    }
    // Goes whatever it held; text other than the two known names leaves the current login method
    // untouched.
    d.remove("Login Method");
    if (auto token = d.object("Access Token"); token && token->is_string()) {
        (void)d.set(accessTokenKey, *token);
        // Removed after the new key is set, so the token is under at least one name throughout. An
        // old value that isn't text is left in place.
        d.remove("Access Token");
    }
    if (auto uuid = d.object("uuid"); uuid && uuid->is_string()) {
        (void)d.set(deviceUUIDKey, *uuid);
        d.remove("uuid");
    }
    if (auto shown = d.object("Displayed Whats New Before")) {
        // Older versions stored a boolean; anything else that is no number
        // counts as not shown rather than being kept forever.
        bool value = shown->is_boolean() ? shown->get<bool>()
                     : shown->is_number() ? shown->get<double>() != 0
                                          : false;
        (void)d.set(displayedOnRampKey, value);
        d.remove("Displayed Whats New Before");
    }
}

} // namespace quoravel
