#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quoravel::platform::ui {

class AlertController;

// The older one-button alert the web pages use: a title, a message and one
// button ("OK" unless given), shown over the key window's top controller as
// an AlertController. `onDismiss` runs after the alert has gone, with the
// index of the button (0). Main thread only.
class AlertView {
public:
    AlertView(std::optional<std::string> title, std::optional<std::string> message,
              std::string cancelButtonTitle = "OK");

    void setOnDismiss(std::function<void(int buttonIndex)> onDismiss) { onDismiss_ = std::move(onDismiss); }
    // False (logged) when there is nothing to show it over.
    bool show();
    // The controller shown (once shown), for tests and the page hosts.
    const std::shared_ptr<AlertController>& controller() const { return controller_; }

private:
    std::optional<std::string> title_;
    std::optional<std::string> message_;
    std::string buttonTitle_;
    std::function<void(int)> onDismiss_;
    std::shared_ptr<AlertController> controller_;
};

} // namespace quoravel::platform::ui
