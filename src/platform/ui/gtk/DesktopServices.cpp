#include "platform/ui/gtk/DesktopServices.h"

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Url.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cctype>
#include <iostream>

namespace quoravel::platform::ui::gtk {

bool isOpenableUrl(const std::string& text) {
    auto url = Url::parse(text);
    if (!url || !url->scheme())
        return false;
    std::string scheme = *url->scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme == "mailto")
        return true;
    return (scheme == "http" || scheme == "https") && url->host() && !url->host()->empty();
}

bool RecordingSystemOpener::open(const std::string& url) {
    if (!isOpenableUrl(url))
        return false;
    opened_.push_back(url);
    return true;
}

void MemoryClipboard::readText(std::function<void(std::string)> done) {
    RunLoop::main().post([done = std::move(done), text = text_] { done(text); });
}

bool GtkSystemOpener::open(const std::string& url) {
    if (!isOpenableUrl(url)) {
        std::cerr << "[host] refused to open " << url.substr(0, 200) << '\n';
        return false;
    }
    gtk_show_uri(parent_, url.c_str(), GDK_CURRENT_TIME);
    return true;
}

void GtkClipboard::setText(const std::string& text) {
    gdk_clipboard_set_text(gdk_display_get_clipboard(gdk_display_get_default()), text.c_str());
}

void GtkClipboard::readText(std::function<void(std::string)> done) {
    auto* callback = new std::function<void(std::string)>(std::move(done));
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(gdk_display_get_default()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> done(static_cast<std::function<void(std::string)>*>(data));
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), result, nullptr);
            std::string out = text ? text : "";
            g_free(text);
            (*done)(out);
        },
        callback);
}

} // namespace quoravel::platform::ui::gtk
