#pragma once

#include "platform/foundation/Object.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Screen.h"
#include "platform/ui/controllers/ViewController.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quoravel::platform::ui {

class ApplicationDelegate;
class Window;

enum class ApplicationState { Active, Inactive, Background };

// Opens URLs in other programs. The default goes through the program's one
// SystemOpener (http, https and mailto only; the desktop host's window opens
// them, headless runs record them); tests may inject their own.
struct UrlOpener {
    std::function<bool(const Url& url)> canOpen;
    std::function<bool(const Url& url)> open;
};

// The running program as the screens see it: its delegate, its windows and
// the key one, opening URLs, the icon badge, the life-cycle state with its
// notifications (on NotificationCenter::defaultCenter(), object: the
// application), the status bar, rotations and memory warnings. One shared
// instance; the desktop host (or a test) drives the state changes. Main
// thread only.
class Application : public Object {
public:
    static const std::string didBecomeActiveNotification;    // "ApplicationDidBecomeActiveNotification"
    static const std::string willResignActiveNotification;   // "ApplicationWillResignActiveNotification"
    static const std::string didEnterBackgroundNotification; // "ApplicationDidEnterBackgroundNotification"
    static const std::string willEnterForegroundNotification; // "ApplicationWillEnterForegroundNotification"
    static const std::string willTerminateNotification;      // "ApplicationWillTerminateNotification"
    static const std::string didReceiveMemoryWarningNotification; // "ApplicationDidReceiveMemoryWarningNotification"

    static Application& shared();
    // A fresh application (for tests): no delegate, windows, badge; state
    // inactive; the default opener; the toolkit's own bar look (BarStyle).
    static void resetShared();

    std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    // --- Windows ------------------------------------------------------------------
    // The application keeps its windows; a window joins when it is made key
    // or given a root controller.
    const std::vector<std::shared_ptr<Window>>& windows() const { return windows_; }
    void addWindow(const std::shared_ptr<Window>& window);
    void removeWindow(const Window* window);
    Window* keyWindow() const;
    // The controller on top of the key window: its root's last presented
    // controller; none without a key window or root.
    ViewController* topViewController() const;

    // --- URLs ------------------------------------------------------------------
    bool canOpenURL(const Url& url) const;
    // Whether the opener took it.
    bool openURL(const Url& url);
    void setUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
    static UrlOpener systemOpener();

    long applicationIconBadgeNumber() const { return badge_; }
    void setApplicationIconBadgeNumber(long number) { badge_ = number < 0 ? 0 : number; }

    // --- Life cycle --------------------------------------------------------------
    ApplicationState state() const { return state_; }
    // Calls the delegate's applicationDidFinishLaunching (once) and gives its
    // answer; true without a delegate or when launched already.
    bool finishLaunching();
    // Moves to `state` through the states between, each step calling the
    // delegate and then posting: active -> inactive (will resign active),
    // inactive -> background (did enter background), background ->
    // inactive (will enter foreground), inactive -> active (did become
    // active).
    void setState(ApplicationState state);
    // The delegate's applicationWillTerminate and the notification, once.
    void terminate();
    // The delegate, the notification, then didReceiveMemoryWarning on every
    // controller of every window (children and presented ones included).
    void receiveMemoryWarning();

    // --- Status bar -------------------------------------------------------------
    bool isStatusBarHidden() const { return Screen::main().statusBarHidden; }
    void setStatusBarHidden(bool hidden);
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    // The style for the whole app; while controllers decide the status bar,
    // the top controller's preference replaces it at its next update.
    void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
    // Zero height while hidden.
    Rect statusBarFrame() const { return Screen::main().statusBarFrame(); }
    // Reads the top controller's preferences (through the containers' shown
    // children) when controllers decide the status bar.
    void updateStatusBarAppearance();
    bool controllersDecideStatusBar() const { return controllersDecideStatusBar_; }
    void setControllersDecideStatusBar(bool decide) { controllersDecideStatusBar_ = decide; }

    // --- Rotation -------------------------------------------------------------------
    // Turns the screen to `orientation` when the key window's top controller
    // supports it and agrees to rotate; false otherwise. See ViewController
    // for the calls; the windows take the new size in an animation of
    // `duration` seconds (the screen's width and height swap between
    // portrait and landscape).
    bool rotate(InterfaceOrientation orientation, double duration = 0.4);

private:
    void step(ApplicationState to);
    void forEachController(const std::function<void(ViewController&)>& visit);

    std::weak_ptr<ApplicationDelegate> delegate_;
    std::vector<std::shared_ptr<Window>> windows_;
    UrlOpener opener_ = systemOpener();
    long badge_ = 0;
    ApplicationState state_ = ApplicationState::Inactive;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    bool controllersDecideStatusBar_ = true;
    bool launched_ = false;
    bool terminated_ = false;
};

} // namespace quoravel::platform::ui
