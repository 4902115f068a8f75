#include "EngineSteps.h"

#include <dlfcn.h>
#include <mpv/client.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace quoravel::test::engineSteps {
namespace {

std::atomic<int> formatAsksToFail{0};
std::atomic<int> formatAsksFailedCount{0};
std::atomic<bool> holdLoad{false};
std::atomic<int> heldLoadsPaused{0};
std::atomic<bool> holdOpen{false};
std::atomic<int> heldOpens{0};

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

void holdLoopThroughNextOpen() {
    heldOpens = 0;
    holdOpen = true;
}
int opensTheLoopWaitedThrough() { return heldOpens; }

} // namespace quoravel::test::engineSteps

using namespace quoravel::test::engineSteps;

extern "C" int mpv_get_property_async(mpv_handle* ctx, uint64_t reply_userdata, const char* name, mpv_format format) {
    static const auto pass = real<int (*)(mpv_handle*, uint64_t, const char*, mpv_format)>("mpv_get_property_async");
    if (name && std::strcmp(name, "file-format") == 0 && formatAsksToFail.load() > 0) {
        --formatAsksToFail;
        ++formatAsksFailedCount;
        return MPV_ERROR_EVENT_QUEUE_FULL;
    }
    return pass(ctx, reply_userdata, name, format);
}

extern "C" int mpv_command_async(mpv_handle* ctx, uint64_t reply_userdata, const char** args) {
    static const auto pass = real<int (*)(mpv_handle*, uint64_t, const char**)>("mpv_command_async");
    if (args && args[0] && std::strcmp(args[0], "loadfile") == 0 && holdLoad.exchange(false)) {
        // Every request the program sent before the load has been taken
        // (a word to play on among them), and the engine, at the end it
        // holds, has paused itself again.
        mpv_wait_async_requests(ctx);
        if (waitForEngine(ctx, "pause", MPV_FORMAT_FLAG, [](bool paused) { return paused; }))
            ++heldLoadsPaused;
    }
    return pass(ctx, reply_userdata, args);
}

extern "C" int mpv_hook_continue(mpv_handle* ctx, uint64_t id) {
    static const auto pass = real<int (*)(mpv_handle*, uint64_t)>("mpv_hook_continue");
    const int result = pass(ctx, id);
    // The engine's name of what it opened is there once it has opened it.
    if (holdOpen.exchange(false) && waitForEngine(ctx, "file-format", MPV_FORMAT_STRING, [](bool) { return true; }))
        ++heldOpens;
    return result;
}
