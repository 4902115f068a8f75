/*
 * Runs a page's JavaScript in a JavaScriptCore context on the thread that calls run. After the
 * modules and the context are set up, run takes tasks from the queue one by one; callbacks, events
 * and fetch answers enter the script through callEntry, which ends the turn by reporting errors
 * and handing on what was rendered. The script reaches back through the native functions installed
 * by installPrelude. Work for the main thread is posted to its loop, and results return as queue
 * tasks, so the context stays on one thread. A page over its memory budget loses its context and
 * is started again from the same bundle, while the modules and the queue live on.
 */
#include "platform/script/ScriptEngine.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/LoggableText.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"
#include "platform/net/HttpError.h"
#include "platform/net/HttpRequest.h"
#include "platform/net/HttpSession.h"
#include "platform/script/ScriptPrelude.h"
#include "platform/script/ScriptQueue.h"
#include "platform/script/ScriptRenderMailbox.h"

#include <jsc/jsc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>
#include <utility>

namespace quoravel::platform::detail {

namespace {

using json = nlohmann::json;

// A page bundle is a few megabytes; a file far past that is not one.
constexpr std::uint64_t maxBundleBytes = 256ull * 1024 * 1024;

// Compact output. Bytes that are not valid UTF-8 are replaced rather than making dump throw, since
// titles and reply bodies from outside can end up here.
std::string dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Takes ownership of a string the library allocated and frees it; null gives an empty string.
std::string takeString(char* text) {
    std::string result = text ? text : "";
    g_free(text);
    return result;
}

// The array keeps its references, so the value is not released here. An argument left out reads as
// empty, but an explicit undefined is converted as JavaScript does and reads as "undefined".
std::string stringArgument(GPtrArray* args, guint index) {
    if (index >= args->len)
        return {};
    auto* value = static_cast<JSCValue*>(g_ptr_array_index(args, index));
    return takeString(jsc_value_to_string(value));
}

double numberArgument(GPtrArray* args, guint index) {
    if (index >= args->len)
        return 0;
    return jsc_value_to_double(static_cast<JSCValue*>(g_ptr_array_index(args, index)));
}

bool booleanArgument(GPtrArray* args, guint index) {
    if (index >= args->len)
        return false;
    return jsc_value_to_boolean(static_cast<JSCValue*>(g_ptr_array_index(args, index)));
}

void defaultLog(ScriptLogLevel level, const std::string& text) {
    // Indexed by the enum's value, so the order here must match the order of ScriptLogLevel.
    static const char* const names[] = {"debug", "info", "warning", "error"};
    std::fprintf(stderr, "[script %s] %s\n", names[static_cast<int>(level)], text.c_str());
}

// A name not known here is logged as information rather than dropped.
ScriptLogLevel levelNamed(const std::string& name) {
    if (name == "debug")
        return ScriptLogLevel::Debug;
    if (name == "warning")
        return ScriptLogLevel::Warning;
    if (name == "error")
        return ScriptLogLevel::Error;
    return ScriptLogLevel::Info;
}

// The process's resident memory, as the kernel counts it.
std::size_t residentBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    unsigned long long size = 0, resident = 0;
    int read = std::fscanf(statm, "%llu %llu", &size, &resident);
    std::fclose(statm);
    static const long page = sysconf(_SC_PAGESIZE);
    return read == 2 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(page) : 0;
}

// The data pointer is the raw engine given to installPrelude. It stays valid because the engine
// lets go of its context before it is gone itself.
ScriptEngine* engineOf(gpointer data) { return static_cast<ScriptEngine*>(data); }

// Gives a new reference that passes to JavaScriptCore as the return value; a native function
// returns it even after raising an exception.
JSCValue* undefinedIn(ScriptEngine* engine) { return jsc_value_new_undefined(engine->context()); }

JSCValue* nativeLog(GPtrArray* args, gpointer data) {
    engineOf(data)->log(levelNamed(stringArgument(args, 0)), stringArgument(args, 1));
    return undefinedIn(engineOf(data));
}

JSCValue* nativeReportError(GPtrArray* args, gpointer data) {
    ScriptError error;
    std::string kind = stringArgument(args, 0);
    error.kind = kind == "rejection" ? ScriptError::Kind::RejectedPromise : ScriptError::Kind::Exception;
    error.message = stringArgument(args, 1);
    error.stack = stringArgument(args, 2);
    error.context = stringArgument(args, 3);
    engineOf(data)->report(std::move(error));
    return undefinedIn(engineOf(data));
}

JSCValue* nativeCallNative(GPtrArray* args, gpointer data) {
    return engineOf(data)->callNative(stringArgument(args, 0), stringArgument(args, 1), stringArgument(args, 2));
}

JSCValue* nativeSetTimer(GPtrArray* args, gpointer data) {
    engineOf(data)->setTimer(static_cast<long>(numberArgument(args, 0)), numberArgument(args, 1),
                             booleanArgument(args, 2));
    return undefinedIn(engineOf(data));
}

JSCValue* nativeClearTimer(GPtrArray* args, gpointer data) {
    engineOf(data)->clearTimer(static_cast<long>(numberArgument(args, 0)));
    return undefinedIn(engineOf(data));
}

JSCValue* nativeFetch(GPtrArray* args, gpointer data) {
    return engineOf(data)->fetch(static_cast<long>(numberArgument(args, 0)), stringArgument(args, 1),
                                 stringArgument(args, 2), stringArgument(args, 3), stringArgument(args, 4));
}

JSCValue* nativeRender(GPtrArray* args, gpointer data) {
    engineOf(data)->render(static_cast<long>(numberArgument(args, 0)), static_cast<long>(numberArgument(args, 1)),
                           stringArgument(args, 2));
    return undefinedIn(engineOf(data));
}

// The comparison is exact, so a lower-case "get" is refused unless the caller has changed it to
// capitals first.
bool methodAllowed(const std::string& method) {
    static const char* const allowed[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    return std::any_of(std::begin(allowed), std::end(allowed), [&](const char* m) { return method == m; });
}

} // namespace

ScriptEngine::ScriptEngine(ScriptRuntimeConfiguration configuration, std::weak_ptr<ScriptRuntime> runtime,
                           RunLoop& mainLoop, std::shared_ptr<ScriptQueue> queue,
                           std::shared_ptr<ScriptRenderMailbox> renders)
    : configuration_(std::move(configuration)), runtime_(std::move(runtime)), mainLoop_(mainLoop),
      queue_(std::move(queue)), renders_(std::move(renders)) {
    // The defaults are filled in before logLines_ is made, as that takes its sink from the
    // configuration, and log needs the clock for each line.
    if (!configuration_.logSink)
        configuration_.logSink = defaultLog;
    if (!configuration_.timerClock)
        configuration_.timerClock = std::make_shared<RealClock>();
    logLines_.emplace(configuration_.logSink);
}

ScriptEngine::~ScriptEngine() {
    if (entry_)
        g_object_unref(entry_);
    if (context_)
        g_object_unref(context_);
}

TimePoint ScriptEngine::now() const { return configuration_.timerClock->now(); }

// The runtime thread's whole life: it returns once the queue hands out no more tasks.
void ScriptEngine::run() {
    for (auto& [name, factory] : NativeModuleRegistry::factories()) {
        if (auto module = factory())
            modules_[name] = std::move(module);
    }
    // Entered after the registry's modules, so a module given in the configuration replaces a
    // registered one of the same name. These must not be null, whereas a factory that returns null
    // is just skipped.
    for (auto& module : configuration_.modules)
        modules_[module->name()] = module;

    // Taken before the context exists, so the engine's own heap and the evaluated bundle count
    // towards the page's memory.
    residentAtStart_ = residentBytes();
    std::size_t before = residentAtStart_;
    startContext();
    accountMemory(before);

    for (;;) {
        std::optional<TimePoint> due = nextTimerDue();
        // Counts of repeated log lines are said after a while, page busy or not.
        if (auto counted = logLines_->nextDue(); counted && (!due || *counted < *due))
            due = counted;
        std::optional<TimePoint> deadline;
        if (due) {
            // The timer clock may differ from the steady clock the queue waits
            // on; wait for the remaining span.
            deadline = std::chrono::steady_clock::now() + std::max(Duration::zero(), *due - now());
        }
        // No value ends the loop. A value holding an empty function has nothing to run, but the
        // timers and log counts below still get their turn.
        auto task = queue_->next(deadline);
        if (!task)
            break;
        // Measured after the wait, so what the rest of the process allocated while this thread
        // slept is not charged to the page.
        before = residentBytes();
        if (*task)
            (*task)(*this);
        // Runs after every task and not just when the queue is idle, so a steady stream of tasks
        // can't keep timers from firing.
        fireDueTimers();
        accountMemory(before);
        logLines_->flushDue(now());
    }
    timers_.clear();
    logLines_->flush();
}

void ScriptEngine::startContext() {
    context_ = jsc_context_new();
    installPrelude();
    evaluateBundle();
}

// Drops all that belongs to the old context, including its timers and renders not yet committed:
// their ids and trees mean nothing to the next one. The pointers are nulled as they are released,
// so the destructor can't release them twice.
void ScriptEngine::stopContext() {
    timers_.clear();
    turnRenders_.clear();
    if (entry_)
        g_object_unref(std::exchange(entry_, nullptr));
    // The context holds the only reference to its virtual machine: the heap
    // goes with it.
    if (context_)
        g_object_unref(std::exchange(context_, nullptr));
}

// Called between turns, never from inside a script call, because it may destroy the context.
// Growth is a running sum: a turn from 100 to 130 MB adds 30, a later one from 130 to 110 takes 20
// off and leaves 10. The subtraction is limited to the sum so far, as the value is unsigned and
// would wrap below zero.
void ScriptEngine::accountMemory(std::size_t residentBefore) {
    std::size_t after = residentBytes();
    if (after > residentBefore)
        scriptGrowth_ += after - residentBefore;
    else
        scriptGrowth_ -= std::min(scriptGrowth_, residentBefore - after);
    // What the process gave back between turns (a collection, the
    // allocator returning pages) is the script's too: never more is counted
    // than the process grew by since the runtime started.
    scriptGrowth_ = std::min(scriptGrowth_, after > residentAtStart_ ? after - residentAtStart_ : 0);
    if (scriptGrowth_ <= configuration_.memoryBudget)
        return;
    ScriptError error;
    error.kind = ScriptError::Kind::MemoryBudget;
    error.context = "memory";
    // The shift by 20 turns bytes into megabytes: 536,870,912 is reported as 512.
    error.message = "the page used more than its " + std::to_string(configuration_.memoryBudget >> 20) +
                    " MB of memory and was stopped";
    report(std::move(error));
    // The order matters: the old heap is released before the new baseline is read, and the
    // generation goes up before startContext hands it to the prelude. Reading the baseline first
    // would count the dead page's memory as already there.
    stopContext();
    ++generation_;
    residentAtStart_ = residentBytes();
    scriptGrowth_ = 0;
    startContext();
}

// Builds the object of native functions and passes it, with the global object, to the function the
// prelude script evaluates to. What that returns is kept as entry_, where callEntry looks up its
// functions by name, so the names used on both sides must agree.
void ScriptEngine::installPrelude() {
    JSCValue* native = jsc_value_new_object(context_, nullptr, nullptr);
    struct Function {
        const char* name;
        JSCValue* (*callback)(GPtrArray*, gpointer);
    };
    const Function functions[] = {
        {"log", nativeLog},           {"reportError", nativeReportError}, {"callNative", nativeCallNative},
        {"setTimer", nativeSetTimer}, {"clearTimer", nativeClearTimer},   {"fetch", nativeFetch},
        {"render", nativeRender},
    };
    for (const auto& function : functions) {
        JSCValue* value = jsc_value_new_function_variadic(context_, function.name, G_CALLBACK(function.callback), this,
                                                          nullptr, JSC_TYPE_VALUE);
        jsc_value_object_set_property(native, function.name, value);
        // The property holds its own reference, so the local one is given back here; the same goes
        // for the values set below.
        g_object_unref(value);
    }
    json moduleList = json::object();
    for (const auto& [name, module] : modules_) {
        json methods = json::array();
        for (const auto& [method, _] : module->methods())
            methods.push_back(method);
        moduleList[name] = methods;
    }
    // Passed as JSON text that maps each module to its method names, such as
    // {"Player":["pause","play"]}; argument kinds stay on this side and are checked at the call.
    JSCValue* modules = jsc_value_new_string(context_, dump(moduleList).c_str());
    jsc_value_object_set_property(native, "modules", modules);
    g_object_unref(modules);
    // Moves up by 1,000,000,000 with each restart: generation 2 gets 2,000,000,000. Tasks queued
    // for an earlier context can still arrive in the new one, and a separate range keeps their ids
    // from matching fresh ones.
    JSCValue* idBase = jsc_value_new_number(context_, static_cast<double>(generation_) * 1e9);
    jsc_value_object_set_property(native, "idBase", idBase);
    g_object_unref(idBase);
    JSCValue* maximumElements = jsc_value_new_number(context_, static_cast<double>(ScriptRuntime::maximumElements));
    jsc_value_object_set_property(native, "maximumElements", maximumElements);
    g_object_unref(maximumElements);

    JSCValue* factory = jsc_context_evaluate_with_source_uri(context_, scriptPrelude, -1, "quoravel:prelude", 1);
    if (JSCException* exception = jsc_context_get_exception(context_)) {
        // Our own script: a failure here is a broken build, not a page fault.
        fatalError("script runtime prelude: " + takeString(jsc_exception_to_string(exception)));
    }
    JSCValue* global = jsc_context_get_global_object(context_);
    JSCValue* parameters[] = {global, native};
    entry_ = jsc_value_function_callv(factory, 2, parameters);
    if (JSCException* exception = jsc_context_get_exception(context_))
        fatalError("script runtime prelude: " + takeString(jsc_exception_to_string(exception)));
    g_object_unref(global);
    g_object_unref(factory);
    g_object_unref(native);
}

void ScriptEngine::evaluateBundle() {
    // The source is kept after the first read, so a restart evaluates the same text without going
    // to disk. If reading failed nothing is kept, and the next start tries again.
    if (!bundleSource_) {
        bundleSource_ = readBundle();
        if (!bundleSource_)
            return;
    }
    // The length is given explicitly, so a zero byte inside the source does not end it early.
    JSCValue* result = jsc_context_evaluate_with_source_uri(context_, bundleSource_->data(),
                                                            static_cast<gssize>(bundleSource_->size()),
                                                            bundleUri_.c_str(), 1);
    if (result)
        g_object_unref(result);
    finishTurn(checkException("bundle", ScriptError::Kind::Bundle));
}

std::optional<std::string> ScriptEngine::readBundle() {
    std::string source;
    bundleUri_ = "bundle.js";
    if (configuration_.bundleSource) {
        // Moved out rather than copied, so a bundle of several megabytes is held once;
        // bundleSource_ is its home from here on.
        source = std::move(*configuration_.bundleSource);
        configuration_.bundleSource.reset();
    } else {
        auto path = configuration_.bundlePath ? configuration_.bundlePath : Bundle::pathForResource("main", "jsbundle");
        if (!path) {
            log(ScriptLogLevel::Warning, "no script bundle: the runtime runs without one");
            return std::nullopt;
        }
        // A regular file only (the bundle's own, or one named for a test or
        // benchmark, links allowed): a FIFO would hold the runtime's thread
        // in its open for good.
        auto text = Files::read(*path, maxBundleBytes, Files::Links::Followed);
        if (!text) {
            log(ScriptLogLevel::Warning, "script bundle " + path->string() + " cannot be read (" +
                                             text.error().description + "): the runtime runs without one");
            return std::nullopt;
        }
        source = std::move(*text);
        // Only the file name goes into error positions, giving "main.jsbundle:120:15" rather than
        // the full path.
        bundleUri_ = path->filename().string();
    }
    return source;
}

// Turns a pending exception into a reported error and returns its kind, or nothing when the script
// ended well. The returned kind can differ from the one passed in, which is how callers learn of a
// time limit.
std::optional<ScriptError::Kind> ScriptEngine::checkException(const std::string& context, ScriptError::Kind kind) {
    JSCException* exception = jsc_context_get_exception(context_);
    if (!exception)
        return std::nullopt;
    ScriptError error;
    error.kind = kind;
    error.context = context;
    const char* message = jsc_exception_get_message(exception);
    if (!message) {
        // The engine's watchdog ends a turn with a termination that carries
        // no message.
        error.kind = ScriptError::Kind::TimeLimit;
        error.message = "the script ran past its time limit and was stopped";
    } else {
        error.message = takeString(jsc_exception_to_string(exception));
        if (const char* uri = jsc_exception_get_source_uri(exception)) {
            error.message += " (" + std::string(uri) + ":" + std::to_string(jsc_exception_get_line_number(exception)) +
                             ":" + std::to_string(jsc_exception_get_column_number(exception)) + ")";
        }
        const char* backtrace = jsc_exception_get_backtrace_string(exception);
        error.stack = backtrace ? backtrace : "";
    }
    // Cleared only after message, position and backtrace are copied, since those strings belong to
    // the exception. Left in place, it would be taken for a failure of the next call.
    jsc_context_clear_exception(context_);
    kind = error.kind;
    report(std::move(error));
    return kind;
}

// Ends a turn. After an ordinary exception the renders are still committed, as each tree was
// complete when it was handed over.
void ScriptEngine::finishTurn(std::optional<ScriptError::Kind> failure) {
    // A turn stopped by the time limit was cut at an arbitrary point: what it
    // rendered is not shown (the page gets its error instead).
    if (failure == ScriptError::Kind::TimeLimit)
        turnRenders_.clear();
    commitRenders();
}

void ScriptEngine::commitRenders() {
    if (turnRenders_.empty())
        return;
    // The map is emptied first, so a second commit in the same turn sends just what was rendered
    // since.
    auto renders = std::exchange(turnRenders_, {});
    bool wake = false;
    // put stands on the left so that it runs for each tree; with wake first, the short circuit
    // would skip the remaining trees once one had asked for a wake-up.
    for (auto& [tag, render] : renders)
        wake = renders_->put(tag, std::move(render)) || wake;
    if (wake) {
        // One wake-up covers all trees put above. The weak reference lets the runtime go away
        // while the task is waiting.
        mainLoop_.post([runtime = runtime_] {
            if (auto strong = runtime.lock())
                strong->rendersArrived();
        });
    }
}

// Calls one of the prelude's functions as a turn of its own. Each argument must be JSON text:
// numbers can go in as they are, strings have to pass through dump to get their quotes. It must
// not be called while script is already running, as it clears the pending exception and commits
// the renders.
void ScriptEngine::callEntry(const char* name, const std::vector<std::string>& jsonArguments,
                             const std::string& context) {
    JSCValue* function = jsc_value_object_get_property(entry_, name);
    std::vector<JSCValue*> parameters;
    parameters.reserve(jsonArguments.size());
    for (const auto& argument : jsonArguments)
        parameters.push_back(jsc_value_new_from_json(context_, argument.c_str()));
    JSCValue* result = jsc_value_function_callv(function, static_cast<guint>(parameters.size()), parameters.data());
    if (result)
        g_object_unref(result);
    for (JSCValue* parameter : parameters) {
        if (parameter)
            g_object_unref(parameter);
    }
    g_object_unref(function);
    auto failure = checkException(context, ScriptError::Kind::Exception);
    // The turn's promise jobs ran as the call returned; what they left
    // rejected and unhandled is reported now.
    if (failure != ScriptError::Kind::TimeLimit) {
        JSCValue* turnEnded = jsc_value_object_get_property(entry_, "turnEnded");
        if (JSCValue* ended = jsc_value_function_callv(turnEnded, 0, nullptr))
            g_object_unref(ended);
        g_object_unref(turnEnded);
        // The check runs whether or not the turn had already failed, so an exception from
        // turnEnded is reported and cleared too; the first failure is the one kept.
        if (auto late = checkException("unhandled promise rejection", ScriptError::Kind::Exception); !failure)
            failure = late;
    }
    finishTurn(failure);
}

// A page's console may print any link it holds.
void ScriptEngine::log(ScriptLogLevel level, const std::string& text) {
    // Repeats are compared in the form loggableText returns, so lines that become equal there are
    // counted together.
    logLines_->write(level, loggableText(text), now());
}

void ScriptEngine::report(ScriptError error) {
    // Logged first, while the text is still here: the error is moved into the task below, and the
    // log line appears even if the runtime is gone by the time that task runs.
    log(ScriptLogLevel::Error, error.text());
    mainLoop_.post([runtime = runtime_, error = std::move(error)] {
        if (auto strong = runtime.lock())
            strong->deliverError(error);
    });
}

// Runs a native method inside the script's own call. Faults in the call are raised as script
// exceptions before the handler is reached; a result can come back through the callback alone, as
// the call itself gives undefined.
JSCValue* ScriptEngine::callNative(const std::string& module, const std::string& method,
                                   const std::string& argumentsJson) {
    // What the script rendered before this call goes to the mailbox first, so work the method
    // posts to the main thread comes after those renders and not before.
    commitRenders();
    std::string qualified = module + "." + method;
    auto found = modules_.find(module);
    const NativeMethod* target = nullptr;
    if (found != modules_.end()) {
        auto m = found->second->methods().find(method);
        if (m != found->second->methods().end())
            target = &m->second;
    }
    if (!target) {
        jsc_context_throw_with_name(context_, "TypeError", ("no native method " + qualified).c_str());
        return undefinedIn(this);
    }
    auto parsed = parseJson(argumentsJson);
    // Text nested too deeply gets its own RangeError. Other unreadable text becomes a discarded
    // value, which is not an array, so shapeError turns it into a TypeError.
    if (!parsed && parsed.error().code == jsonTooDeep) {
        jsc_context_throw_with_name(context_, "RangeError", (qualified + ": " + parsed.error().description).c_str());
        return undefinedIn(this);
    }
    json arguments = parsed ? std::move(*parsed) : json(json::value_t::discarded);
    std::string problem = NativeModule::shapeError(qualified, target->arguments, arguments);
    if (!problem.empty()) {
        jsc_context_throw_with_name(context_, "TypeError", problem.c_str());
        return undefinedIn(this);
    }
    json values = json::array();
    ScriptCallback callback;
    for (std::size_t i = 0; i < target->arguments.size(); ++i) {
        // An argument left out reads as null. shapeError has made sure this happens only at the
        // end of the list, for Json and Callback positions.
        const json& value = i < arguments.size() ? arguments[i] : json();
        if (target->arguments[i] == ArgumentKind::Callback) {
            // An object in this position can only be the callback marker, as shapeError lets
            // nothing else but null through; null leaves the callback empty.
            if (value.is_object())
                callback = ScriptCallback(queue_, value.at("$callback").get<long>());
        } else {
            values.push_back(value);
        }
    }
    // Callbacks passed where the method takes none are never called; let the
    // script drop them.
    for (std::size_t i = target->arguments.size(); i < arguments.size(); ++i) {
        // Posted rather than called, because the script is in the middle of a turn and
        // releaseCallback would start another inside it.
        if (arguments[i].is_object() && arguments[i].contains("$callback"))
            queue_->post([id = arguments[i]["$callback"].get<long>()](ScriptEngine& engine) { engine.releaseCallback(id); });
    }
    // The callback is handed over whole: if the method drops it without calling, its last copy
    // posts the release.
    target->handler(values, std::move(callback));
    return undefinedIn(this);
}

void ScriptEngine::invokeCallback(long id, const json& arguments) {
    callEntry("invokeCallback", {std::to_string(id), dump(arguments)}, "native module callback");
}

void ScriptEngine::releaseCallback(long id) {
    callEntry("releaseCallback", {std::to_string(id)}, "releasing a callback");
}

void ScriptEngine::renderShown(long tag, long number) {
    callEntry("renderShown", {std::to_string(tag), std::to_string(number)}, "render shown");
}

void ScriptEngine::setTimer(long id, double milliseconds, bool repeats) {
    // NaN, infinity and negative delays all become 0, which fires on the next pass.
    if (!std::isfinite(milliseconds) || milliseconds < 0)
        milliseconds = 0;
    // One year, or 31,536,000,000 milliseconds, is the ceiling, which keeps the conversion to
    // Duration and the sum with now() within range.
    milliseconds = std::min(milliseconds, 24.0 * 3600 * 1000 * 365);
    // A repeating timer of no interval would starve everything else queued.
    if (repeats)
        milliseconds = std::max(milliseconds, 4.0);
    auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(milliseconds));
    // Setting an id that is already in use replaces the old timer.
    timers_[id] = Timer{now() + interval, interval, repeats};
}

