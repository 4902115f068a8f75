#pragma once

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class BarButtonItem;
class View;

// What a navigation bar shows while its controller is on top: the title (or
// a title view in its place), the left and right bar button items and the
// back button the next page shows to return here. Every change is told to
// the item's observers at once, with the changed key ("title",
// "titleView", "leftBarButtonItem", "rightBarButtonItem",
// "backBarButtonItem", "hidesBackButton"), so a bar or a container that
// mirrors it follows. Owned by its controller; main thread only.
class NavigationItem : public Object {
public:
    using Observer = std::function<void(NavigationItem& item, const std::string& key)>;

    const std::optional<std::string>& title() const { return title_; }
    void setTitle(std::optional<std::string> title);
    const std::shared_ptr<View>& titleView() const { return titleView_; }
    void setTitleView(std::shared_ptr<View> view);
    const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item);
    const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item);
    // The button the page above this one shows to come back; none: a
    // button titled with this item's title (or "Back").
    const std::shared_ptr<BarButtonItem>& backBarButtonItem() const { return back_; }
    void setBackBarButtonItem(std::shared_ptr<BarButtonItem> item);
    bool hidesBackButton() const { return hidesBackButton_; }
    void setHidesBackButton(bool hides);

    // Called synchronously after each change until the token goes.
    [[nodiscard]] ObserverToken observe(Observer observer);

private:
    void changed(const std::string& key);

    std::optional<std::string> title_;
    std::shared_ptr<View> titleView_;
    std::shared_ptr<BarButtonItem> left_;
    std::shared_ptr<BarButtonItem> right_;
    std::shared_ptr<BarButtonItem> back_;
    bool hidesBackButton_ = false;
    NotificationCenter changes_;
};

} // namespace quoravel::platform::ui
