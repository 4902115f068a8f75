/*
 * Forwards each call straight to the banner slot without reading the data.
 */
#include "bridge/ShowNativeAdHandler.h"

namespace quoravel::bridge {

void ShowNativeAdHandler::handle(const nlohmann::json&, BridgeCallback) { adView_->show(); }

} // namespace quoravel::bridge
