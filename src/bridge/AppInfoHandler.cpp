#include "bridge/AppInfoHandler.h"

#include "client/AppProperties.h"
#include "platform/foundation/Bundle.h"

namespace quoravel::bridge {

void AppInfoHandler::handle(const nlohmann::json&, BridgeCallback callback) {
    // The build writes its time into the bundle's "Settings" list; a bundle
    // without one answers an empty text.
    std::string buildTime;
    if (auto settings = platform::Bundle::dictionaryResource("Settings")) {
        if (auto found = settings->find("BuildTime"); found != settings->end() && found->is_string())
            buildTime = found->get<std::string>();
    }
    nlohmann::json info = {
        {"version", AppProperties::appVersion()}, {"build", AppProperties::appBuild()}, {"build_time", buildTime}};
    if (callback)
        callback(std::move(info));
}

} // namespace quoravel::bridge
