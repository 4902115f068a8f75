#pragma once

#include "platform/foundation/Error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quoravel {

// The app's small persistent values in the standard user defaults, and a few
// read from the bundle. Class members only, each reading its store afresh.
// Main thread only (the read-then-create of the device identifier relies on
// it); reads and writes block briefly on the preferences file.
class AppProperties {
public:
    AppProperties() = delete;

    static constexpr const char* loginMethodKey = "com.quoravel.LoginMethod";
    static constexpr const char* displayedOnRampKey = "com.quoravel.DisplayOnRamp";
    static constexpr const char* soundExchangeKey = "com.quoravel.SoundExchange";
    static constexpr const char* accessTokenKey = "com.quoravel.AccessToken";
    static constexpr const char* deviceUUIDKey = "com.quoravel.DeviceUUID";

    static std::uint32_t loginMethod();
    static void setLoginMethod(std::uint32_t method);
    static bool displayedOnRamp();
    static void setDisplayedOnRamp(bool value);
    static bool applySoundExchangeRestrictions();
    static void setApplySoundExchangeRestrictions(bool value);
    static std::optional<std::string> currentAccessToken();
    // None removes the key; an empty text is stored empty. The value holds
    // in memory for this run whatever happens; the error says it could not
    // be written to disk (a full disk), so the next start won't see it.
    static platform::Result<void> setCurrentAccessToken(const std::optional<std::string>& token);
    static std::string deviceUUID();

    // The social login's current token, "" without one. The social login
    // installs its reader; until then there is no token.
    static std::string facebookAccessToken();
    static void setFacebookAccessTokenSource(std::function<std::optional<std::string>()> source);

    // From the bundle's Info.plist; a bundle without them is a broken build.
    static std::string appVersion();
    static std::string appBuild();

    // The layout margin for a screen whose smaller side is `smallerSide` points.
    static double mainMargin(double smallerSide);
    // 20 points while the application's status bar is shown, 0 while it is
    // hidden. Main thread (it reads the view toolkit's application).
    static double statusBarHeight();

    static void makeBackwardsCompatible();
};

} // namespace quoravel
