// Engines that keep allocations of their own for the life of the process and
// free none at exit: fontconfig's parsed configuration, JavaScriptCore's
// per-process tables and libmpv's global state. Not leaks of ours; reports
// whose allocation comes from our code are still made.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libjavascriptcoregtk-6.0.so\nleak:libmpv.so\n";
}