void ScriptEngine::clearTimer(long id) { timers_.erase(id); }

std::optional<TimePoint> ScriptEngine::nextTimerDue() const {
    std::optional<TimePoint> earliest;
    for (const auto& [id, timer] : timers_) {
        if (!earliest || timer.due < *earliest)
            earliest = timer.due;
    }
    return earliest;
}

void ScriptEngine::fireDueTimers() {
    // Timers due now, earliest first (ties by creation); each fires at most
    // once per pass so a short interval cannot hold the queue up.
    TimePoint current = now();
    // Due ids are collected before any is fired, because a timer's script may add or clear timers
    // and so change the map under a running loop.
    std::vector<std::pair<TimePoint, long>> due;
    for (const auto& [id, timer] : timers_) {
        if (timer.due <= current)
            due.emplace_back(timer.due, id);
    }
    std::sort(due.begin(), due.end());
    for (const auto& [when, id] : due) {
        auto found = timers_.find(id);
        if (found == timers_.end())
            continue; // cleared by an earlier timer of this pass
        // The timer is moved on or removed before its script runs, so the script can clear or
        // replace it and `found` is not used afterwards. With an interval of 50, one due at 100
        // and fired at 105 is next due at 150 and keeps its beat. With an interval of 10, one due
        // at 100 and fired at 135 is next due at 135: missed beats are dropped, not made up one by
        // one.
        if (found->second.repeats)
            found->second.due = std::max(found->second.due + found->second.interval, current);
        else
            timers_.erase(found);
        callEntry("timerFired", {std::to_string(id)}, "timer");
    }
}

