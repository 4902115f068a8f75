/*
 * Opens the system share sheet for a link that a page sends with the place it was asked from. The
 * data is checked in full before any screen is touched, and a malformed call or a page already
 * gone ends without a sheet or an answer.
 */
#include "bridge/ShareHandler.h"

#include "platform/foundation/Url.h"
#include "platform/ui/View.h"
#include "platform/ui/controllers/ActivityViewController.h"
#include "platform/ui/controllers/PopoverPresentationController.h"

namespace quoravel::bridge {

ShareHandler::ShareHandler(std::weak_ptr<platform::ui::ViewController> parentViewController)
    : parentViewController_(std::move(parentViewController)) {}

void ShareHandler::handle(const nlohmann::json& data, BridgeCallback) {
    if (!data.is_object())
        return;
    auto ref = data.find("ref");
    auto anchor = data.find("anchor");
    auto url = data.find("url");
    // "ref" must be a string for the call to count, though its value is not used further.
    if (ref == data.end() || !ref->is_string() || anchor == data.end() || !anchor->is_object() ||
        url == data.end() || !url->is_string())
        return;
    auto x = anchor->find("x");
    auto y = anchor->find("y");
    if (x == anchor->end() || !x->is_number() || y == anchor->end() || !y->is_number())
        return;
    auto link = platform::Url::parse(url->get_ref<const std::string&>());
    if (!link || !link->isAbsolute())
        return;
    auto parent = parentViewController_.lock();
    if (!parent)
        return;
    auto sheet = platform::ui::ActivityViewController::create({platform::ui::ActivityItem::url(*link)});
    if (auto* popover = sheet->popoverPresentationController()) {
        const auto& subviews = parent->view()->subviews();
        // The anchor is taken in the coordinates of the first subview, which in a runtime page is
        // the root view. An anchor of {"x": 12, "y": 40} gives the empty rectangle {12, 40, 0, 0},
        // a point for the popover.
        if (!subviews.empty()) {
            popover->setSourceView(subviews.front());
            popover->setSourceRect({x->get<double>(), y->get<double>(), 0, 0});
        }
    }
    parent->present(sheet, platform::ui::Animated::Yes);
}

} // namespace quoravel::bridge
