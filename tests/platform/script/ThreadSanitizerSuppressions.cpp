// JavaScriptCore and GLib are not built with ThreadSanitizer: the engine's
// lock-free heap, parking lot and the signal it stops threads with for
// garbage collection, and GLib's wake-up descriptors and type lock, are
// (and Pango's locks) invisible to it and show as races and lock misuse inside those libraries.
// Only reports whose innermost frame is in them are dropped; races in our
// code, even when the engine called it, are still reported.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libjavascriptcoregtk-6.0.so.1\n"
           "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "race_top:libjavascriptcoregtk-6.0.so.1\n"
           "race_top:libglib-2.0.so.0\n"
           "signal:libjavascriptcoregtk-6.0.so.1\n"
           "deadlock:libjavascriptcoregtk-6.0.so.1\n"
           "mutex:libglib-2.0.so.0\n"
           "deadlock:libglib-2.0.so.0\n"
           // Pango's font map locks (libpango, libpangoft2, libpangocairo),
           // taken by the root views' labels, and fontconfig.
           "called_from_lib:libpango-1.0.so.0\n"
           "called_from_lib:libpangoft2-1.0.so.0\n"
           "called_from_lib:libpangocairo-1.0.so.0\n"
           "mutex:libpango\n"
           "race_top:libpango\n"
           "called_from_lib:libfontconfig.so.1\n";
}
