#include "bridge/AnalyticsHandler.h"

#include "platform/foundation/LoggableText.h"
#include "platform/services/AnalyticsTracker.h"

namespace quoravel::bridge {

void AnalyticsHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto type = data.find("type");
    if (type == data.end() || !type->is_string())
        return;
    auto& tracker = platform::AnalyticsTracker::shared();
    if (auto screen = data.find("screen_name"); screen != data.end() && screen->is_string())
        tracker.setScreenName(platform::loggableText(screen->get<std::string>()));
    if (*type == "screen_view") {
        tracker.sendScreenView();
    } else if (*type == "event") {
        auto category = data.find("category"), action = data.find("action"), label = data.find("label");
        if (category == data.end() || !category->is_string() || action == data.end() || !action->is_string() ||
            label == data.end() || !label->is_string())
            return;
        // A page often names a link in its event, most of all in the label.
        tracker.sendEvent(platform::loggableText(category->get<std::string>()),
                          platform::loggableText(action->get<std::string>()),
                          platform::loggableText(label->get<std::string>()));
    }
}

} // namespace quoravel::bridge
