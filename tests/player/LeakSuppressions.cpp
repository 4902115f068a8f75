// Fontconfig keeps what it parsed from its configuration for the life of the
// process and frees none of it at exit; that is not a leak of ours. Weak, so
// that a test program may bring its own list.
extern "C" __attribute__((weak)) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
