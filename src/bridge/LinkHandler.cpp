/*
 * Turns a link message into a call on the held page controller, and drops it silently when a field
 * is missing or of the wrong type.
 */
#include "bridge/LinkHandler.h"

#include "bridge/ReactViewController.h"
#include "platform/foundation/Url.h"

namespace quoravel::bridge {

LinkHandler::LinkHandler(std::weak_ptr<ReactViewController> reactViewController)
    : reactViewController_(std::move(reactViewController)) {}

void LinkHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto url = data.find("url");
    auto internal = data.find("internal");
    // Both fields are required: a missing "internal" is not read as false, so such a message opens
    // nothing.
    if (url == data.end() || !url->is_string() || internal == data.end() || !internal->is_boolean())
        return;
    auto link = platform::Url::parse(url->get_ref<const std::string&>());
    if (!link || !link->isAbsolute())
        return;
    // Locked just for this call; once the page is destroyed, a late link does nothing.
    auto page = reactViewController_.lock();
    if (!page)
        return;
    if (internal->get<bool>())
        page->showWebPage(*link, ReactViewController::WebPagePlacement::PushOntoPresented);
    else
        page->showOutsideBrowser(*link);
}

} // namespace quoravel::bridge