// Checks the method and headers at once and raises errors in the script; everything found out
// later, a refused URL included, reaches the page through fetchFinished under the same id. The
// request itself is made on the main thread.
JSCValue* ScriptEngine::fetch(long id, const std::string& url, const std::string& method,
                              const std::string& headersJson, const std::string& body) {
    // As in callNative, earlier renders go out before the request is posted to the main thread.
    commitRenders();
    if (!methodAllowed(method)) {
        jsc_context_throw_with_name(context_, "TypeError", ("fetch: method " + method + " is not supported").c_str());
        return undefinedIn(this);
    }
    // Unreadable text becomes a discarded value, which is not an object and so ends in the
    // TypeError below.
    json headers = parseJson(headersJson).value_or(json::value_t::discarded);
    std::vector<std::pair<std::string, std::string>> scriptHeaders;
    if (headers.is_object()) {
        for (const auto& [name, value] : headers.items()) {
            if (!value.is_string()) {
                jsc_context_throw_with_name(context_, "TypeError", ("fetch: header " + name + " is not a string").c_str());
                return undefinedIn(this);
            }
            scriptHeaders.emplace_back(name, value.get<std::string>());
        }
    } else {
        jsc_context_throw_with_name(context_, "TypeError", "fetch: headers must be an object of strings");
        return undefinedIn(this);
    }
    // Whether the URL is the service's is decided on the main thread, where
    // the injected check and header source live.
    mainLoop_.post([queue = std::weak_ptr<ScriptQueue>(queue_), fetchConfiguration = configuration_.fetch, id, url,
                    method, scriptHeaders = std::move(scriptHeaders), body] {
        // Every outcome goes through here, so the page gets an answer for each posted fetch as
        // long as the queue lives. The queue is held weakly: a slow reply does not keep an ended
        // runtime's queue alive.
        auto finish = [queue, id](json result) {
            if (auto strong = queue.lock())
                strong->post([id, result = std::move(result)](ScriptEngine& engine) { engine.fetchFinished(id, result); });
        };
        auto parsed = Url::parse(url);
        // All conditions must hold: the URL parses, uses HTTPS, carries no user name or password,
        // and the injected check accepts it. With no check configured, every fetch is refused.
        bool allowed = parsed && parsed->scheme() == "https" && !parsed->user() && !parsed->password() &&
                       fetchConfiguration.isServiceUrl && fetchConfiguration.isServiceUrl(*parsed);
        if (!allowed) {
            finish({{"error", "fetch refused: " + url + " is not a service HTTPS URL"}});
            return;
        }
        if (!fetchConfiguration.session) {
            finish({{"error", "fetch: no network session"}});
            return;
        }
        // Made from the parsed URL, not the page's text, so the address that was checked is the
        // one requested.
        HttpRequest request(parsed->absoluteString(), method);
        for (const auto& [name, value] : scriptHeaders)
            request.setHeader(name, value);
        // The service's headers go last, so a page cannot replace them.
        if (fetchConfiguration.defaultHeaders) {
            for (const auto& [name, value] : fetchConfiguration.defaultHeaders())
                request.setHeader(name, value);
        }
        if (!body.empty())
            request.setBody(body);
        // The headers carry the listener's credentials: a redirect is not
        // followed to wherever it points.
        request.setRedirects(Redirects::Refuse);
        // As a browser's fetch: a compressed reply is asked for and handed
        // to the page decoded, and one that does not decode (or decodes past
        // the limit) fails the fetch rather than reach the page as bytes it
        // can't read.
        request.setContentDecoding(ContentDecoding::Gzip);
        // Sets the limit on the reply's size; a reply past it comes back as an error and is
        // handled as a failed fetch below.
        request.setMaximumResponseBytes(fetchConfiguration.maximumResponseBytes);
        fetchConfiguration.session->send(std::move(request), [finish](HttpResult result) {
            // A body cut short (refused as too large, truncated, reset) is
            // no answer: the page never takes part of one for the whole. Why
            // it failed says whether the service was reached at all.
            if (!result.response || result.error) {
                json failed = {{"error", "fetch failed: " + (result.error ? result.error->text() : std::string("no response"))}};
                // The reason is added only for a timeout or an unreadable reply. A service that
                // was not reached, or a missing response with no error, leaves it out, so the page
                // must treat its absence as a case of its own.
                if (result.error) {
                    switch (httpFailureKind(*result.error)) {
                    case HttpFailureKind::TimedOut:
                        failed["reason"] = "timedOut";
                        break;
                    case HttpFailureKind::UnreadableReply:
                        failed["reason"] = "unreadable";
                        break;
                    case HttpFailureKind::Unreachable:
                        break;
                    }
                }
                finish(std::move(failed));
                return;
            }
            json headerObject = json::object();
            for (const auto& field : result.response->headers()) {
                std::string name = field.name;
                // Header names ignore case in HTTP, so lower case gives the page one spelling to
                // look up. The unsigned char matters, as tolower is undefined for negative values.
                // When a name comes twice, the later value stays.
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                headerObject[name] = field.value;
            }
            // The status is passed on without being judged: a complete 404 reply is an answer, and
            // the page decides what it means.
            finish({{"status", result.response->statusCode()},
                    {"url", result.response->url()},
                    {"headers", headerObject},
                    {"body", result.body}});
        });
    });
    return undefinedIn(this);
}

