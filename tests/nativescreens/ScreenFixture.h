#pragma once

#include "logging/AppLogger.h"
#include "logging/PreferencesPersister.h"
#include "nativescreens/QVNativeLoginViewController.h"

#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/AlertController.h"
#include "platform/ui/controllers/Application.h"
#include "platform/ui/text/OnScreenKeyboard.h"
#include "platform/ui/text/TextField.h"
#include "support/TempDirectory.h"
#include "support/ui/UiDriver.h"

#include <gtest/gtest.h>

#include <memory>

namespace quoravel::nativescreens::test {

using namespace platform::ui;

// Records what the login screen reports.
struct LoginDelegate : QVNativeLoginViewControllerDelegate {
    int loggedIn = 0;
    void nativeLoginViewControllerLoggedIn(QVNativeLoginViewController&) override { ++loggedIn; }
};

// A screen of a given size with a key window whose root shows `controller`,
// driven through hit testing by a UiDriver. Mixed into a run-loop fixture.
template <class LoopFixture>
class ScreenFixtureBase : public LoopFixture {
protected:
    ~ScreenFixtureBase() override {
        if (auto* field = TextField::currentFirstResponder())
            field->resignFirstResponder();
        // A presentation left up holds its presenter; end it as a person would.
        if (auto* top = Application::shared().topViewController(); top && top->presentingViewController())
            top->dismiss(Animated::No);
        // Work the screen posted for later (letting go of a finished
        // request's client) runs while everything it touches is still here.
        this->drain();
        driver.reset();
        window.reset();
        logger.reset();
        Application::resetShared();
        Screen::resetMain();
        OnScreenKeyboard::resetMain();
    }

    void show(const std::shared_ptr<ViewController>& controller, Size size = {375, 667}) {
        Screen::main().bounds = {0, 0, size.width, size.height};
        window = Window::create(Screen::main().bounds);
        window->setRootViewController(controller);
        window->makeKeyAndVisible();
        window->layoutIfNeeded();
        driver = std::make_unique<quoravel::test::ui::UiDriver>(window, this->loop());
    }

    // The login screen, shown, its entry animation over.
    std::shared_ptr<QVNativeLoginViewController> showLogin(Size size = {375, 667}) {
        auto screen = QVNativeLoginViewController::create();
        screen->setDelegate(delegate);
        // A logger of this test's own loop (the shared one keeps the first).
        logger = std::make_shared<AppLogger>(AppLogger::kFlushIntervalSeconds,
                                             std::make_shared<PreferencesPersister>(), nullptr);
        screen->setLogger(logger);
        show(screen, size);
        return screen;
    }

    // The alert on top of the key window, if one is shown.
    AlertController* alert() const {
        return dynamic_cast<AlertController*>(Application::shared().topViewController());
    }

    Rect frameInRoot(const View& view) const { return view.convertRectTo(view.bounds(), nullptr); }

    std::shared_ptr<AppLogger> logger;
    std::shared_ptr<LoginDelegate> delegate = std::make_shared<LoginDelegate>();
    std::shared_ptr<Window> window;
    std::unique_ptr<quoravel::test::ui::UiDriver> driver;
};

} // namespace quoravel::nativescreens::test
