// Linked into every test program, and into the program when built with the
// address sanitizer, as an object of its own (a static library would drop
// it). Fontconfig keeps what it parsed from its configuration for the life of
// the process and frees none of it at exit; JavaScriptCore, WebKit and GTK
// keep process-wide caches of their own the same way; libmpv (and SDL behind
// its SDL output) can leave a small allocation of its own behind when probing
// an audio output that isn't there fails, and libdbus, which those probes
// open, keeps its buffers until dbus_shutdown, which no library calls. glibc
// frees a thread's block of thread-specific values (pthread_setspecific's) as
// the thread ends: one ending while the check at exit runs is no longer
// looked through, its block not yet freed. Not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-6.0.so\nleak:libwebkitgtk-6.0.so\nleak:libgtk-4.so\nleak:libmpv.so\nleak:libSDL2-2.0.so\nleak:libdbus-1.so\nleak:pthread_setspecific\n";
}
