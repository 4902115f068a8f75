#pragma once

#include "bridge/WebBridgeHandler.h"

#include <memory>

namespace quoravel::platform::ui {
class ViewController;
}

namespace quoravel::bridge {

// "share": {"ref", "anchor": {"x", "y"}, "url"} presents the share sheet for
// the URL from the parent; on a tablet its popover points at the anchor in
// the parent's first subview (a page host's root view). Never answers.
// Main thread; holds the parent weakly.
class ShareHandler : public WebBridgeHandler {
public:
    static inline const std::string name = "share";
    explicit ShareHandler(std::weak_ptr<platform::ui::ViewController> parentViewController);
    const std::string& handlerName() const override { return name; }
    void handle(const nlohmann::json& data, BridgeCallback callback) override;

private:
    std::weak_ptr<platform::ui::ViewController> parentViewController_;
};

} // namespace quoravel::bridge
