/*
 * Registers how the script bridge and the page handler registrar are made. The bridge's factory
 * completes the configured script runtime with fetch defaults, and the registrar's factory gathers
 * the bridge, the player and the callbacks that page handlers need.
 */
#include "shell/ReactAssembly.h"

#include "bridge/BridgeFactories.h"
#include "bridge/ReactBridge.h"
#include "bridge/ReactHandlerRegistrar.h"
#include "client/QuoravelURL.h"
#include "client/RestClient.h"
#include "debug/DebugViewController.h"
#include "platform/net/HttpRequest.h"
#include "playback/SetwavePlayer.h"
#include "shell/RootContainer.h"
#include "shell/RootContainerHolder.h"
#include "shell/UIAssembly.h"

namespace quoravel::shell {

void ReactAssembly::assemble(platform::Container& container) {
    using platform::Container;
    container
        .registerFactory<bridge::ReactBridge>([configuration = configuration_](Container&) {
            // A copy: the defaults filled in below must not reach the shared, const configuration,
            // and values it already sets are kept.
            auto runtime = configuration->scriptRuntime;
            // Page scripts fetch from the service's hosts only, with the
            // listener's headers, over the application's trust.
            if (!runtime.fetch.isServiceUrl)
                runtime.fetch.isServiceUrl = [](const platform::Url& url) { return QuoravelURL::hasServiceHost(url); };
            if (!runtime.fetch.defaultHeaders)
                runtime.fetch.defaultHeaders = [] {
                    // This request is never sent. It just collects the headers RestClient sets,
                    // anew at each call, so a later change in them is picked up.
                    platform::HttpRequest request("https://localhost/");
                    RestClient::setDefaultHeaders(request);
                    std::vector<std::pair<std::string, std::string>> headers;
                    // Not the REST client's "Accept-Encoding": a page's fetch
                    // asks for what it decodes itself.
                    for (const auto& entry : request.headerEntries())
                        if (entry.value && entry.name != "Accept-Encoding")
                            headers.emplace_back(entry.name, *entry.value);
                    return headers;
                };
            // Made along with the one bridge, so its pages share this session.
            if (!runtime.fetch.session)
                runtime.fetch.session = std::make_shared<platform::HttpSession>(configuration->http);
            return bridge::ReactBridge::create(bridge::ReactBridge::makeRuntime(std::move(runtime)));
        })
        .inObjectScope(platform::ObjectScope::Container);
    container.registerFactory<bridge::ReactHandlerRegistrar>([](Container& c) {
        auto bridge = c.required<bridge::ReactBridge>();
        auto player = c.required<SetwavePlayer>();
        bridge::ReactHandlerRegistrar::Factories factories;
        factories.debugViewController = *c.required<UIAssembly::DebugFactory>();
        factories.setwaveMenuViewController = *c.required<UIAssembly::SetwaveMenuFactory>();
        // The holder is captured rather than the root container, which is looked up at the moment
        // of logging out; with none there, nothing happens.
        factories.logOut = [holder = c.required<RootContainerHolder>()] {
            if (auto root = holder->rootContainer())
                root->logout();
        };
        return std::make_shared<bridge::ReactHandlerRegistrar>(std::move(bridge), std::move(player), std::move(factories));
    });
}

} // namespace quoravel::shell
