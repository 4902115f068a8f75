#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/script/NativeModule.h"
#include "platform/script/ScriptError.h"
#include "platform/script/ScriptRootHost.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quoravel::platform {

class HttpSession;
class Url;

namespace detail {
class ScriptQueue;
class ScriptEngine;
class ScriptRenderMailbox;
} // namespace detail

enum class ScriptLogLevel { Debug, Info, Warning, Error };

// How page scripts' `fetch` reaches the network. Everything here is used on
// the main thread only. Without a session `fetch` rejects every request.
// A fetch asks for gzip and hands the page the decoded body. A failed fetch
// rejects with a TypeError naming the cause; its `reason` is 'timedOut' when
// no whole reply came in the time allowed (the session's time-out or its
// deadline for whole replies) and 'unreadable' when a reply came that could
// not be read (too large, cut short before its announced end, a head that
// is no HTTP, a body that does not decode). Without a reason the service
// was not reached (refused, no such host, a failed TLS handshake) or the
// connection broke.
struct ScriptFetchConfiguration {
    std::shared_ptr<HttpSession> session;
    // Whether the URL's host is one of the service's hosts (the client wires
    // its own service-host check here; this layer knows no hosts). Only HTTPS
    // URLs without user info that pass it are fetched, with `defaultHeaders`;
    // every other URL is refused, so page scripts cannot send the listener's
    // headers, or anything else, to a foreign host. Unset: everything refused.
    std::function<bool(const Url&)> isServiceUrl;
    // The service's default request headers, asked afresh for every fetch.
    std::function<std::vector<std::pair<std::string, std::string>>()> defaultHeaders;
    // The largest reply body a fetch takes (HttpRequest::maximumResponseBytes):
    // a larger one rejects the fetch, naming the reply as too large, before
    // the program holds it. A page's JSON list is far smaller.
    std::uint64_t maximumResponseBytes = 16ull * 1024 * 1024;
};

struct ScriptRuntimeConfiguration {
    // The bundle file; none means the resource "main" of type "jsbundle".
    // A missing file gives a runtime without a bundle: it runs, registers
    // nothing, and every root fails as its component is not registered.
    std::optional<std::filesystem::path> bundlePath;
    // Script text to run instead of a file (benchmarks, generated bundles).
    std::optional<std::string> bundleSource;
    // Besides those of NativeModuleRegistry; a name given here wins.
    std::vector<std::shared_ptr<NativeModule>> modules;
    ScriptFetchConfiguration fetch;
    // Reads the time for script timers on the runtime thread, so it must be
    // safe to read there (the run loop's VirtualClock is not).
    std::shared_ptr<Clock> timerClock;
    // Runtime thread. console.* and script errors, without the user-info of
    // any link in them (`loggableText`); default: standard error.
    std::function<void(ScriptLogLevel, const std::string&)> logSink;
    // Main thread. Every script error, after it is logged.
    std::function<void(const ScriptError&)> errorObserver;
    // How far the process may grow during the runtime's script turns, net of
    // what it gave back since, before the script context is thrown away.
    std::size_t memoryBudget = std::size_t{512} << 20;
};

// One page-script runtime: a JavaScriptCore context on its own thread (the
// module queue), fed one bundle. Made, used and destroyed on the main thread
// (the RunLoop::main() current at creation, which must outlive it), except
// where a member says otherwise. Native module methods and script timers run
// on the runtime thread; root hosts, the fetch session and the error observer
// are called on the main thread. Destroying the runtime stops the thread
// after the script turn in progress (a runaway turn is cut by the time
// limit) and joins it; nothing is delivered afterwards.
//
// A root's renders reach its host at most once a frame (`renderFrameInterval`
// of the main loop's clock): the first at once, the ones a page makes faster
// than that wait for the frame's end, and only the latest of them is applied.
// So a page re-rendering a long list every few milliseconds leaves the main
// loop its turns for input and drawing. A tree nested deeper than
// `maximumJsonDepth`, or holding more than `maximumElements` elements, is
// refused in the page with a RangeError. A turn the time limit stops
// renders nothing: its trees are dropped, and the page gets its error.
//
// JavaScriptCore reports no heap size through its GLib interface, so the
// runtime watches the process's resident memory around each script turn:
// once what the turns added, less what the process gave back since it
// started, passes `memoryBudget`, every root gets a MemoryBudget error, the
// context (and with it all the pages' script state) is dropped so its
// memory returns, and the bundle is evaluated again in a fresh context for
// roots run later.
class ScriptRuntime : public std::enable_shared_from_this<ScriptRuntime> {
public:
    // Starts the thread and queues the bundle's evaluation; returns at once.
    static std::shared_ptr<ScriptRuntime> create(ScriptRuntimeConfiguration configuration);
    ~ScriptRuntime();
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;

