// What the leak check at exit leaves out: blocks that system libraries
// allocate for themselves and never free. Linked into every test program,
// and into the program when built with the address sanitizer, as an object
// of its own (a static library would drop it).
//
// Fontconfig keeps what it parsed from its configuration for the life of the
// process and frees none of it at exit; JavaScriptCore, WebKit and GTK keep
// process-wide caches of their own the same way; libmpv (and SDL behind its
// SDL output) can leave a small allocation of its own behind when probing an
// audio output that isn't there fails, and libdbus, which those probes open,
// keeps its buffers until dbus_shutdown, which no library calls. Mesa's GL
// libraries (its drivers, the software rasteriser among them, and the
// loaders GTK's and WebKit's GL contexts open them through) keep blocks of
// their own as a context is made. glibc frees a thread's block of
// thread-specific values (pthread_setspecific's) as the thread ends: one
// ending while the check runs is no longer looked through, its block not yet
// freed. Not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:pthread_setspecific\n";
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>
#include <link.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

// A block belongs to the code that asked for it: the innermost frame of its
// allocation that is either ours (the program's own code) or one of these
// libraries' decides. A library's frame further out does not: the block a
// function of ours allocates as GTK calls it to draw is ours to free. The
// check's own suppressions (leak:library) would take any frame of the stack,
// and have taken such leaks of ours for GTK's.
constexpr std::array<std::string_view, 14> systemLibraries{
    "/libfontconfig.so",   "/libjavascriptcoregtk-6.0.so", "/libwebkitgtk-6.0.so", "/libgtk-4.so",
    "/libmpv.so",          "/libSDL2-2.0.so",              "/libdbus-1.so",        "_dri.so",
    "/libgallium",         "/libEGL_mesa.so",              "/libGLX_mesa.so",      "/libglapi.so",
    "/libgbm.so",          "/libLLVM-"};

enum Owner : std::uint64_t { Ours = 1, System = 2, Neither = 3 };

struct Lookup {
    std::uintptr_t pc;
    Owner owner = Neither;
};

int findModule(dl_phdr_info* info, std::size_t, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD || lookup->pc - (info->dlpi_addr + segment.p_vaddr) >= segment.p_memsz)
            continue;
        // The program itself comes first, with no name.
        const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
        if (name.empty()) {
            lookup->owner = Ours;
        } else {
            for (std::string_view library : systemLibraries)
                if (name.find(library) != std::string_view::npos)
                    lookup->owner = System;
        }
        return 1;
    }
    return 0;
}

// Whose code `pc` is in, remembered by address (no library is unloaded
// meanwhile, below). dl_iterate_phdr takes only the loader's lock for changes
// to its list, never held while a library's constructor runs, so an
// allocation made under any other lock can look without waiting on one.
std::array<std::atomic<std::uint64_t>, 1 << 15> owners{};

Owner ownerOf(std::uintptr_t pc) {
    std::size_t slot = static_cast<std::size_t>((pc * 0x9E3779B97F4A7C15ull) >> 49);
    for (int probe = 0; probe < 8; ++probe, slot = (slot + 1) % owners.size()) {
        std::uint64_t entry = owners[slot].load(std::memory_order_relaxed);
        if (entry != 0 && entry >> 2 == pc)
            return static_cast<Owner>(entry & 3);
        if (entry == 0) {
            Lookup lookup{pc};
            dl_iterate_phdr(findModule, &lookup);
            owners[slot].compare_exchange_strong(entry, pc << 2 | lookup.owner, std::memory_order_relaxed);
            return lookup.owner;
        }
    }
    Lookup lookup{pc};
    dl_iterate_phdr(findModule, &lookup);
    return lookup.owner;
}

} // namespace

// Called by the sanitizer after each allocation, with its stack recorded: a
// system library's own block is left out of the check (and, like a block
// still in use, what it points to counts as reachable).
extern "C" __attribute__((visibility("default"))) void __sanitizer_malloc_hook(const volatile void* pointer,
                                                                                std::size_t) {
    std::array<void*, 32> frames;
    int thread = 0;
    auto* block = const_cast<void*>(pointer);
    const std::size_t count = __asan_get_alloc_stack(block, frames.data(), frames.size(), &thread);
    // Return addresses: the call is the instruction before.
    for (std::size_t i = 0; i < count; ++i) {
        switch (ownerOf(reinterpret_cast<std::uintptr_t>(frames[i]) - 1)) {
        case Ours:
            return;
        case System:
            __lsan_ignore_object(block);
            return;
        case Neither:
            break;
        }
    }
}

// Keeps every library loaded to the end of the process. A library closed for
// the last time would be unloaded; its code's addresses could then be taken
// by another library's, and the check at exit would find its frames in no
// library at all (an unknown module). Mesa closes its GL driver as a GL
// display ends, at the latest in its own handler at exit, which runs before
// the check. So a library being closed is first marked never to be unloaded
// (RTLD_NODELETE, which glibc keeps for the object from any dlopen that asks
// for it), then closed as asked: the caller's handle is released as ever,
// the code stays mapped. This definition in the program comes before the C
// library's (and the sanitizer's, which it calls on to) for every library.
extern "C" __attribute__((visibility("default"))) int dlclose(void* handle) {
    static auto* const next = reinterpret_cast<int (*)(void*)>(dlsym(RTLD_NEXT, "dlclose"));
    link_map* map = nullptr;
    if (handle && dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && *map->l_name) {
        if (void* kept = dlopen(map->l_name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE))
            next(kept);
    }
    return next(handle);
}
#endif
