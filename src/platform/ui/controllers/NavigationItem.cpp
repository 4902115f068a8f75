/*
 * Stores what a page contributes to its bar and tells observers about each assignment. The setters
 * store the new value first and then post its key, so an observer that reads the item back sees
 * the new state. Nothing compares old and new, so assigning an equal value still notifies.
 */
#include "platform/ui/controllers/NavigationItem.h"

#include "platform/ui/View.h"
#include "platform/ui/controls/BarButtonItem.h"

namespace quoravel::platform::ui {

namespace {
const std::string changeName = "NavigationItemDidChange";
}

void NavigationItem::setTitle(std::optional<std::string> title) {
    title_ = std::move(title);
    changed("title");
}

void NavigationItem::setTitleView(std::shared_ptr<View> view) {
    titleView_ = std::move(view);
    changed("titleView");
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    left_ = std::move(item);
    changed("leftBarButtonItem");
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    right_ = std::move(item);
    changed("rightBarButtonItem");
}

void NavigationItem::setBackBarButtonItem(std::shared_ptr<BarButtonItem> item) {
    back_ = std::move(item);
    changed("backBarButtonItem");
}

void NavigationItem::setHidesBackButton(bool hides) {
    hidesBackButton_ = hides;
    changed("hidesBackButton");
}

ObserverToken NavigationItem::observe(Observer observer) {
    // The wrapper captures this and hands the observer the item itself. A note without a string
    // under "key" is dropped silently.
    return changes_.addObserver(changeName, this, [this, observer = std::move(observer)](const Notification& note) {
        if (const auto* key = note.info<std::string>("key"))
            observer(*this, *key);
    });
}

void NavigationItem::changed(const std::string& key) { changes_.post(changeName, this, UserInfo{{"key", key}}); }

} // namespace quoravel::platform::ui
