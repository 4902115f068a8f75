// Fontconfig (uninstrumented) loads its caches on Pango's "FcInit" thread
// and hands them over with its own locking, which ThreadSanitizer cannot
// see. Weak, so that a test program may bring its own list.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() { return "race:libfontconfig.so\n"; }
