#pragma once

#include "bridge/BridgeFactories.h"
#include "bridge/WebBridgeHandler.h"

#include <memory>

namespace quoravel::bridge {

class ReactViewController;

// "link": {"url", "internal": bool}. Internal: a service web page in the
// app (pushed onto the navigation controller the page presents, else in a
// new one), with the page deciding where its links go. Not internal: the
// outside browser, for http and https URLs only. Never answers. Main
// thread; holds the page weakly.
class LinkHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "link";
    explicit LinkHandler(std::weak_ptr<ReactViewController> reactViewController);
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::weak_ptr<ReactViewController> reactViewController_;
};

} // namespace quoravel::bridge
