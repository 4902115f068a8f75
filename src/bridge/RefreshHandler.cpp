#include "bridge/RefreshHandler.h"

namespace quoravel {

void RefreshHandler::handle(std::optional<nlohmann::json>, Callback) {
    if (handler_)
        handler_();
}

} // namespace quoravel
