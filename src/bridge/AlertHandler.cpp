#include "bridge/AlertHandler.h"

#include "platform/ui/controllers/AlertView.h"

namespace quoravel::bridge {

void AlertHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto title = data.find("title");
    if (title == data.end() || !title->is_string())
        return;
    std::optional<std::string> message;
    if (auto body = data.find("body"); body != data.end() && body->is_string())
        message = body->get<std::string>();
    platform::ui::AlertView alert(title->get<std::string>(), message, "OK");
    alert.show();
}

} // namespace quoravel::bridge
