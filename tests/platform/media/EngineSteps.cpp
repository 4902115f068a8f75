#include "EngineSteps.h"

#include <dlfcn.h>
#include <mpv/client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace quoravel::test::engineSteps {
namespace {

std::atomic<int> formatAsksToFail{0};
std::atomic<int> formatAsksFailedCount{0};
std::atomic<bool> holdLoad{false};
std::atomic<int> heldLoadsPaused{0};
std::atomic<bool> holdOpen{false};
std::atomic<int> heldOpens{0};

// Seconds to hold, where 0 means not armed; the four that follow belong to the same hold.
std::atomic<int> preloadedHold{0};
std::atomic<int> preloadedHoldWords{0};
std::atomic<int> preloadedHoldAtMost{0};
std::atomic<int> preloadedHolds{0};
std::atomic<int> wordsSaidInHold{0};
std::atomic<double> heldSeconds{0};
// The id of the engine's last preloaded hook, as the program was handed it.
std::atomic<std::uint64_t> preloadedHookId{0};
// The engine's number for its preloaded hook, as the program adds it.
constexpr std::uint64_t PreloadedHookNumber = 1;

// A test sets Armed, a log level request on the words channel turns it to Acting, and
// mpv_wait_event puts it back to None once the step is done. Words read while it is only Armed are
// left alone.
enum class WordsStep { None, Armed, Acting };
std::atomic<WordsStep> losing{WordsStep::None};
std::atomic<int> lostCount{0};
// Words of the next open still to lose; armed until the ask for them.
std::atomic<int> openWordsToLose{0};
std::atomic<WordsStep> losingOpen{WordsStep::None};
std::atomic<WordsStep> holding{WordsStep::None};
std::atomic<int> heldCount{0};
std::mutex releaseMutex;
std::condition_variable releaseWords;
bool released = false;

// The channel of a master's playlist words, as the program names it.
bool isWordsChannel(mpv_handle* ctx) {
    const char* name = ctx ? mpv_client_name(ctx) : nullptr;
    return name && std::strcmp(name, "words") == 0;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Reads `name` from the engine until `done` says so, for at most 30 s.
template <typename Done>
bool waitForEngine(mpv_handle* ctx, const char* name, mpv_format format, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (format == MPV_FORMAT_FLAG) {
            int flag = 0;
            if (mpv_get_property(ctx, name, format, &flag) >= 0 && done(flag != 0))
                return true;
        } else {
            char* text = nullptr;
            // Only the presence of a value counts here: the text is freed before `done` is called,
            // and `done` gets plain true.
            const bool read = mpv_get_property(ctx, name, MPV_FORMAT_STRING, &text) >= 0;
            mpv_free(text);
            if (read && done(true))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

} // namespace

void failFormatAsks(int count) {
    formatAsksFailedCount = 0;
    formatAsksToFail = count;
}
int formatAsksFailed() { return formatAsksFailedCount; }

void holdNextLoadUntilEnginePausesItself() {
    heldLoadsPaused = 0;
    holdLoad = true;
}
int loadsAfterTheEnginePausedItself() { return heldLoadsPaused; }

// The next mpv_hook_continue takes this, whichever hook it is for, and returns to its caller only
// when file-format can be read or 30 s have passed. In the latter case the count stays 0.
void holdLoopThroughNextOpen() {
    heldOpens = 0;
    holdOpen = true;
}
int opensTheLoopWaitedThrough() { return heldOpens; }

void holdLoopAfterNextPreloadedHook(int seconds, int words, int atMostSeconds) {
    // The upper limit is never below `seconds`: with 2, 5 and 0 the hold ends at 2 s whatever was
    // said, with 2, 5 and 10 it ends between 2 s and 10 s, once five words are counted.
    preloadedHoldAtMost = std::max(seconds, atMostSeconds);
    preloadedHolds = 0;
    wordsSaidInHold = 0;
    heldSeconds = 0;
    preloadedHoldWords = words;
    // Set last, since mpv_hook_continue reads the other values as soon as it finds this one above
    // 0.
    preloadedHold = seconds;
}
int preloadedHooksTheLoopWasHeldAfter() { return preloadedHolds; }
double secondsTheLoopWasHeld() { return heldSeconds; }

void loseWordsThroughTheNextDrop() {
    lostCount = 0;
    losing = WordsStep::Armed;
}
int wordsLost() { return lostCount; }

void loseTheFirstWordsOfTheNextOpen(int count) {
    // Shared with loseWordsThroughTheNextDrop, so arming either one restarts the count that
    // wordsLost gives.
    lostCount = 0;
    openWordsToLose = count;
    losingOpen = WordsStep::Armed;
}

void holdWordsUntilAskedForAll() {
    heldCount = 0;
    holding = WordsStep::Armed;
}
int wordsHeldUntilAskedForAll() { return heldCount; }

} // namespace quoravel::test::engineSteps

using namespace quoravel::test::engineSteps;

extern "C" int mpv_get_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format) {
    static const auto pass = real<int (*)(mpv_handle*, uint64_t, const char*, mpv_format)>("mpv_get_property_async");
    // With a count of 2, the first two asks for file-format fail and the third reaches the engine.
    // A failed ask is never sent, so no reply event follows it.
    if (name && std::strcmp(name, "file-format") == 0 && formatAsksToFail.load() > 0) {
        --formatAsksToFail;
        ++formatAsksFailedCount;
        return MPV_ERROR_EVENT_QUEUE_FULL;
    }
    return pass(ctx, reply_userdata, name, format);
}

extern "C" int mpv_command_async(mpv_handle* ctx, uint64_t reply_userdata, const char** args) {
    static const auto pass = real<int (*)(mpv_handle*, uint64_t, const char**)>("mpv_command_async");
    // The exchange comes last in the condition, so other commands leave the switch set and just
    // one load is held.
    if (args && args[0] && std::strcmp(args[0], "loadfile") == 0 && holdLoad.exchange(false)) {
        // Every request the program sent before the load has been taken
        // (a word to play on among them), and the engine, at the end it
        // holds, has paused itself again.
        mpv_wait_async_requests(ctx);
        // If the engine does not pause within 30 s, the load still goes ahead but is not counted.
        if (waitForEngine(ctx, "pause", MPV_FORMAT_FLAG, [](bool paused) { return paused; }))
            ++heldLoadsPaused;
    }
    return pass(ctx, reply_userdata, args);
}

extern "C" int mpv_hook_continue(mpv_handle* ctx, uint64_t id) {
    static const auto pass = real<int (*)(mpv_handle*, uint64_t)>("mpv_hook_continue");
    // The engine is let go before the hold, so it carries on with the file while the calling
    // thread is kept here.
    const int result = pass(ctx, id);
    if (id != 0 && id == preloadedHookId.load()) {
        if (const int seconds = preloadedHold.exchange(0); seconds > 0) {
            const auto start = std::chrono::steady_clock::now();
            const int words = preloadedHoldWords.load();
            // A client of its own has its own event queue, so counting words takes none from the
            // program's.
            mpv_handle* counter = words > 0 ? mpv_create_client(ctx, "steps-counter") : nullptr;
            if (counter)
                mpv_request_log_messages(counter, "debug");
            for (;;) {
                const auto held = std::chrono::steady_clock::now() - start;
                // With no words asked for, the second test passes as soon as `seconds` are over.
                // If the counting client could not be made, the word count stays at 0 and the hold
                // runs to its upper limit.
                if (held >= std::chrono::seconds(preloadedHoldAtMost.load()) ||
                    (held >= std::chrono::seconds(seconds) && wordsSaidInHold >= words))
                    break;
                if (!counter) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    continue;
                }
                // The short timeout brings the loop back to its time limits even when the engine
                // says nothing.
                const mpv_event* event = mpv_wait_event(counter, 0.05);
                if (event->event_id == MPV_EVENT_LOG_MESSAGE)
                    ++wordsSaidInHold;
            }
            if (counter)
                mpv_destroy(counter);
            heldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++preloadedHolds;
        }
    }
    // The engine's name of what it opened is there once it has opened it.
    if (holdOpen.exchange(false) && waitForEngine(ctx, "file-format", MPV_FORMAT_STRING, [](bool) { return true; }))
        ++heldOpens;
    return result;
}

