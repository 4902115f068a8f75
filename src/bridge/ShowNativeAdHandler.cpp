#include "bridge/ShowNativeAdHandler.h"

namespace quoravel {

void ShowNativeAdHandler::handle(std::optional<nlohmann::json>, Callback) { adView_->show(); }

} // namespace quoravel
