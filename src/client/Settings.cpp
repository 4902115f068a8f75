/*
 * Holds the configuration dictionary, answers lookups from it, and fetches the logged-in user and
 * the remote configuration. The dictionary is built in layers, each written over the last: the
 * bundle's file, the saved overrides, then a deployment named for this run. Host lookups read the
 * result and fall back to built-in hosts. Feature switches and remote configs come from one reply,
 * which is split and cached for both kinds of request.
 */
#include "client/Settings.h"

#include "client/Deployment.h"
#include "client/QuoravelURL.h"
#include "client/Request.h"
#include "client/RestClient.h"

#include "logging/AppLogger.h"
#include "logging/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Preferences.h"
#include "records/QuoravelError.h"
#include "records/StreamScrambleKey.h"
#include "records/User.h"

namespace quoravel {

using nlohmann::json;

namespace {
// Used when the deployment's configuration names no host for an endpoint.
constexpr const char* defaultHosts[] = {"app.quoravel.com", "m.quoravel.com", "www.quoravel.com", "api.quoravel.com"};
// Runs parallel to defaultHosts and is indexed by the endpoint's integer value, so the order must
// match the Endpoint enum: api is 3 and picks "api" here and "api.quoravel.com" above.
constexpr const char* settingsHostKeys[] = {"appInternal", "mobileWeb", "web", "api"};

json loadBundleConfiguration() {
    auto configuration = platform::Bundle::configuration();
    if (!configuration || !configuration->is_object())
        platform::fatalError("The bundle lacks a dictionary quoravel.plist");
    return *configuration;
}

// Gives nothing for a text that does not parse or has no host, so that the caller leaves the
// service host as it was.
std::optional<std::string> authorityOfText(const std::string& text) {
    auto url = platform::Url::parse(text);
    if (!url || !url->host() || url->host()->empty())
        return std::nullopt;
    return QuoravelURL::authorityOf(*url);
}
} // namespace

Settings& Settings::sharedInstance() {
    static Settings instance;
    return instance;
}

Settings::Settings() : Settings(loadBundleConfiguration(), platform::Preferences::standard()) {
    // A deployment named for this run moves the hosts last, over the saved
    // overrides. A broken one is reported and left out, so the program still
    // starts against its built-in hosts.
    auto deployment = Deployment::fromEnvironment();
    // There are two levels to tell apart: a failed result is a broken deployment, while a
    // successful but empty one leaves the dictionary unchanged.
    if (!deployment)
        Log::error("Ignoring the deployment file: " + deployment.error().description);
    else if (*deployment)
        (*deployment)->applyTo(plist_);
}

Settings::Settings(json configuration, const platform::Preferences& defaults) : plist_(std::move(configuration)) {
    if (!plist_.is_object())
        platform::fatalError("The configuration is not a dictionary");
    applyOverrides(defaults);
}

Settings::~Settings() { *alive_ = false; }

void Settings::applyOverrides(const platform::Preferences& defaults) {
    // The overrides move the web and API hosts with them, so a developer
    // pointing the app at another deployment moves its requests too.
    auto base = defaults.object("swap_base_url");
    // An override that is not a text is ignored. A text replaces "Web URL" even when no authority
    // can be read from it; the service host then keeps its earlier value. The API override below
    // works the same way.
    if (base && base->is_string()) {
        plist_["Web URL"] = *base;
        if (auto authority = authorityOfText(base->get<std::string>()))
            plist_[serviceHostsKey]["web"] = *authority;
    }
    auto api = defaults.object("swap_api_url");
    if (api && api->is_string()) {
        plist_["API URL"] = *api;
        if (auto authority = authorityOfText(api->get<std::string>()))
            plist_[serviceHostsKey]["api"] = *authority;
    }
}

// For entries the program cannot do without: a missing or non-text value is fatal, and the return
// below counts on fatalError not coming back. An empty text passes.
std::string Settings::requiredText(const std::string& key) const {
    auto it = plist_.find(key);
    if (it == plist_.end() || !it->is_string())
        platform::fatalError("The configuration lacks the text \"" + key + "\"");
    return it->get<std::string>();
}

std::string Settings::serviceHost(long endpoint) const {
    // Any value outside 1 to 3 becomes 0, so 7 and -1 both give the appInternal host, and the
    // index stays within both arrays.
    long index = endpoint >= 1 && endpoint <= 3 ? endpoint : 0;
    auto hosts = plist_.find(serviceHostsKey);
    if (hosts != plist_.end() && hosts->is_object()) {
        // A missing, non-text or empty entry falls through to the built-in host of the same index,
        // so one endpoint can be configured without the others.
        auto host = hosts->find(settingsHostKeys[index]);
        if (host != hosts->end() && host->is_string() && !host->get<std::string>().empty())
            return host->get<std::string>();
    }
    return defaultHosts[index];
}

// Unlike requiredText, a missing key is returned as an error, and the caller decides what follows.
platform::Result<void> Settings::installStreamScrambleKey() const {
    auto it = plist_.find(streamScrambleKeyKey);
    if (it == plist_.end() || !it->is_string())
        return platform::makeError("com.quoravel.Configuration", 2, "the configuration has no stream scramble key");
    return StreamScrambleKey::install(it->get<std::string>());
}

RestClient& Settings::restClient() {
    if (!restClient_)
        restClient_ = std::make_shared<RestClient>();
    return *restClient_;
}

// Sends through the client it is given but takes the path from the shared Settings. If nobody is
// logged in, the client stops the call and the completion does not run.
void Settings::requestLoggedInUserAsync(RestClient& restClient, UserCompletion completion) {
    std::string meUrl = sharedInstance().requiredText("Me URL");
    auto request = Request::GET(QuoravelURL(meUrl, QuoravelURL::Endpoint::api));
    restClient.executeRequest(
        request, true,
        [meUrl, completion](const platform::HttpResponse&, const json& body) {
            // A blank 2xx reply reaches this callback as null JSON and so ends here as noData.
            if (!body.is_object()) {
                if (completion)
                    completion(nullptr, QuoravelError::HTTP::noData());
                return;
            }
            auto error = body.find("error");
            // A 2xx reply can still report a failure in its body. An error of type "Auth" with
            // message "expired" becomes an Error with domain "Auth", code 0 and description
            // "expired", with the whole object as its details. A missing or non-text type or
            // message takes the fallback below.
            if (error != body.end() && error->is_object()) {
                auto text = [&](const char* key) -> std::optional<std::string> {
                    auto it = error->find(key);
                    return it != error->end() && it->is_string() ? std::optional(it->get<std::string>())
                                                                 : std::nullopt;
                };
                auto type = text("type");
                auto message = text("message");
                AppLogger::sharedInstance()->addErrorEvent(meUrl, type, message);
                platform::Error made(type.value_or("com.quoravel.error.Unknown"), 0, message.value_or(""), *error);
                if (completion)
                    completion(nullptr, made);
                return;
            }
            auto user = User::fromJson(body);
            if (!completion)
                return;
            if (user)
                completion(*user, std::nullopt);
            else
                completion(nullptr, user.error());
        },
        [completion](const platform::Error& error, const std::optional<json>&) {
            Log::error("Error Getting Me Info: " + error.description);
            if (completion)
                completion(nullptr, error);
        });
}

void Settings::requestFeatureSwitchesAsync(DictionaryCompletion completion) {
    requestConfiguration(Wanted::FeatureSwitches, std::move(completion));
}

void Settings::requestRemoteConfigsAsync(DictionaryCompletion completion) {
    requestConfiguration(Wanted::Configs, std::move(completion));
}

void Settings::requestConfiguration(Wanted wanted, DictionaryCompletion completion) {
    // The cache answers only when both parts are present. A reply without "feature_switches"
    // leaves that part empty, so the next request goes to the server again. A cached answer runs
    // the completion before this method returns, unlike a fetched one.
    if (featureSwitches_ && configs_) {
        if (completion)
            completion(wanted == Wanted::FeatureSwitches ? featureSwitches_ : configs_, std::nullopt);
        return;
    }
    auto request = Request::GET(QuoravelURL(requiredText("Config URL"), QuoravelURL::Endpoint::appInternal));
    // Lets the reply find out whether this object still exists, since the callback also captures a
    // plain this, which does not keep it alive.
    std::weak_ptr<bool> alive = alive_;
    restClient().executeRequest(
        request, true,
        [this, alive, wanted, completion](const platform::HttpResponse&, const json& body) {
            if (!body.is_object()) {
                if (completion)
                    completion(std::nullopt, QuoravelError::HTTP::noData());
                return;
            }
            std::optional<json> switches;
            // Splits the one reply in two: {"feature_switches": {"a": true}, "x": 1} gives the
            // switches {"a": true} and the configs {"x": 1}. Erasing a name that is not there
            // changes nothing.
            json rest = body;
            if (auto it = body.find("feature_switches"); it != body.end())
                switches = *it;
            rest.erase("feature_switches");
            // The members may be touched only while the object exists. Once it is gone, caching is
            // skipped, but the completion still gets its answer from the local copies.
            if (alive.lock()) {
                featureSwitches_ = switches;
                configs_ = rest;
            }
            if (completion)
                completion(wanted == Wanted::FeatureSwitches ? switches : std::optional<json>(rest), std::nullopt);
        },
        [completion](const platform::Error& error, const std::optional<json>&) {
            if (completion)
                completion(std::nullopt, error);
        });
}

} // namespace quoravel
