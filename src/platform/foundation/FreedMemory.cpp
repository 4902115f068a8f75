#include "platform/foundation/FreedMemory.h"

#include <malloc.h>

#include <atomic>
#include <system_error>
#include <thread>

namespace quoravel::platform {

namespace {
// 0: idle; 1: giving back; 2: giving back, and asked again meanwhile.
std::atomic<int> state{0};
} // namespace

void giveFreedMemoryBack() {
    int now = state.load();
    for (;;) {
        if (now == 0) {
            if (!state.compare_exchange_weak(now, 1))
                continue;
            break;
        }
        // Under way: it goes round once more for what was freed since.
        if (state.compare_exchange_weak(now, 2))
            return;
    }
    // Where no thread can be had (a process at its limit), the memory
    // stays the allocator's until a later call: nothing is lost.
    try {
        std::thread([] {
            for (;;) {
                ::malloc_trim(0);
                int now = state.load();
                while (true) {
                    if (now == 2) {
                        if (state.compare_exchange_weak(now, 1))
                            break; // once more
                    } else if (state.compare_exchange_weak(now, 0)) {
                        return;
                    }
                }
            }
        }).detach();
    } catch (const std::system_error&) {
        state.store(0);
    }
}

} // namespace quoravel::platform
