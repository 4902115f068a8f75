// A thread's stack that the sanitizer marked as written when the thread
// started (so that its later users are told apart from the thread), read by
// another thread, with nothing ordering the two. The test programs' race
// filter (RaceSuppressions.cpp) is linked in; the foundation tests run it
// under their own sanitizer settings (RaceFilterTest).
//
// Run plainly, the thread ends without touching the memory, and a library
// built without the sanitizer (StackMarkingLibrary.cpp) then copies it, as
// cairo copies memory a library mapped where a finished thread's stack was.
// The mark is the only other access, and the report is left out. It says
// how many were ("stack markings left out: N") and ends 0.
//
// With --race-of-ours, the thread writes the memory itself and waits on,
// and our own read of it is a race of ours, which the sanitizer reports.
// With --race-of-ours-ended, the thread writes it and ends before our read:
// a race of ours still, which the sanitizer reports as raced with the mark
// (it keeps the mark and the write in the same word, and names the earlier).
//
// It ends with status 3 when the thread was never seen waiting, or ending.
#include "support/races/RaceSuppressions.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The sanitizer marks a large stack's two ends when its thread starts and,
// when it ends, clears its record of the stack's whole pages only: a stack
// that does not start on a page keeps its mark below the first.
constexpr std::size_t StackBytes = 1 << 20;
constexpr std::size_t StackShift = 512;

extern "C" void stackMarkingLibraryCopy(void* to, const void* from, std::size_t size);

// Whether the thread writes its stack, and whether it ends before the read.
bool threadWrites = false;
bool threadEnds = true;
char* stack = nullptr;
int released = 0;

// The stack's lowest byte, far below where the thread's frames grow down
// from: no code of the thread reaches it unless told to.
__attribute__((noinline)) void threadWritesItsStackOnPurpose() { stack[0] = 1; }

// Waits in the kernel, where the sanitizer sees no order with anyone, until
// the main thread lets it end.
void* threadBody(void*) {
    if (threadWrites)
        threadWritesItsStackOnPurpose();
    while (__atomic_load_n(&released, __ATOMIC_RELAXED) == 0)
        syscall(SYS_futex, &released, FUTEX_WAIT_PRIVATE, 0, nullptr, nullptr, 0);
    return nullptr;
}

std::set<std::string> tasks() {
    std::set<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        names.insert(task.path().filename());
    return names;
}

// Whether `task` waits (or has gone), read from the kernel's own account:
// no order with it for the sanitizer to see.
char stateOf(const std::string& task) {
    std::ifstream stat("/proc/self/task/" + task + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return 0;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

template <typename Done>
bool waitFor(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc > 1 ? argv[1] : "";
    threadWrites = mode == "--race-of-ours" || mode == "--race-of-ours-ended";
    threadEnds = mode != "--race-of-ours";
    auto* region = static_cast<char*>(
        mmap(nullptr, StackBytes + StackShift, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (region == MAP_FAILED)
        return 1;
    stack = region + StackShift;
    // The sanitizer's own background thread starts with the first thread.
    std::thread([] {}).join();
    const auto before = tasks();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstack(&attributes, stack, StackBytes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, &threadBody, nullptr) != 0)
        return 1;
    std::string task;
    const bool waited = waitFor([&] {
        for (const auto& now : tasks())
            if (!before.contains(now))
                task = now;
        return !task.empty() && stateOf(task) == 'S';
    });
    if (!waited)
        return 3;
    if (threadEnds) {
        __atomic_store_n(&released, 1, __ATOMIC_RELAXED);
        syscall(SYS_futex, &released, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
        if (!waitFor([&] { return stateOf(task) == 0; }))
            return 3;
    }
    char seen = 0;
    if (threadWrites)
        seen = *static_cast<volatile char*>(stack);
    else
        stackMarkingLibraryCopy(&seen, stack, 1);
    std::printf("read %d; stack markings left out: %zu\n", seen, quoravel::test::stackMarkingRacesLeftOut());
    std::fflush(stdout);
    return 0;
}
