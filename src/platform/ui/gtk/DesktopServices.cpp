/*
 * Gives both clipboards the same shape: text is set directly, while a read hands its result to a
 * callback later, through the main RunLoop in memory or GDK's asynchronous read.
 */
#include "platform/ui/gtk/DesktopServices.h"

#include "platform/foundation/RunLoop.h"

#include <gtk/gtk.h>


namespace quoravel::platform::ui::gtk {

void MemoryClipboard::readText(std::function<void(std::string)> done) {
    // The text is copied now, so a setText made before the task runs does not change this read.
    RunLoop::main().post([done = std::move(done), text = text_] { done(text); });
}

void GtkClipboard::setText(const std::string& text) {
    gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), text.c_str());
}

void GtkClipboard::readText(std::function<void(std::string)> done) {
    // GDK carries only a raw pointer, so `done` moves to the heap; the unique_ptr in the callback
    // frees it.
    auto* callback = new std::function<void(std::string)>(std::move(done));
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            // A failed read gives null and arrives as an empty string.
            std::string out = text ? text : "";
            g_free(text);
            (*done)(out);
        },
        callback);
}

} // namespace quoravel::platform::ui::gtk
