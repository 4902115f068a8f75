#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

namespace platform {
class Preferences;
}
class RestClient;
class User;

// The app's configuration: the bundle's "quoravel.plist" with the user
// defaults' overrides "swap_base_url" (for "Web URL") and "swap_api_url" (for
// "API URL") applied in memory, plus the deployment's service hosts and
// secrets. Also carries the configuration requests to the service, whose
// replies it keeps in memory. Main thread only; the shared instance is made
// on first use (reading the bundle blocks on the disk) and kept for the run.
class Settings {
public:
    // The deployment's host table, one "host" or "host:port" per endpoint,
    // under "appInternal", "mobileWeb", "web" and "api".
    static constexpr const char* serviceHostsKey = "Service Hosts";
    static constexpr const char* streamScrambleKeyKey = "Stream Scramble Key";

    static Settings& sharedInstance();
    // The class member `plist`: the shared instance's.
    static const nlohmann::json& sharedPlist() { return sharedInstance().plist(); }

    // Reads the bundle's configuration and the standard user defaults; a
    // bundle without a dictionary "quoravel.plist" is a broken build. Then
    // applies the deployment that $QUORAVEL_DEPLOYMENT names, if any.
    Settings();
    // The same over a given configuration and user defaults.
    Settings(nlohmann::json configuration, const platform::Preferences& defaults);
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    const nlohmann::json& plist() const { return plist_; }
    void setPlist(nlohmann::json plist) { plist_ = std::move(plist); }

    // Text under `key`; ends the process when the build lacks it.
    std::string requiredText(const std::string& key) const;
    // The configured "host" or "host:port" of an endpoint (0 appInternal,
    // 1 mobileWeb, 2 web, 3 api; any other value is appInternal).
    std::string serviceHost(long endpoint) const;

    // Installs the stream-URL scramble key of the deployment for the records.
    platform::Result<void> installStreamScrambleKey() const;

    // Configuration requests.
    using UserCompletion = std::function<void(std::shared_ptr<User>, std::optional<platform::Error>)>;
    using DictionaryCompletion =
        std::function<void(std::optional<nlohmann::json>, std::optional<platform::Error>)>;
    // Login required. Runs the completion once on every outcome: with the
    // user, or with an error (the service's error object, the client's
    // error, or a no-data error for a reply that is no JSON object).
    static void requestLoggedInUserAsync(RestClient& restClient, UserCompletion completion);
    void requestFeatureSwitchesAsync(DictionaryCompletion completion);
    void requestRemoteConfigsAsync(DictionaryCompletion completion);

    const std::optional<nlohmann::json>& featureSwitches() const { return featureSwitches_; }
    const std::optional<nlohmann::json>& configs() const { return configs_; }
    // Made for this object alone, on first use (it binds to the main loop).
    RestClient& restClient();

private:
    enum class Wanted { FeatureSwitches, Configs };
    void requestConfiguration(Wanted wanted, DictionaryCompletion completion);
    void applyOverrides(const platform::Preferences& defaults);

    nlohmann::json plist_ = nlohmann::json::object();
    std::optional<nlohmann::json> featureSwitches_;
    std::optional<nlohmann::json> configs_;
    std::shared_ptr<RestClient> restClient_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace quoravel
