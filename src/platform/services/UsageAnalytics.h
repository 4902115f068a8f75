#pragma once

#include "platform/services/ServiceLog.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform {

// Stand-in for the crash reporter's hosted usage-analytics companion: custom
// events (a name and attributes, handed over as they are, nested values
// included) and share events. Kept in memory for tests and appended to the
// local file "UsageAnalytics.log"; nothing is sent anywhere.
// Any thread may call it (it locks internally); one shared instance.
class UsageAnalytics {
public:
    struct CustomEvent {
        std::string name;
        nlohmann::json attributes;
    };
    struct ShareEvent {
        std::string method;
        std::string contentName;
        std::string contentType;
        std::string contentId;
        std::optional<nlohmann::json> customAttributes;
    };

    static UsageAnalytics& shared();

    void logCustomEvent(const std::string& name, const nlohmann::json& attributes);
    void logShare(const std::string& method, const std::string& contentName, const std::string& contentType,
                  const std::string& contentId, std::optional<nlohmann::json> customAttributes = std::nullopt);

    std::vector<CustomEvent> customEvents() const;
    std::vector<ShareEvent> shareEvents() const;
    std::filesystem::path logFile() const { return file_.path(); }
    // Forgets everything recorded in memory; for tests.
    void reset();

private:
    UsageAnalytics();
    void append(const nlohmann::json& entry) const;

    mutable std::mutex mutex_;
    std::vector<CustomEvent> customEvents_;
    std::vector<ShareEvent> shareEvents_;
    ServiceLog file_;
};

} // namespace quoravel::platform
