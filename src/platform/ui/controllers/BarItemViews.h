#pragma once

#include <memory>

namespace quoravel::platform::ui {

class BarButtonItem;
class View;

// The view a bar shows for an item: its custom view, else a button with its
// image or title, sized to fit, carrying the item's accessibility
// identifier and label, that performs the item when tapped up inside.
// The button holds the item weakly (the bar's owner keeps the items).
// Spaces have no view (none). Main thread.
std::shared_ptr<View> makeBarItemView(const std::shared_ptr<BarButtonItem>& item);

} // namespace quoravel::platform::ui
