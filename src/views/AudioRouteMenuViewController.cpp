#include "views/AudioRouteMenuViewController.h"

#include "platform/ui/Image.h"

namespace quoravel::views {

using namespace platform::ui;

std::shared_ptr<AudioRouteMenuViewController> AudioRouteMenuViewController::make(
    std::shared_ptr<platform::AudioRoutes> routes) {
    auto menu = std::make_shared<AudioRouteMenuViewController>(std::move(routes));
    menu->setUpPresentation();
    menu->setDataSource(menu);
    return menu;
}

AudioRouteMenuViewController::AudioRouteMenuViewController(std::shared_ptr<platform::AudioRoutes> routes)
    : MenuViewController(ShowCancel::Yes), model_(std::move(routes)) {
    if (model_)
        routes_ = model_->routes();
}

long AudioRouteMenuViewController::menuViewControllerNumberOfItems(MenuViewController&) {
    return static_cast<long>(routes_.size());
}

std::shared_ptr<const MenuViewControllerItem>
AudioRouteMenuViewController::menuViewControllerItemForIndex(MenuViewController&, long index) {
    if (index < 0 || index >= static_cast<long>(routes_.size()))
        return nullptr;
    const auto& route = routes_[static_cast<std::size_t>(index)];
    auto icon = Image::named(route.isDefault ? "Icon Local Speaker" : "Icon Speaker");
    return std::make_shared<MenuViewControllerItem>(
        icon ? icon->withRenderingMode(Image::RenderingMode::AlwaysTemplate) : nullptr,
        route.description.empty() ? route.name : route.description, MenuViewControllerItem::Enabled::Yes,
        route.name, route.selected ? MenuViewControllerItem::Checked::Yes : MenuViewControllerItem::Checked::No);
}

void AudioRouteMenuViewController::menuViewControllerDismissedWithItemAtIndex(long index) {
    if (!model_ || index < 0 || index >= static_cast<long>(routes_.size()))
        return;
    // A refusal (the output has gone) leaves the current output playing.
    (void)model_->select(routes_[static_cast<std::size_t>(index)].name);
}

} // namespace quoravel::views