void ScriptEngine::fetchFinished(long id, json result) {
    callEntry("fetchFinished", {std::to_string(id), dump(result)}, "fetch");
}

void ScriptEngine::render(long tag, long number, const std::string& treeJson) {
    // The main thread walks the tree level by level (views, layout, copies):
    // one nested past the limit is refused here, as the page's own error.
    auto tree = parseJson(treeJson);
    if (!tree) {
        const char* name = tree.error().code == jsonTooDeep ? "RangeError" : "TypeError";
        jsc_context_throw_with_name(context_, name, ("render: the element tree is refused: " + tree.error().description).c_str());
        return;
    }
    // Held until the turn ends; only the latest tree of the turn counts.
    turnRenders_[tag] = {number, std::move(*tree)};
}

// The name goes through dump because callEntry expects JSON: Home becomes "Home" with its quotes.
// It also serves as the context in error reports, so a failure at start names the component.
void ScriptEngine::runApplication(const std::string& component, const json& properties, long tag) {
    callEntry("runApplication", {dump(component), dump(properties), std::to_string(tag)}, component);
}

void ScriptEngine::stopApplication(long tag) {
    callEntry("stopApplication", {std::to_string(tag)}, "stopApplication");
}

void ScriptEngine::callFunction(const std::string& module, const std::string& method, const json& arguments) {
    // Arguments that are not an array are wrapped into one, so 5 becomes [5] and the script's
    // function gets it as its first argument.
    callEntry("callFunction", {dump(module), dump(method), dump(arguments.is_array() ? arguments : json::array({arguments}))},
              module + "." + method);
}

// The handler is named by its number within the tag, and the event travels as JSON, so the script
// gets a copy and changes to it do not come back here.
void ScriptEngine::dispatchEvent(long tag, long handler, const json& event) {
    callEntry("dispatchEvent", {std::to_string(tag), std::to_string(handler), dump(event)}, "event");
}

} // namespace quoravel::platform::detail
