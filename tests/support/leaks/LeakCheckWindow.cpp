// A window program of the kind the program and the test programs are: GTK's
// GL is started first (a GL context realized, as the window host's renderer
// choice does for every window), a window is shown and drawn once, and the
// program ends through exit, where the leak check runs. It carries the
// test programs' leak suppressions. Asked to (--leak), the function GTK
// calls to draw the window leaks a block on purpose. The window host's tests
// run it both ways under their own sanitizer settings (LeakCheckTest).
//
// It says which GL renderer it realized ("GL renderer: ..."), and leaves with
// status 2 when there is no display, 3 when GL does not start and 4 when no
// frame is drawn within two minutes.
#include "platform/ui/gtk/RendererChoice.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool leak = false;
bool drawn = false;
bool gaveUp = false;

// A block nothing keeps: the pointer lives only in this frame and the
// callers' registers.
__attribute__((noinline)) void leakOnPurpose() {
    auto* block = new char[64];
    std::memset(block, 1, 64);
    asm volatile("" : : "r"(block) : "memory");
}

void draw(GtkDrawingArea*, cairo_t* cr, int, int, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (leak && !drawn)
        leakOnPurpose();
    drawn = true;
    g_main_context_wakeup(nullptr);
}

// GL's renderer for a context realized on `display`; empty when GL does not start.
std::string realizeGl(GdkDisplay* display) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    std::string name;
    if (context && gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            name = text;
        gdk_gl_context_clear_current();
    }
    if (error)
        std::fprintf(stderr, "GL: %s\n", error->message);
    g_clear_error(&error);
    g_clear_object(&context);
    return name;
}

// Writes over the part of the stack that the main loop's calls (the draw
// function's among them) used, so that no copy of a pointer they held is
// left where the check at exit looks.
__attribute__((noinline)) void clearStackBelow() {
    char used[256 * 1024];
    std::memset(used, 0, sizeof used);
    asm volatile("" : : "r"(used) : "memory");
}

} // namespace

int main(int argc, char** argv) {
    leak = argc > 1 && std::strcmp(argv[1], "--leak") == 0;
    if (!gtk_init_check()) {
        std::fputs("no display\n", stderr);
        return 2;
    }
    GdkDisplay* display = gdk_display_get_default();
    const std::string gl = realizeGl(display);
    std::printf("GL renderer: %s\n", gl.c_str());
    std::fflush(stdout);
    if (gl.empty())
        return 3;
    quoravel::platform::ui::gtk::RendererChoice::applyTo(display);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, nullptr, nullptr);
    gtk_window_set_child(GTK_WINDOW(window), area);
    gtk_window_present(GTK_WINDOW(window));
    const guint guard = g_timeout_add_seconds(120, +[](gpointer) {
        gaveUp = true;
        return G_SOURCE_REMOVE;
    }, nullptr);
    while (!drawn && !gaveUp)
        g_main_context_iteration(nullptr, TRUE);
    if (!gaveUp)
        g_source_remove(guard);
    gtk_window_destroy(GTK_WINDOW(window));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    clearStackBelow();
    if (gaveUp) {
        std::fputs("no frame was drawn\n", stderr);
        return 4;
    }
    return 0;
}