    // Elements (text included) one render may hold.
    static constexpr std::size_t maximumElements = 20000;

    static constexpr Duration renderFrameInterval =
        std::chrono::duration_cast<Duration>(std::chrono::duration<double>(1.0 / 60));

    // Longest time one script turn may run before the engine stops it. The
    // engine takes it once per process, from the first runtime made; call
    // before that. Default 5 s.
    static void setExecutionTimeLimit(Duration limit);
    // The limit of a process that names none with `setExecutionTimeLimit`,
    // whichever is called first: test programs, whose honest pages run many
    // times slower under the sanitizers on a busy machine, set one that only
    // a runaway script reaches.
    static void setDefaultExecutionTimeLimit(Duration limit);

    // Runs the registered component `component` with `initialProperties` (a
    // JSON object) for `host`; returns the root's tag. The host hears every
    // render of it, and every script error of this runtime. Queued after the
    // bundle, so a component the bundle registers is found.
    long runApplication(const std::string& component, nlohmann::json initialProperties,
                        std::weak_ptr<ScriptRootHost> host);
    // The root's script side is told to stop; its host hears nothing more.
    void stopApplication(long tag);

    // Any thread. Calls `module.method(...arguments)` of a module the script
    // registered with Quoravel.registerCallableModule. Asynchronous; calls run
    // in the order they were made. An unknown module or method is logged.
    void callFunction(const std::string& module, const std::string& method, nlohmann::json arguments);
    // Any thread. Calls the function that a render gave as {"$handler": id},
    // with `event` as its one argument. Handlers of renders before the one
    // placed last are gone; their ids do nothing.
    void dispatchEvent(long tag, long handler, nlohmann::json event);
    // Any thread. Runs `task` on the runtime thread, in order with the
    // script's own work (after what is queued now).
    void postToScriptThread(std::function<void()> task);

    // A host placed render `number` of root `tag` whole, after it returned
    // false from scriptDidRenderTree: the handlers of older renders go.
    void renderPlaced(long tag, long number);
    // Frees `tree` on the runtime thread, unless someone else still holds it.
    void discard(std::shared_ptr<const nlohmann::json> tree);

    // The most recent script error, if any.
    const std::optional<ScriptError>& lastError() const { return lastError_; }

private:
    friend class detail::ScriptEngine;
    explicit ScriptRuntime(RunLoop& mainLoop);
    // Main thread: takes what the runtime thread rendered, applies each
    // root's latest tree whose frame allows, and waits for the frame's end
    // with the rest.
    void rendersArrived();
    // Whether the host placed it.
    bool deliverRender(long tag, const std::shared_ptr<const nlohmann::json>& tree, long number);
    void deliverError(const ScriptError& error);

    RunLoop& mainLoop_;
    std::shared_ptr<detail::ScriptQueue> queue_;
    std::shared_ptr<detail::ScriptRenderMailbox> renders_;
    // Renders taken but not yet applied, and when each root last had one.
    struct HeldRender {
        long number = 0;
        std::shared_ptr<const nlohmann::json> tree;
    };
    std::map<long, HeldRender> heldRenders_;
    std::map<long, TimePoint> lastRendered_;
    TimerHandle frameTimer_;
    TimePoint frameTimerDue_{};
    std::thread thread_;
    std::function<void(const ScriptError&)> errorObserver_;
    std::map<long, std::weak_ptr<ScriptRootHost>> roots_;
    long nextTag_ = 1;
    std::optional<ScriptError> lastError_;
};

} // namespace quoravel::platform
