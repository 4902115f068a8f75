#include "bridge/AppInfoHandler.h"

#include "client/AppProperties.h"
#include "client/Settings.h"

namespace quoravel::bridge {

void AppInfoHandler::handle(const nlohmann::json&, BridgeCallback callback) {
    // The build writes its time into the bundle's copy of the configuration;
    // a configuration without one (a hand-made bundle) answers an empty text.
    std::string buildTime;
    const auto& configuration = Settings::sharedPlist();
    if (auto found = configuration.find("BuildTime"); found != configuration.end() && found->is_string())
        buildTime = found->get<std::string>();
    nlohmann::json info = {
        {"version", AppProperties::appVersion()}, {"build", AppProperties::appBuild()}, {"build_time", buildTime}};
    if (callback)
        callback(std::move(info));
}

} // namespace quoravel::bridge
