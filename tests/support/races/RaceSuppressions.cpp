// What the race check leaves out besides tests/tsan.supp: races wholly
// inside PulseAudio's client library, and a library's races with the
// sanitizer's own marking of a finished thread's stack. Linked into every
// test program, as an object of its own (a static library would drop it),
// and into the program's own build with the thread sanitizer.
//
// The library passes its memory blocks between its threads through lock-free
// lists and semaphores of its own, which ThreadSanitizer can't see, so a block
// one of its threads filled and another reused looks raced. Neither kind of
// suppression fits it. A "race:" entry naming the library matches a frame
// anywhere in either stack, and the library's frame is below every callback
// of ours it runs, so our races there would go too. "called_from_lib" leaves
// the library's calls unchecked, its locks among them: the thread that waits
// in pa_threaded_mainloop_wait no longer follows what the library's thread did
// before it signalled, and libmpv's device list, filled in on the library's
// thread, looked raced on the thread that asked for it.
//
// So a race is left out by whose code made each of its two accesses: the
// innermost frame of each that is not the sanitizer's own (memcpy, recvmsg,
// malloc and the locks are intercepted there) is the library's. A callback
// of ours the library runs made its own accesses; a buffer of ours the
// library reads while a thread of ours writes it is half ours. Both are
// reported, and the library's locks order what they order as everywhere.
//
// When a thread starts, the sanitizer marks its stack as written by it (the
// two ends of a large one), an access no code made, and when the thread
// ends it clears its record of the stack's whole pages only. A stack that
// does not start or end on a page keeps the mark there once its thread has
// gone; memory mapped there later by a library whose calls the sanitizer
// leaves unchecked (WebKit's shared memory: tests/tsan.supp) keeps it too,
// and the first access to it from another thread (cairo's copy of it) was
// reported as raced with the finished thread's start. An access whose
// every frame is the sanitizer's own is that mark: a race with the mark of
// a thread that has ended is left out when the other access is a library's,
// its innermost frame that is not the sanitizer's in a module other than
// the program's own. All of our code is linked into the program (the test
// program or the client), so a frame there is ours. The sanitizer keeps
// several accesses a word and may name the mark before a write of the
// thread's own in the same word: a thread of ours that wrote its stack and
// ended, read by another of ours, is such a report, and it is reported, as
// is any race on a stack while its thread runs. A library's read of what a
// finished thread wrote there goes with the mark.
#include "support/races/RaceSuppressions.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>

#include <sys/auxv.h>

#include <cstdint>
#include <cstring>

// ThreadSanitizer's report interface (debuggers read reports through it);
// declared by no header of the compiler's.
extern "C" {
void* __tsan_get_current_report();
int __tsan_get_report_data(void* report, const char** description, int* count, int* stackCount, int* mopCount,
                           int* locationCount, int* mutexCount, int* threadCount, int* uniqueTidCount,
                           void** sleepTrace, std::size_t traceSize);
int __tsan_get_report_mop(void* report, std::size_t index, int* tid, void** address, int* size, int* write,
                          int* atomic, void** trace, std::size_t traceSize);
int __tsan_get_report_thread(void* report, std::size_t index, int* tid, std::uint64_t* osId, int* running,
                             const char** name, int* parentTid, void** trace, std::size_t traceSize);
}

