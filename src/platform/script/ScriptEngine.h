#pragma once

#include "platform/script/RepeatedLogLines.h"
#include "platform/script/ScriptRenderMailbox.h"
#include "platform/script/ScriptRuntime.h"

#include <map>
#include <memory>
#include <string>

typedef struct _JSCContext JSCContext;
typedef struct _JSCValue JSCValue;

namespace quoravel::platform::detail {

class ScriptQueue;
class ScriptRenderMailbox;

// The JavaScriptCore context and everything that touches it. Lives on the
// runtime thread only: made there, called there through ScriptQueue tasks,
// destroyed there when the queue closes. Talks to the main thread only by
// posting to its run loop, holding the runtime object weakly.
class ScriptEngine {
public:
    ScriptEngine(ScriptRuntimeConfiguration configuration, std::weak_ptr<ScriptRuntime> runtime, RunLoop& mainLoop,
                 std::shared_ptr<ScriptQueue> queue, std::shared_ptr<ScriptRenderMailbox> renders);
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // The thread's body: evaluates the bundle, then runs tasks and timers
    // until the queue closes.
    void run();

    void runApplication(const std::string& component, const nlohmann::json& properties, long tag);
    void stopApplication(long tag);
    void callFunction(const std::string& module, const std::string& method, const nlohmann::json& arguments);
    void dispatchEvent(long tag, long handler, const nlohmann::json& event);
    void invokeCallback(long id, const nlohmann::json& arguments);
    void releaseCallback(long id);
    // The root's render `number` has been applied: handlers of earlier ones
    // can no longer be reached by a touch.
    void renderShown(long tag, long number);

    // Called by the native functions the prelude holds.
    void log(ScriptLogLevel level, const std::string& text);
    void report(ScriptError error);
    JSCValue* callNative(const std::string& module, const std::string& method, const std::string& argumentsJson);
    void setTimer(long id, double milliseconds, bool repeats);
    void clearTimer(long id);
    JSCValue* fetch(long id, const std::string& url, const std::string& method, const std::string& headersJson,
                    const std::string& body);
    void render(long tag, long number, const std::string& treeJson);

    JSCContext* context() const { return context_; }

private:
    struct Timer {
        TimePoint due;
        Duration interval{};
        bool repeats = false;
    };
    void startContext();
    void stopContext();
    void installPrelude();
    void evaluateBundle();
    // The bundle's text, read once; none when there is no bundle.
    std::optional<std::string> readBundle();
    // After a turn: adds what the process grew by during it to the script's
    // account, and throws the context away once that passes the budget.
    void accountMemory(std::size_t residentBefore);
    // Calls a function of the prelude's entry object with JSON arguments.
    void callEntry(const char* name, const std::vector<std::string>& jsonArguments, const std::string& context);
    // Reports the turn's exception, if any; the kind reported.
    std::optional<ScriptError::Kind> checkException(const std::string& context, ScriptError::Kind kind);
    // At a turn's end: hands its renders to the main thread, or drops them
    // when the time limit stopped the turn halfway.
    void finishTurn(std::optional<ScriptError::Kind> failure);
    // Hands the turn's renders so far to the main thread: a call out of the
    // page reaches the app after what the page rendered before it.
    void commitRenders();
    void fireDueTimers();
    std::optional<TimePoint> nextTimerDue() const;
    TimePoint now() const;
    void fetchFinished(long id, nlohmann::json result);

    ScriptRuntimeConfiguration configuration_;
    std::weak_ptr<ScriptRuntime> runtime_;
    RunLoop& mainLoop_;
    std::shared_ptr<ScriptQueue> queue_;
    std::shared_ptr<ScriptRenderMailbox> renders_;
    std::map<std::string, std::shared_ptr<NativeModule>> modules_;
    std::map<long, Timer> timers_;
    // The latest render of each root in the turn running now.
    std::map<long, ScriptRenderMailbox::Render> turnRenders_;
    JSCContext* context_ = nullptr;
    JSCValue* entry_ = nullptr;
    // Each context's ids of callbacks, timers and fetches start past the
    // previous one's, so a late answer to a dropped context finds nothing.
    long generation_ = 0;
    std::optional<std::string> bundleSource_;
    std::string bundleUri_;
    std::size_t residentAtStart_ = 0;
    std::size_t scriptGrowth_ = 0;
    // The log sink, through which a line repeated turn after turn is counted
    // rather than written again.
    std::optional<RepeatedLogLines> logLines_;
};

} // namespace quoravel::platform::detail
