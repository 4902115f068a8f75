/*
 * Keeps the state that belongs to the whole app: its windows, life cycle, link opening, status bar
 * and orientation. setState() breaks a life cycle change into single steps, and each step tells
 * the delegate before it posts the notification. The status bar and the permission to rotate are
 * decided from topViewController(), whereas memory warnings and size changes go to the controllers
 * on screen in every window of windows_. A window outside that list gets neither.
 */
#include "platform/ui/controllers/Application.h"

#include "platform/ui/controllers/BarStyle.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/services/SystemOpener.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/controllers/ApplicationDelegate.h"
#include "platform/ui/controllers/TransitionCoordinator.h"


#include <algorithm>

namespace quoravel::platform::ui {

const std::string Application::didBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
const std::string Application::willResignActiveNotification = "ApplicationWillResignActiveNotification";
const std::string Application::didEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
const std::string Application::willEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
const std::string Application::willTerminateNotification = "ApplicationWillTerminateNotification";
const std::string Application::didReceiveMemoryWarningNotification = "ApplicationDidReceiveMemoryWarningNotification";

namespace {

// Made on first use. The pointer itself is returned by reference so that resetShared() can put a
// new object in its place.
std::unique_ptr<Application>& instance() {
    static std::unique_ptr<Application> application = std::make_unique<Application>();
    return application;
}

} // namespace

Application& Application::shared() { return *instance(); }

// Destroys the old application, so a reference taken from shared() earlier must not be used
// afterwards.
void Application::resetShared() {
    instance() = std::make_unique<Application>();
    // The bars' look is the application's too.
    BarStyle::resetDefaults();
}

// --- Windows ---------------------------------------------------------------------

void Application::addWindow(const std::shared_ptr<Window>& window) {
    // Null is ignored, and a window is listed once however often it is added; otherwise its
    // controllers would get each broadcast twice.
    if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end())
        windows_.push_back(window);
}

void Application::removeWindow(const Window* window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.get() == window; }),
                   windows_.end());
}

Window* Application::keyWindow() const { return Window::keyWindow(); }

// Follows the chain of presented controllers from the key window's root to its end, so something
// new is presented over what already shows. Child controllers of a container are not looked at.
ViewController* Application::topViewController() const {
    auto* window = keyWindow();
    if (!window || !window->rootViewController())
        return nullptr;
    ViewController* top = window->rootViewController().get();
    while (auto* presented = top->presentedViewController())
        top = presented;
    return top;
}

// --- URLs ----------------------------------------------------------------------------

UrlOpener Application::systemOpener() {
    // One opener for the whole program: the services' one decides what may
    // leave the app and who opens it (the desktop host's window, or nobody
    // when headless).
    UrlOpener opener;
    opener.canOpen = [](const Url& url) { return SystemOpener::mayOpen(url.absoluteString()); };
    // Asks mayOpen() again, so the rule holds for callers that did not try canOpenURL() first.
    opener.open = [](const Url& url) {
        return SystemOpener::mayOpen(url.absoluteString()) &&
               SystemOpener::shared().openUrl(url.absoluteString()).has_value();
    };
    return opener;
}

// An opener without this function answers false, and so does openURL() below.
bool Application::canOpenURL(const Url& url) const { return opener_.canOpen && opener_.canOpen(url); }

bool Application::openURL(const Url& url) { return opener_.open && opener_.open(url); }

// --- Life cycle ------------------------------------------------------------------------

bool Application::finishLaunching() {
    if (launched_)
        return true;
    // Set before the delegate is called, so a call made from inside it does not launch again.
    // Later calls return true without asking the delegate.
    launched_ = true;
    if (auto delegate = delegate_.lock())
        return delegate->applicationDidFinishLaunching(*this);
    return true;
}

// Makes one move between neighbouring states. For "will" events the old state still stands while
// the delegate and the observers run; for "did" events the new one is already set. A pair that is
// not neighbouring does nothing, so callers go through setState().
void Application::step(ApplicationState to) {
    auto delegate = delegate_.lock();
    auto& center = NotificationCenter::defaultCenter();
    if (state_ == ApplicationState::Active && to == ApplicationState::Inactive) {
        if (delegate)
            delegate->applicationWillResignActive(*this);
        center.post(willResignActiveNotification, this);
        state_ = to;
    } else if (state_ == ApplicationState::Inactive && to == ApplicationState::Background) {
        state_ = to;
        if (delegate)
            delegate->applicationDidEnterBackground(*this);
        center.post(didEnterBackgroundNotification, this);
    } else if (state_ == ApplicationState::Background && to == ApplicationState::Inactive) {
        if (delegate)
            delegate->applicationWillEnterForeground(*this);
        center.post(willEnterForegroundNotification, this);
        state_ = to;
    } else if (state_ == ApplicationState::Inactive && to == ApplicationState::Active) {
        state_ = to;
        if (delegate)
            delegate->applicationDidBecomeActive(*this);
        center.post(didBecomeActiveNotification, this);
    }
}