namespace {

// Whether the report names thread `tid` as one that has ended.
__attribute__((no_sanitize("thread"))) bool threadEnded(void* report, int threads, int tid) {
    for (int i = 0; i < threads; ++i) {
        int id = 0, running = 1, parent = 0;
        std::uint64_t osId = 0;
        const char* name = nullptr;
        void* trace[1] = {};
        if (__tsan_get_report_thread(report, i, &id, &osId, &running, &name, &parent, trace, 1) && id == tid)
            return running == 0;
    }
    return false;
}

std::size_t soundLibraryRaces = 0;
std::size_t stackMarkingRaces = 0;

// Nobody's: a frame no module holds, or one whose owner can't be told.
enum class RaceCodeOwner { Sanitizer, Program, SoundLibrary, OtherLibrary, Nobody };

// The code below runs inside the sanitizer's report, which holds its own
// locks: it is left uninstrumented, and calls nothing that is.

// The path of the program's own module, named by its entry point (this file
// need not be linked into it for that); false when it can't be told.
__attribute__((no_sanitize("thread"))) bool programModule(char* path, std::size_t size) {
    void* offset = nullptr;
    const unsigned long entry = getauxval(AT_ENTRY);
    return entry && __sanitizer_get_module_and_offset_for_pc(reinterpret_cast<void*>(entry), path, size, &offset);
}

// `program` is the program's module, or null when it can't be told: a frame
// outside the sanitizer and the sound library is then nobody's.
__attribute__((no_sanitize("thread"))) RaceCodeOwner raceCodeOwnerOf(void* pc, const char* program) {
    char path[4096];
    void* offset = nullptr;
    if (!__sanitizer_get_module_and_offset_for_pc(pc, path, sizeof path, &offset))
        return RaceCodeOwner::Nobody;
    if (std::strstr(path, "/libtsan.so"))
        return RaceCodeOwner::Sanitizer;
    // libpulsecommon carries the library's version in its name.
    if (std::strstr(path, "/libpulse.so.") || std::strstr(path, "/libpulsecommon-"))
        return RaceCodeOwner::SoundLibrary;
    if (!program)
        return RaceCodeOwner::Nobody;
    return std::strcmp(path, program) == 0 ? RaceCodeOwner::Program : RaceCodeOwner::OtherLibrary;
}

} // namespace

// Called by the sanitizer with every report it is about to print, after its
// suppressions file (TSAN_OPTIONS) had its say; true leaves it out.
namespace __tsan {
struct ReportDesc;
__attribute__((visibility("default"), no_sanitize("thread"))) bool OnReport(const ReportDesc*, bool suppressed) {
    if (suppressed)
        return true;
    void* report = __tsan_get_current_report();
    const char* description = nullptr;
    int count = 0, stacks = 0, accesses = 0, locations = 0, mutexes = 0, threads = 0, tids = 0;
    void* sleep[1] = {};
    if (!report || !__tsan_get_report_data(report, &description, &count, &stacks, &accesses, &locations, &mutexes,
                                           &threads, &tids, sleep, 1))
        return false;
    // Reports without accesses (a lock misused, a thread leaked) stay.
    if (accesses == 0)
        return false;
    char programPath[4096];
    const char* program = programModule(programPath, sizeof programPath) ? programPath : nullptr;
    bool soundLibraryOnly = true, endedThreadsMark = false, othersLibraries = true;
    for (int i = 0; i < accesses; ++i) {
        void* frames[64] = {};
        int tid = 0, size = 0, write = 0, atomic = 0;
        void* address = nullptr;
        __tsan_get_report_mop(report, i, &tid, &address, &size, &write, &atomic, frames, 64);
        // No frame at all (a stack that could not be told) is nobody's.
        RaceCodeOwner owner = RaceCodeOwner::Nobody;
        for (void* pc : frames) {
            if (!pc)
                break;
            owner = raceCodeOwnerOf(pc, program);
            if (owner != RaceCodeOwner::Sanitizer)
                break;
        }
        if (owner == RaceCodeOwner::Sanitizer && !endedThreadsMark && threadEnded(report, threads, tid)) {
            endedThreadsMark = true;
            soundLibraryOnly = false;
            continue;
        }
        soundLibraryOnly = soundLibraryOnly && owner == RaceCodeOwner::SoundLibrary;
        othersLibraries =
            othersLibraries && (owner == RaceCodeOwner::SoundLibrary || owner == RaceCodeOwner::OtherLibrary);
    }
    if (endedThreadsMark && accesses > 1 && othersLibraries) {
        __atomic_fetch_add(&stackMarkingRaces, 1, __ATOMIC_RELAXED);
        return true;
    }
    if (!soundLibraryOnly)
        return false;
    __atomic_fetch_add(&soundLibraryRaces, 1, __ATOMIC_RELAXED);
    return true;
}
} // namespace __tsan

std::size_t quoravel::test::soundLibraryRacesLeftOut() { return __atomic_load_n(&soundLibraryRaces, __ATOMIC_RELAXED); }
std::size_t quoravel::test::stackMarkingRacesLeftOut() { return __atomic_load_n(&stackMarkingRaces, __ATOMIC_RELAXED); }
#else
std::size_t quoravel::test::soundLibraryRacesLeftOut() { return 0; }
std::size_t quoravel::test::stackMarkingRacesLeftOut() { return 0; }
#endif
