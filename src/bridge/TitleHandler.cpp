/*
 * Maps a page message to the controller's title; an empty string still counts as text, while a
 * missing or non-string title becomes nullopt.
 */
#include "bridge/TitleHandler.h"

namespace quoravel::bridge {

void TitleHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto title = data.find("title");
    if (title != data.end() && title->is_string())
        parentViewController_->setTitle(title->get<std::string>());
    else
        parentViewController_->setTitle(std::nullopt);
}

} // namespace quoravel::bridge
