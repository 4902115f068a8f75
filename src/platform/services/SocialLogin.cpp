/*
 * Plays the part of a login kit: it picks an answer for each login, keeps the resulting token and
 * logs the outcome. The methods that read or change shared state hold mutex_ while they do so. The
 * mutex is not recursive, so nextAnswer and append take no lock and rely on the caller's; calling
 * a locking method from inside another would deadlock. Login results are posted to the main loop
 * once the lock has been released.
 */
#include "platform/services/SocialLogin.h"

#include "platform/foundation/RunLoop.h"

#include <cstdio>
#include <cstdlib>

namespace quoravel::platform {

SocialLogin::SocialLogin() : log_("SocialLogin.log") {}

SocialLogin& SocialLogin::shared() {
    static SocialLogin instance;
    return instance;
}

void SocialLogin::append(const nlohmann::json& entry) const {
    if (auto written = log_.append(entry); !written)
        std::fprintf(stderr, "SocialLogin: %s\n", written.error().text().c_str());
}

// Call with mutex_ held. Queued answers are used up first, oldest first; after that the
// environment setting is read anew at each login and is not used up.
SocialLogin::Answer SocialLogin::nextAnswer() {
    if (!answers_.empty()) {
        Answer answer = std::move(answers_.front());
        answers_.erase(answers_.begin());
        return answer;
    }
    const char* setting = std::getenv("QUORAVEL_SOCIAL_LOGIN");
    std::string text = setting ? setting : "";
    // "token:abc" gives the token "abc". A bare "token:" is six characters long, fails the size
    // test and ends as NotAvailable.
    if (text.rfind("token:", 0) == 0 && text.size() > 6)
        return Token{text.substr(6)};
    if (text == "cancel")
        return Cancel{};
    // "error:42" gives code 42; text that does not start with a number gives code 0, as strtol
    // does.
    if (text.rfind("error:", 0) == 0)
        return Error(ErrorDomain, std::strtol(text.c_str() + 6, nullptr, 10), "the login failed");
    return Error(ErrorDomain, NotAvailable, "no social login on this system");
}

void SocialLogin::logIn(std::vector<std::string> readPermissions,
                        std::function<void(Result<LoginResult>)> completion) {
    Result<LoginResult> result;
    {
        std::lock_guard lock(mutex_);
        loginRequests_.push_back(readPermissions);
        Answer answer = nextAnswer();
        nlohmann::json entry{{"kind", "log_in"}, {"read_permissions", readPermissions}};
        if (auto* token = std::get_if<Token>(&answer)) {
            // Only a token answer touches token_, so a cancelled or failed login leaves an earlier
            // token in place. The permissions asked for are reported as granted in full.
            token_ = token->token;
            result = LoginResult{false, token->token, readPermissions};
            entry["outcome"] = "token";
        } else if (std::holds_alternative<Cancel>(answer)) {
            result = LoginResult{true, std::nullopt, {}};
            entry["outcome"] = "cancelled";
        } else {
            const auto& error = std::get<Error>(answer);
            result = std::unexpected(error);
            entry["outcome"] = "error";
            entry["code"] = error.code;
        }
        append(entry);
    }
    // Outside the locked block, so the completion can call back into this class, for instance to
    // read the token. Without a completion the login still counts and is logged.
    if (completion)
        RunLoop::main().post([completion = std::move(completion), result = std::move(result)] { completion(result); });
}

void SocialLogin::logOut() {
    std::lock_guard lock(mutex_);
    token_.reset();
    append({{"kind", "log_out"}});
}

std::optional<std::string> SocialLogin::currentAccessToken() const {
    std::lock_guard lock(mutex_);
    return token_;
}

void SocialLogin::activateApp() {
    std::lock_guard lock(mutex_);
    ++activations_;
    append({{"kind", "activate_app"}});
}

bool SocialLogin::applicationDidFinishLaunching(const nlohmann::json& launchOptions) {
    std::lock_guard lock(mutex_);
    append({{"kind", "launch"}, {"has_options", !launchOptions.is_null()}});
    return launchHookResult_;
}

bool SocialLogin::openURL(const std::string& url, const std::optional<std::string>& sourceApplication,
                          const nlohmann::json& annotation) {
    std::lock_guard lock(mutex_);
    const bool ours = !urlScheme_.empty() && url.rfind(urlScheme_ + ":", 0) == 0;
    nlohmann::json entry{{"kind", "open_url"}, {"handled", ours}, {"has_annotation", !annotation.is_null()}};
    if (sourceApplication)
        entry["source_application"] = *sourceApplication;
    append(entry);
    return ours;
}

void SocialLogin::answerNextLogin(Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
}

void SocialLogin::setLaunchHookResult(bool result) {
    std::lock_guard lock(mutex_);
    launchHookResult_ = result;
}

void SocialLogin::setURLScheme(std::string scheme) {
    std::lock_guard lock(mutex_);
    urlScheme_ = std::move(scheme);
}

std::vector<std::vector<std::string>> SocialLogin::loginRequests() const {
    std::lock_guard lock(mutex_);
    return loginRequests_;
}

int SocialLogin::activations() const {
    std::lock_guard lock(mutex_);
    return activations_;
}

// Restores the starting values, including a launch hook that answers true. The log file stays, and
// the environment setting still applies to later logins.
void SocialLogin::reset() {
    std::lock_guard lock(mutex_);
    answers_.clear();
    token_.reset();
    loginRequests_.clear();
    activations_ = 0;
    launchHookResult_ = true;
    urlScheme_.clear();
}

} // namespace quoravel::platform
