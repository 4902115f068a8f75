// The anchor of bench_idle: a bare GTK 4 window (a drawing area that paints
// white) in a program of its own, linked with GTK alone, so that what the
// program costs at rest and to its first frame is set against what a plain
// GTK program costs, not against one that loads the program's libraries.
//
// It takes the renderer the program's windows take (RendererChoice, built
// into it from the program's source), so both draw alike. With
// QUORAVEL_FIRST_FRAME_EXIT set it says "first frame" on its standard output
// once its first frame is drawn, and leaves.
#include "platform/ui/gtk/RendererChoice.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool done = false;
bool exitOnFirstFrame = false;

void draw(GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (exitOnFirstFrame && !done) {
        std::fputs("first frame\n", stdout);
        std::fflush(stdout);
        done = true;
        g_main_context_wakeup(nullptr);
    }
}

} // namespace

int main() {
    if (!gtk_init_check())
        return 1;
    quoravel::platform::ui::gtk::RendererChoice::applyTo(gdk_display_get_default());
    exitOnFirstFrame = std::getenv("QUORAVEL_FIRST_FRAME_EXIT") != nullptr;
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Bare window");
    gtk_window_set_default_size(GTK_WINDOW(window), 375, 667);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, nullptr, nullptr);
    gtk_window_set_child(GTK_WINDOW(window), area);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { done = true; }), nullptr);
    gtk_window_present(GTK_WINDOW(window));
    while (!done)
        g_main_context_iteration(nullptr, TRUE);
    return 0;
}
