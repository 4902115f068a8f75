// A PulseAudio client of the kind libmpv's audio output and device list are,
// with the test programs' race filter (RaceSuppressions.cpp), for the sound
// server PULSE_SERVER names. The media tests run it under their own
// sanitizer settings (PulseRaceCheckTest).
//
// Run plainly, three threads each connect in turn, a few times over, and ask
// for the sink list on each connection: the library then races with itself,
// its blocks reused by one of its threads after another's. A callback of ours
// on the library's thread and our main thread then take turns on a variable
// ordered by the library's lock alone. It says how many of the library's races
// were left out ("library races left out: N") and ends 0. Asked to, a race of
// ours happens instead, one the sanitizer reports: a callback of ours on the
// library's thread and a thread of ours write one variable
// (--race-in-callback), or a thread of ours writes a name the library is
// copying (--race-beside).
//
// It ends with status 2 when the server can't be reached, 3 when a callback
// never ran within a minute, 4 when the turns went wrong.
#include "support/races/RaceSuppressions.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// One connection: a threaded main loop and a context on it, made ready.
class Connection {
public:
    Connection() {
        api_ = pa_threaded_mainloop_get_api(loop_);
        context_ = pa_context_new(api_, "pulse_race_check");
        pa_context_set_state_callback(context_, &Connection::stateChanged, loop_);
        pa_threaded_mainloop_lock(loop_);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
            pa_threaded_mainloop_start(loop_) >= 0) {
            started_ = true;
            while (PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) &&
                   pa_context_get_state(context_) != PA_CONTEXT_READY)
                pa_threaded_mainloop_wait(loop_);
        }
        ready_ = pa_context_get_state(context_) == PA_CONTEXT_READY;
        pa_threaded_mainloop_unlock(loop_);
    }
    ~Connection() {
        pa_threaded_mainloop_lock(loop_);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        pa_threaded_mainloop_unlock(loop_);
        if (started_)
            pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool ready() const { return ready_; }
    pa_threaded_mainloop* loop() const { return loop_; }

    // Asks for the sink list `times` times, each answer awaited.
    void listSinks(int times) {
        pa_threaded_mainloop_lock(loop_);
        for (int i = 0; i < times; ++i) {
            pa_operation* listing = pa_context_get_sink_info_list(context_, &Connection::sinkListed, loop_);
            while (listing && pa_operation_get_state(listing) == PA_OPERATION_RUNNING)
                pa_threaded_mainloop_wait(loop_);
            if (listing)
                pa_operation_unref(listing);
        }
        pa_threaded_mainloop_unlock(loop_);
    }

    // Has `callback` run once on the loop's thread, soon; the caller holds the loop's lock.
    void runOnLoopLocked(void (*callback)(pa_mainloop_api*, pa_defer_event*, void*), void* data) {
        api_->defer_new(api_, callback, data);
    }

    // Names the client anew: the library copies `name` as it builds the request.
    void rename(const char* name) {
        pa_threaded_mainloop_lock(loop_);
        if (pa_operation* renaming = pa_context_set_name(context_, name, nullptr, nullptr))
            pa_operation_unref(renaming);
        pa_threaded_mainloop_unlock(loop_);
    }

private:
    static void stateChanged(pa_context*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }
    static void sinkListed(pa_context*, const pa_sink_info*, int last, void* loop) {
        if (last)
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    pa_threaded_mainloop* loop_ = pa_threaded_mainloop_new();
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
};

// The turns: ordered by the loop's lock and its signal alone, as the
// library's documentation has its callers do.
struct Turns {
    pa_threaded_mainloop* loop = nullptr;
    int value = 0;
    bool taken = false;
};

void takeTurn(pa_mainloop_api* api, pa_defer_event* event, void* data) {
    auto* turns = static_cast<Turns*>(data);
    turns->value += 1;
    turns->taken = true;
    api->defer_free(event);
    pa_threaded_mainloop_signal(turns->loop, 0);
}

// The races of ours: plain variables, written on purpose from two threads
// that nothing orders.
int unordered = 0;
char name[] = "pulse_race_check";
std::atomic<bool> callbackRan{false};

__attribute__((noinline)) void callbackWritesOnPurpose(pa_mainloop_api* api, pa_defer_event* event, void*) {
    unordered = 1;
    api->defer_free(event);
    callbackRan.store(true);
}

__attribute__((noinline)) void threadWritesOnPurpose() { unordered = 2; }

__attribute__((noinline)) void renameOnPurpose() { name[0] = 'P'; }

int raceInCallback(Connection& connection) {
    std::thread ours(threadWritesOnPurpose);
    pa_threaded_mainloop_lock(connection.loop());
    connection.runOnLoopLocked(callbackWritesOnPurpose, nullptr);
    pa_threaded_mainloop_unlock(connection.loop());
    // Waited for without the loop's lock, which would order the writes once
    // our thread has been joined.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!callbackRan.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ours.join();
    return callbackRan.load() ? 0 : 3;
}

int raceBeside(Connection& connection) {
    std::thread ours(renameOnPurpose);
    connection.rename(name);
    ours.join();
    return 0;
}

// The library's own races, then the turns; 0 when all went as it should.
int libraryAndTurns() {
    std::atomic<bool> unreachable{false};
    // A few connections a thread at least, more until the library has raced
    // with itself (blocks go back to its lists only once a connection is used).
    const auto connectInTurn = [&] {
        for (int round = 0; round < 100 && (round < 3 || quoravel::test::soundLibraryRacesLeftOut() == 0); ++round) {
            Connection connection;
            if (!connection.ready()) {
                unreachable = true;
                return;
            }
            connection.listSinks(10);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back(connectInTurn);
    for (auto& thread : threads)
        thread.join();
    Connection connection;
    if (unreachable || !connection.ready()) {
        std::fputs("the sound server can't be reached\n", stderr);
        return 2;
    }
    Turns turns{.loop = connection.loop()};
    pa_threaded_mainloop_lock(turns.loop);
    turns.value = 1;
    connection.runOnLoopLocked(takeTurn, &turns);
    while (!turns.taken)
        pa_threaded_mainloop_wait(turns.loop);
    turns.value += 1;
    const int value = turns.value;
    pa_threaded_mainloop_unlock(turns.loop);

    std::printf("library races left out: %zu\n", quoravel::test::soundLibraryRacesLeftOut());
    return value == 3 ? 0 : 4;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode.empty())
        return libraryAndTurns();
    Connection connection;
    if (!connection.ready()) {
        std::fputs("the sound server can't be reached\n", stderr);
        return 2;
    }
    if (mode == "--race-in-callback")
        return raceInCallback(connection);
    if (mode == "--race-beside")
        return raceBeside(connection);
    std::fprintf(stderr, "unknown argument %s\n", argv[1]);
    return 2;
}
