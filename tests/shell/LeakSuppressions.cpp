// Fontconfig keeps a couple of pattern allocations for the life of the
// process once an alert's bold title font is resolved; they are its cache,
// not ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
