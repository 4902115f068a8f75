// fontconfig keeps a cache it never frees (Pango loads it on first text
// measure); that is the library's own, not a leak of ours.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
