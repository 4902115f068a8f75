#pragma once

#include "platform/ui/Screen.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/controllers/ViewController.h"
#include "support/RunLoopFixture.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quoravel::test::ui {

using CallLog = std::vector<std::string>;

// Notes every lifecycle call it gets as "<name>.<call>[(animated)]".
template <class Base = platform::ui::ViewController>
class Recording : public Base {
public:
    template <class... Args>
    Recording(std::string name, std::shared_ptr<CallLog> log, Args&&... args)
        : Base(std::forward<Args>(args)...), name_(std::move(name)), log_(std::move(log)) {}

    void viewDidLoad() override {
        Base::viewDidLoad();
        note("viewDidLoad");
    }
    void viewWillAppear(bool animated) override {
        Base::viewWillAppear(animated);
        note("viewWillAppear", animated);
    }
    void viewDidAppear(bool animated) override {
        Base::viewDidAppear(animated);
        note("viewDidAppear", animated);
    }
    void viewWillDisappear(bool animated) override {
        Base::viewWillDisappear(animated);
        note("viewWillDisappear", animated);
    }
    void viewDidDisappear(bool animated) override {
        Base::viewDidDisappear(animated);
        note("viewDidDisappear", animated);
    }
    void willMoveToParentViewController(platform::ui::ViewController* parent) override {
        Base::willMoveToParentViewController(parent);
        log_->push_back(name_ + ".willMoveToParent(" + (parent ? "some" : "none") + ")");
    }
    void didMoveToParentViewController(platform::ui::ViewController* parent) override {
        Base::didMoveToParentViewController(parent);
        log_->push_back(name_ + ".didMoveToParent(" + (parent ? "some" : "none") + ")");
    }
    void didReceiveMemoryWarning() override { note("didReceiveMemoryWarning"); }

    const std::string& name() const { return name_; }

protected:
    void note(const std::string& call) { log_->push_back(name_ + "." + call); }
    void note(const std::string& call, bool animated) {
        log_->push_back(name_ + "." + call + "(" + (animated ? "1" : "0") + ")");
    }

private:
    std::string name_;
    std::shared_ptr<CallLog> log_;
};

// A test's own application, screen and key window on the virtual clock.
class ControllerFixture : public RunLoopFixture {
public:
    ControllerFixture() {
        platform::ui::Screen::resetMain();
        platform::ui::Application::resetShared();
        log = std::make_shared<CallLog>();
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
    }
    ~ControllerFixture() override {
        platform::ui::Application::resetShared();
        platform::ui::Screen::resetMain();
    }

    // Puts `root` in the window and shows it; the log starts empty after.
    void show(std::shared_ptr<platform::ui::ViewController> root) {
        window->setRootViewController(std::move(root));
        window->makeKeyAndVisible();
        driver = std::make_unique<UiDriver>(window, loop());
        log->clear();
    }
    // Moves the clock on and runs what became due (completions post).
    void settle(double seconds) {
        advanceSeconds(seconds);
        drain();
        drain();
    }
    template <class Base = platform::ui::ViewController, class... Args>
    std::shared_ptr<Recording<Base>> make(const std::string& name, Args&&... args) {
        return std::make_shared<Recording<Base>>(name, log, std::forward<Args>(args)...);
    }
    // Lets the window go as the program closing does (the driver, the window
    // and the shared application that keeps it), the clock stopped; a new
    // one takes its place for whatever the test shows next.
    void replaceWindow() {
        driver.reset();
        window.reset();
        platform::ui::Application::resetShared();
        window = platform::ui::Window::create(platform::ui::Screen::main().bounds);
    }
    bool inWindow(const platform::ui::ViewController& controller) const {
        return controller.isViewLoaded() && controller.viewIfLoaded()->window() == window.get();
    }

    std::shared_ptr<CallLog> log;
    std::shared_ptr<platform::ui::Window> window;
    std::unique_ptr<UiDriver> driver;
};

} // namespace quoravel::test::ui
