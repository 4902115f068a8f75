#pragma once

#include <memory>
#include <string>

namespace quoravel::platform::ui {

class ViewController;

// The launch screen a page host shows over a page until the page has
// appeared: built in code from our resources (the asset "LaunchScreen",
// centred on white). `instantiate` gives a new controller each call, or
// none when the name is not "LaunchScreen" or the asset is missing (the
// host then shows none). Main thread.
class LaunchScreen {
public:
    static constexpr const char* name = "LaunchScreen";
    static std::shared_ptr<ViewController> instantiate(const std::string& storyboardName = name);
};

} // namespace quoravel::platform::ui
