#pragma once

#include "platform/foundation/Url.h"
#include "platform/ui/controllers/ViewController.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace quoravel::shell {

// The screens the shell shows but does not build: the root script page and
// the login screen, with the way links and pushes reach the page.
struct ShellScreens {
    std::function<std::shared_ptr<platform::ui::ViewController>(const nlohmann::json& properties)> makeRootPage;
    std::function<std::shared_ptr<platform::ui::ViewController>(std::function<void()> loggedIn)> makeLoginScreen;
    std::function<void(platform::ui::ViewController& page, const platform::Url& link)> openLinkOnPage;
    std::function<void(platform::ui::ViewController& page, const nlohmann::json& payload)> pushToPage;
};

// The program: opens the desktop window, wires the shared services, launches
// the application delegate and runs the main loop until the window closes.
// The first command-line argument, when given, is a link to open (checked
// like any link from outside). Returns the process's exit status; a missing
// display is reported on standard error. Main thread; blocks for the run.
int runShell(int argc, char** argv, ShellScreens screens);

} // namespace quoravel::shell