extern "C" int mpv_request_log_messages(mpv_handle* ctx, const char* min_level) {
    static const auto pass = real<int (*)(mpv_handle*, const char*)>("mpv_request_log_messages");
    const int result = pass(ctx, min_level);
    if (result >= 0 && min_level && std::strcmp(min_level, "v") == 0 && isWordsChannel(ctx)) {
        auto armed = WordsStep::Armed;
        losingOpen.compare_exchange_strong(armed, WordsStep::Acting);
    }
    if (result >= 0 && min_level && std::strcmp(min_level, "debug") == 0 && isWordsChannel(ctx)) {
        auto armed = WordsStep::Armed;
        losing.compare_exchange_strong(armed, WordsStep::Acting);
        // A failed exchange writes the value it found into `armed`, so it must be set again before
        // the next use.
        armed = WordsStep::Armed;
        std::lock_guard lock(releaseMutex);
        // Only an ask made from now on lets the word go.
        if (holding.compare_exchange_strong(armed, WordsStep::Acting))
            released = false;
    }
    return result;
}

extern "C" void mpv_wakeup(mpv_handle* ctx) {
    static const auto pass = real<void (*)(mpv_handle*)>("mpv_wakeup");
    if (isWordsChannel(ctx)) {
        // Setting the flag under the mutex keeps a reader from missing it between testing
        // `released` and going to sleep.
        std::lock_guard lock(releaseMutex);
        released = true;
        releaseWords.notify_all();
    }
    pass(ctx);
}