void Application::setState(ApplicationState state) {
    // Inactive lies between the other two, so Active to Background takes two rounds: first to
    // Inactive, then to Background, with the calls and notifications of both. Setting the present
    // state does nothing.
    while (state_ != state) {
        if (state_ == ApplicationState::Inactive)
            step(state);
        else
            step(ApplicationState::Inactive);
    }
}

void Application::terminate() {
    if (terminated_)
        return;
    // Set first, so a second call, even one from the delegate or an observer, sends nothing more.
    terminated_ = true;
    if (auto delegate = delegate_.lock())
        delegate->applicationWillTerminate(*this);
    NotificationCenter::defaultCenter().post(willTerminateNotification, this);
}

void Application::forEachController(const std::function<void(ViewController&)>& visit) {
    // Goes through a copy, as a visit may add or remove windows, which would upset a loop over the
    // list itself.
    auto windows = windows_;
    for (const auto& window : windows)
        if (auto root = window->rootViewController())
            root->forEachControllerOnScreen(visit);
}

// The delegate hears of it first, then the observers, then the controllers on screen.
void Application::receiveMemoryWarning() {
    if (auto delegate = delegate_.lock())
        delegate->applicationDidReceiveMemoryWarning(*this);
    NotificationCenter::defaultCenter().post(didReceiveMemoryWarningNotification, this);
    forEachController([](ViewController& controller) { controller.didReceiveMemoryWarning(); });
}

// --- Status bar ---------------------------------------------------------------------

void Application::setStatusBarHidden(bool hidden) { Screen::main().statusBarHidden = hidden; }

void Application::updateStatusBarAppearance() {
    if (!controllersDecideStatusBar_)
        return;
    ViewController* top = topViewController();
    if (!top)
        return;
    // A container may name a child to decide for it, and that child one of its own. Style and
    // visibility are then both taken from the last one in the chain.
    while (auto* child = top->childViewControllerForStatusBarAppearance())
        top = child;
    statusBarStyle_ = top->preferredStatusBarStyle();
    setStatusBarHidden(top->prefersStatusBarHidden());
}

// --- Rotation --------------------------------------------------------------------------

bool Application::rotate(InterfaceOrientation orientation, double duration) {
    // Turning to the present orientation, or to one the top controller does not allow, changes
    // nothing and gives false. Without a top controller nobody objects.
    auto& screen = Screen::main();
    if (orientation == screen.orientation)
        return false;
    ViewController* top = topViewController();
    if (top && (!top->shouldAutorotate() || !supports(top->supportedInterfaceOrientations(), orientation)))
        return false;
    auto isLandscape = [](InterfaceOrientation o) {
        return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
    };
    // Width and height change places only between portrait and landscape: 400 x 800 becomes 800 x
    // 400, while a turn from one landscape side to the other keeps its size.
    Size size = screen.bounds.size;
    if (isLandscape(orientation) != isLandscape(screen.orientation))
        size = {size.height, size.width};
    InterfaceOrientation from = screen.orientation;

    // Collected once and held, so the controllers that got the "will" calls are the ones that get
    // the "did" call, even if they leave the screen meanwhile.
    std::vector<std::shared_ptr<ViewController>> controllers;
    forEachController([&](ViewController& c) { controllers.push_back(c.shared_from_this()); });
    auto coordinator = std::make_shared<TransitionCoordinator>(duration);
    for (auto& c : controllers)
        c->viewWillTransitionToSize(size, *coordinator);
    for (auto& c : controllers)
        c->willRotateToInterfaceOrientation(orientation, duration);

    // The screen changes after the "will" calls, which still see the old values, and before the
    // layout below, which needs the new ones.
    screen.orientation = orientation;
    screen.bounds = {0, 0, size.width, size.height};
    auto windows = windows_;
    // The block runs at once and may refer to locals; the completion runs after this method has
    // returned, so it holds copies.
    View::animate(
        duration, 0, AnimationOptions::None,
        [&] {
            for (auto& window : windows) {
                window->setFrame({0, 0, size.width, size.height});
                // Laid out inside the block, so that the frames of the views within the window are
                // animated along with it.
                window->layoutIfNeeded();
            }
            coordinator->runAnimations();
        },
        [controllers, coordinator, from](bool) {
            // The finished flag is ignored: the controllers hear of the end of the rotation even
            // if its animation was cut short, and the coordinator's completions follow them.
            for (auto& c : controllers)
                c->didRotateFromInterfaceOrientation(from);
            coordinator->runCompletions();
        });
    return true;
}

} // namespace quoravel::platform::ui
