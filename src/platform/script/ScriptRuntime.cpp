/*
 * Keeps the main thread's side of a script runtime: calls on it become tasks on a queue that the
 * engine's own thread works through, and renders come back through a mailbox. The table of roots
 * decides what still counts: a render whose tag has left it is dropped instead of delivered.
 * Arrived renders are held one per root, so a newer one replaces an older one, and go to the host
 * when that root's frame is over. Trees no longer needed go back through the mailbox to be freed.
 */
#include "platform/script/ScriptRuntime.h"

#include "platform/foundation/RunLoop.h"
#include "platform/script/ScriptEngine.h"
#include "platform/script/ScriptQueue.h"
#include "platform/script/ScriptRenderMailbox.h"

#include <jsc/jsc.h>

#include <atomic>
#include <mutex>

namespace quoravel::platform {

namespace {
std::atomic<long long> defaultExecutionTimeLimitMilliseconds{5000};
// Negative until a limit is named for the process.
std::atomic<long long> executionTimeLimitMilliseconds{-1};
std::once_flag executionTimeLimitApplied;
} // namespace

void ScriptRuntime::setExecutionTimeLimit(Duration limit) {
    // Whole milliseconds, rounded toward zero. A negative limit counts as none named, so the
    // default applies.
    executionTimeLimitMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
}

void ScriptRuntime::setDefaultExecutionTimeLimit(Duration limit) {
    defaultExecutionTimeLimitMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
}

ScriptRuntime::ScriptRuntime(RunLoop& mainLoop) : mainLoop_(mainLoop) {}

std::shared_ptr<ScriptRuntime> ScriptRuntime::create(ScriptRuntimeConfiguration configuration) {
    // The engine's watchdog is a process-wide option read when its first
    // virtual machine is made.
    std::call_once(executionTimeLimitApplied, [] {
        long long limit = executionTimeLimitMilliseconds;
        if (limit < 0)
            limit = defaultExecutionTimeLimitMilliseconds;
        // At least 1, since 0 turns the watchdog off: a limit of 500 microseconds was stored as 0
        // and becomes 1 ms here.
        jsc_options_set_uint("watchdog", static_cast<guint>(std::max<long long>(1, limit)));
    });
    std::shared_ptr<ScriptRuntime> runtime(new ScriptRuntime(RunLoop::main()));
    // Taken out before the rest of the configuration moves into the engine below.
    runtime->errorObserver_ = std::move(configuration.errorObserver);
    runtime->queue_ = std::make_shared<detail::ScriptQueue>();
    runtime->renders_ = std::make_shared<detail::ScriptRenderMailbox>();
    auto engine = std::make_shared<detail::ScriptEngine>(std::move(configuration), runtime, runtime->mainLoop_,
                                                         runtime->queue_, runtime->renders_);
    // The thread owns the engine; the runtime object only posts to the queue.
    runtime->thread_ = std::thread([engine = std::move(engine)]() mutable {
        // The thread holds the reference moved into it, and lets go of it here as soon as the run
        // ends, not on the main thread.
        engine->run();
        engine.reset();
    });
    return runtime;
}

ScriptRuntime::~ScriptRuntime() {
    // Closed before the join, which waits for the engine's run to return.
    queue_->close();
    if (thread_.joinable()) {
        // The last reference may be let go on the runtime thread itself. A thread cannot join
        // itself, and destroying a joinable std::thread ends the process, so it is detached.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
}

long ScriptRuntime::runApplication(const std::string& component, nlohmann::json initialProperties,
                                   std::weak_ptr<ScriptRootHost> host) {
    // Tags count up from 1 and are not reused, so a late render or event of a stopped root cannot
    // reach a newer one.
    long tag = nextTag_++;
    roots_[tag] = std::move(host);
    if (!initialProperties.is_object())
        initialProperties = nlohmann::json::object();
    queue_->post([component, properties = std::move(initialProperties), tag](detail::ScriptEngine& engine) {
        engine.runApplication(component, properties, tag);
    });
    return tag;
}

void ScriptRuntime::stopApplication(long tag) {
    // A second stop of the same tag ends here and posts nothing.
    if (roots_.erase(tag) == 0)
        return;
    if (auto held = heldRenders_.extract(tag))
        discard(std::move(held.mapped().tree));
    lastRendered_.erase(tag);
    queue_->post([tag](detail::ScriptEngine& engine) { engine.stopApplication(tag); });
}

void ScriptRuntime::callFunction(const std::string& module, const std::string& method, nlohmann::json arguments) {
    queue_->post([module, method, arguments = std::move(arguments)](detail::ScriptEngine& engine) {
        engine.callFunction(module, method, arguments);
    });
}

void ScriptRuntime::dispatchEvent(long tag, long handler, nlohmann::json event) {
    // Does not look the tag up in the roots, which belong to the main thread, while this may run
    // on any.
    queue_->post([tag, handler, event = std::move(event)](detail::ScriptEngine& engine) {
        engine.dispatchEvent(tag, handler, event);
    });
}

void ScriptRuntime::postToScriptThread(std::function<void()> task) {
    queue_->post([task = std::move(task)](detail::ScriptEngine&) { task(); });
}

void ScriptRuntime::renderPlaced(long tag, long number) {
    if (!roots_.count(tag))
        return;
    queue_->post([tag, number](detail::ScriptEngine& engine) { engine.renderShown(tag, number); });
}

void ScriptRuntime::discard(std::shared_ptr<const nlohmann::json> tree) {
    // Thousands of small allocations the main loop need not wait for: the
    // runtime thread frees them, or whoever lets go of the tree last.
    if (tree && renders_->discard(std::move(tree)))
        queue_->post([renders = renders_](detail::ScriptEngine&) { renders->freeDiscarded(); });
}

void ScriptRuntime::rendersArrived() {
    for (auto& [tag, render] : renders_->take()) {
        auto tree = std::make_shared<const nlohmann::json>(std::move(render.tree));
        if (!roots_.count(tag)) {
            discard(std::move(tree));
            continue;
        }
        auto& held = heldRenders_[tag];
        // The first render held for a root swaps out a null tree, which discard ignores. If render
        // 5 arrives while 4 is held, 4 is discarded and its host does not see it.
        discard(std::exchange(held.tree, std::move(tree)));
        held.number = render.number;
    }
    TimePoint now = mainLoop_.now();
    // Tags are gathered first and delivered afterwards: a host stopping a root erases from the
    // held renders, which must not happen while they are iterated.
    std::vector<long> due;
    std::optional<TimePoint> next;
    for (const auto& [tag, tree] : heldRenders_) {
        auto last = lastRendered_.find(tag);
        // A root not rendered before is due at once. With the last render at 100 ms and now at
        // 110, the frame ends near 116.7, so the render waits about 6.7 ms.
        if (last == lastRendered_.end() || last->second + renderFrameInterval <= now)
            due.push_back(tag);
        else if (!next || last->second + renderFrameInterval < *next)
            next = last->second + renderFrameInterval;
    }
    for (long tag : due) {
        // A host may stop roots, its own included, while it applies.
        auto held = heldRenders_.extract(tag);
        // A host called earlier in this loop may have stopped this root.
        if (held.empty() || !roots_.count(tag))
            continue;
        long number = held.mapped().number;
        // True means placed whole already, so older handlers can go now; after false the host
        // reports it later through renderPlaced.
        if (deliverRender(tag, held.mapped().tree, number))
            renderPlaced(tag, number);
        discard(std::move(held.mapped().tree));
        // Counted from the end of the work: a render slower than a frame
        // still leaves the loop a frame of its own.
        if (roots_.count(tag))
            lastRendered_[tag] = mainLoop_.now();
    }
    // One timer serves all roots. It is set anew only for an earlier end; otherwise the waiting
    // one fires first and this function then schedules what remains.
    if (next && (!frameTimer_.isValid() || *next < frameTimerDue_)) {
        frameTimerDue_ = *next;
        // Weak, so a waiting timer does not keep the runtime alive.
        std::weak_ptr<ScriptRuntime> weak = weak_from_this();
        frameTimer_ = mainLoop_.scheduleTimer(*next - now, Repeats::No, [weak] {
            if (auto strong = weak.lock())
                strong->rendersArrived();
        });
    }
}

bool ScriptRuntime::deliverRender(long tag, const std::shared_ptr<const nlohmann::json>& tree, long number) {
    auto found = roots_.find(tag);
    if (found == roots_.end())
        return false;
    if (auto host = found->second.lock())
        return host->scriptDidRenderTree(tree, number);
    // The host is gone though its root was not stopped: the render counts as not placed.
    return false;
}

void ScriptRuntime::deliverError(const ScriptError& error) {
    // Stored before anyone is called, so the observer and the hosts can already read it.
    lastError_ = error;
    if (errorObserver_)
        errorObserver_(error);
    // Copy: a host may stop its root from inside.
    auto roots = roots_;
    for (auto& [tag, weakHost] : roots) {
        if (auto host = weakHost.lock())
            host->scriptDidFail(error);
    }
}

} // namespace quoravel::platform
