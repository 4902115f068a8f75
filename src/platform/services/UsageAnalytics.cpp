/*
 * Records custom and share events twice, as typed values in memory and as JSON entries in a local
 * log. Each logging call holds `mutex_` over both steps, so the list and the file agree on order.
 * The getters return copies, which later events don't change.
 */
#include "platform/services/UsageAnalytics.h"

#include <cstdio>

namespace quoravel::platform {

UsageAnalytics::UsageAnalytics() : file_("UsageAnalytics.log") {}

UsageAnalytics& UsageAnalytics::shared() {
    static UsageAnalytics instance;
    return instance;
}

// Takes no lock itself; the logging methods call it with `mutex_` held, and locking again would
// deadlock. A failed write is reported on stderr and the event stays in memory.
void UsageAnalytics::append(const nlohmann::json& entry) const {
    if (auto written = file_.append(entry); !written)
        std::fprintf(stderr, "UsageAnalytics: %s\n", written.error().text().c_str());
}

void UsageAnalytics::logCustomEvent(const std::string& name, const nlohmann::json& attributes) {
    std::lock_guard lock(mutex_);
    customEvents_.push_back({name, attributes});
    append({{"kind", "custom_event"}, {"name", name}, {"attributes", attributes}});
}

void UsageAnalytics::logShare(const std::string& method, const std::string& contentName,
                              const std::string& contentType, const std::string& contentId,
                              std::optional<nlohmann::json> customAttributes) {
    std::lock_guard lock(mutex_);
    nlohmann::json entry{{"kind", "share"},
                         {"method", method},
                         {"content_name", contentName},
                         {"content_type", contentType},
                         {"content_id", contentId}};
    // Without custom attributes the key is left out, not written as null.
    if (customAttributes)
        entry["custom_attributes"] = *customAttributes;
    // Moves `customAttributes` away, so the log entry above has to be built first.
    shareEvents_.push_back({method, contentName, contentType, contentId, std::move(customAttributes)});
    append(entry);
}

std::vector<UsageAnalytics::CustomEvent> UsageAnalytics::customEvents() const {
    std::lock_guard lock(mutex_);
    return customEvents_;
}

std::vector<UsageAnalytics::ShareEvent> UsageAnalytics::shareEvents() const {
    std::lock_guard lock(mutex_);
    return shareEvents_;
}

// The log file keeps its entries; only the two lists are emptied.
void UsageAnalytics::reset() {
    std::lock_guard lock(mutex_);
    customEvents_.clear();
    shareEvents_.clear();
}

} // namespace quoravel::platform
