#pragma once

namespace quoravel::platform::ui {

class Application;

// Told of the application's life, on the main thread, before the matching
// notification is posted. Held weakly by the application.
class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Whether the launch went well (the phone's answer to the system).
    virtual bool applicationDidFinishLaunching(Application& application) { return true; }
    virtual void applicationDidBecomeActive(Application& application) {}
    virtual void applicationWillResignActive(Application& application) {}
    virtual void applicationDidEnterBackground(Application& application) {}
    virtual void applicationWillEnterForeground(Application& application) {}
    virtual void applicationWillTerminate(Application& application) {}
    virtual void applicationDidReceiveMemoryWarning(Application& application) {}
};

} // namespace quoravel::platform::ui
