#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/ServiceLog.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quoravel::platform {

// Stand-in for the social network's login kit. Linux has no such kit, so a
// login is answered by what a test scripted (`answerNextLogin`) or, failing
// that, by the local setting QUORAVEL_SOCIAL_LOGIN ("token:<text>",
// "cancel" or "error:<code>"); with neither, the login fails with
// `NotAvailable`. The token is kept in memory only: the log file
// "SocialLogin.log" records that a login happened and how it ended, never
// the token.
//
// `currentAccessToken` may be read from any thread (the request headers are
// made wherever); everything else is main-thread only. Completions run on a
// later turn of the main loop.
class SocialLogin {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.SocialLogin";
    enum ErrorCode : long { NotAvailable = 1 };

    struct Token {
        std::string token;
    };
    struct Cancel {};
    using Answer = std::variant<Token, Cancel, Error>;

    struct LoginResult {
        bool cancelled = false;
        std::optional<std::string> token;            // none when cancelled
        std::vector<std::string> grantedPermissions; // the read permissions asked for
    };

    static SocialLogin& shared();

    // Asks for a login with the read permissions; the completion gets the
    // result or the kit's error.
    void logIn(std::vector<std::string> readPermissions, std::function<void(Result<LoginResult>)> completion);
    void logOut();
    std::optional<std::string> currentAccessToken() const;

    // The app became active; counted for the kit's app events.
    void activateApp();
    // The kit's launch hook: takes the launch options, gives whether the
    // launch is fine to go on (the answer is settable; true by default).
    bool applicationDidFinishLaunching(const nlohmann::json& launchOptions);
    // The kit's URL hook, with the app that opened the URL (when known) and
    // its annotation: whether the URL was the kit's own login return. The
    // URL is not logged (a login return carries the token).
    bool openURL(const std::string& url, const std::optional<std::string>& sourceApplication = std::nullopt,
                 const nlohmann::json& annotation = nullptr);

    // Tests: the answer to the next login, in order.
    void answerNextLogin(Answer answer);
    void setLaunchHookResult(bool result);
    void setURLScheme(std::string scheme);
    std::vector<std::vector<std::string>> loginRequests() const;
    int activations() const;
    std::filesystem::path logFile() const { return log_.path(); }
    void reset();

private:
    SocialLogin();
    Answer nextAnswer();
    void append(const nlohmann::json& entry) const;

    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    std::optional<std::string> token_;
    std::vector<std::vector<std::string>> loginRequests_;
    int activations_ = 0;
    bool launchHookResult_ = true;
    std::string urlScheme_;
    ServiceLog log_;
};

} // namespace quoravel::platform