namespace {

// A word of the engine's, copied to be handed out later.
struct WordCopy {
    std::string prefix, level, text;
    mpv_log_level logLevel = MPV_LOG_LEVEL_NONE;
    mpv_event_log_message message{};
    mpv_event event{};

    explicit WordCopy(const mpv_event_log_message& word)
        : prefix(word.prefix), level(word.level), text(word.text), logLevel(word.log_level) {}
    mpv_event* handedOut() {
        // The pointers are taken here and not in the constructor, because moving the copy into
        // `handedOut` can move the characters of a short string.
        message = {.prefix = prefix.c_str(), .level = level.c_str(), .text = text.c_str(), .log_level = logLevel};
        event = {.event_id = MPV_EVENT_LOG_MESSAGE, .error = 0, .reply_userdata = 0, .data = &message};
        return &event;
    }
};

// On the thread that reads the channel: a word kept for its next read, and
// the one last handed out (valid until then, as the engine's own are).
thread_local std::optional<WordCopy> keptForNext;
thread_local std::optional<WordCopy> handedOut;

} // namespace

extern "C" mpv_event* mpv_wait_event(mpv_handle* ctx, double timeout) {
    static const auto pass = real<mpv_event* (*)(mpv_handle*, double)>("mpv_wait_event");
    if (keptForNext && isWordsChannel(ctx)) {
        handedOut = std::move(keptForNext);
        // A moved-from optional still holds a value, so without the reset the same word would be
        // handed out again.
        keptForNext.reset();
        return handedOut->handedOut();
    }
    mpv_event* event = pass(ctx, timeout);
    if (event->event_id == MPV_EVENT_HOOK && event->reply_userdata == PreloadedHookNumber && event->data)
        preloadedHookId = static_cast<mpv_event_hook*>(event->data)->id;
    if (event->event_id != MPV_EVENT_LOG_MESSAGE || !isWordsChannel(ctx))
        return event;
    // Lost up to and with the drop (or the count), then told, as the
    // engine tells it.
    const bool throughTheDrop = losing.load() == WordsStep::Acting;
    if (throughTheDrop || losingOpen.load() == WordsStep::Acting) {
        // Thread-local, so that the event returned below stays valid after the return.
        thread_local mpv_event_log_message told{};
        thread_local mpv_event overflow{};
        for (;;) {
            const auto* message = static_cast<const mpv_event_log_message*>(event->data);
            const bool drop = message && message->text &&
                              std::string_view(message->text).find("No longer receiving playlist") != std::string_view::npos;
            // A drop said as the master opens comes after the words lost,
            // and is kept for the next read.
            if (!throughTheDrop && drop) {
                keptForNext.emplace(*message);
                break;
            }
            ++lostCount;
            // For an open, a count of 3 drops three words and then reports the overflow. The word
            // at hand is counted before the test, so at least one is lost. The other step stops at
            // the drop or at 10000 words.
            if (throughTheDrop ? drop || lostCount.load() >= 10000 : lostCount.load() >= openWordsToLose.load())
                break;
            // Waits without a timeout. An event that is not a word is returned at once with the
            // step still Acting, so the losing goes on at the next word.
            event = pass(ctx, -1);
            if (event->event_id != MPV_EVENT_LOG_MESSAGE)
                return event;
        }
        (throughTheDrop ? losing : losingOpen) = WordsStep::None;
        told = {.prefix = "overflow", .level = "fatal", .text = "log message buffer overflow: words skipped\n",
                .log_level = MPV_LOG_LEVEL_FATAL};
        overflow = {.event_id = MPV_EVENT_LOG_MESSAGE, .error = 0, .reply_userdata = 0, .data = &told};
        return &overflow;
    }
    if (holding.load() == WordsStep::Acting) {
        holding = WordsStep::None;
        std::unique_lock lock(releaseMutex);
        // Returns at once if the wakeup came after the debug request but before this word;
        // otherwise the reader blocks, with no time limit, until mpv_wakeup is called on the
        // channel.
        releaseWords.wait(lock, [] { return released; });
        ++heldCount;
    }
    return event;
}
