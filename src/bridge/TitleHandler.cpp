#include "bridge/TitleHandler.h"

namespace quoravel {

void TitleHandler::handle(std::optional<nlohmann::json> data, Callback) {
    if (!data || !data->is_object())
        return;
    auto title = data->find("title");
    if (title != data->end() && title->is_string())
        parentViewController_->setTitle(title->get<std::string>());
    else
        parentViewController_->setTitle(std::nullopt);
}

} // namespace quoravel
