#pragma once

#include "platform/ui/controllers/AlertAction.h"
#include "platform/ui/controllers/ViewController.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

class Label;
class Button;

enum class AlertControllerStyle { Alert, ActionSheet };

// An alert (a box in the middle of the dimmed screen) or an action sheet
// (a list at the bottom): title, message and buttons for its actions in
// the order added, a cancel action last in a sheet. It presents itself over
// full screen with a cross-dissolve, so the screen beneath stays and gets
// no disappear calls. A tap on a button dismisses the alert, then runs the
// action's handler. The title label has the identifier "alert_title", the
// message "alert_message", each button its action's title (identifier and
// label), so a test finds "OK". The box never grows past the window: its
// buttons keep their rows at its bottom, a title runs to four lines at
// most (ending in an ellipsis), and the text above the buttons scrolls
// ("alert_text") when the window leaves it too little room, also after a
// resize. Main thread only.
class AlertController : public ViewController {
public:
    AlertController(std::optional<std::string> title, std::optional<std::string> message,
                    AlertControllerStyle style);
    static std::shared_ptr<AlertController> create(std::optional<std::string> title,
                                                   std::optional<std::string> message,
                                                   AlertControllerStyle style = AlertControllerStyle::Alert) {
        return std::make_shared<AlertController>(std::move(title), std::move(message), style);
    }

    // Before it is shown; later additions are ignored (logged). A second
    // cancel action is refused (logged).
    void addAction(std::shared_ptr<AlertAction> action);
    const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
    const std::optional<std::string>& message() const { return message_; }
    AlertControllerStyle preferredStyle() const { return style_; }
    // Shows it over the key window's top controller; false (logged) when
    // there is none or it presents already.
    bool showOverKeyWindow(Animated animated = Animated::Yes);
    // As a tap on the button of `title` would: false when there is none or
    // it is disabled.
    bool tapAction(const std::string& title);

    void loadView() override;
    void viewDidAppear(bool animated) override;
    // Escape chooses the cancel action, Return the only action an alert
    // has; either does when that one only closes the alert (the only
    // action, not destructive). Both keys stay with the alert while it
    // shows, so the screen beneath never gets them.
    bool pressKey(KeyInput key) override;

private:
    void choose(const std::shared_ptr<AlertAction>& action);
    std::vector<std::shared_ptr<AlertAction>> orderedActions() const;

    std::optional<std::string> message_;
    AlertControllerStyle style_;
    std::vector<std::shared_ptr<AlertAction>> actions_;
    bool choosing_ = false;
};

} // namespace quoravel::platform::ui
