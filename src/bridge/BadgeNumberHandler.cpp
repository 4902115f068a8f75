#include "bridge/BadgeNumberHandler.h"

#include "platform/services/AppBadge.h"

#include <limits>

namespace quoravel::bridge {

void BadgeNumberHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto number = data.find("badge_number");
    if (number == data.end() || !number->is_number_integer())
        return;
    if (number->is_number_unsigned()) {
        if (number->get<unsigned long long>() > static_cast<unsigned long long>(std::numeric_limits<long>::max()))
            return;
        platform::AppBadge::shared().setNumber(static_cast<long>(number->get<unsigned long long>()));
        return;
    }
    platform::AppBadge::shared().setNumber(number->get<long>());
}

} // namespace quoravel::bridge
