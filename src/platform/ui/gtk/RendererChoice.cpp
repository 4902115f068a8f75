#include "platform/ui/gtk/RendererChoice.h"

#include <epoxy/gl.h>
#include <gtk/gtk.h>

#include <array>
#include <cstdlib>
#include <string>

namespace quoravel::platform::ui::gtk {

namespace {

constexpr const char* decidedKey = "quoravel-renderer-decided";
// Where GSK looks for a display's renderer before GSK_RENDERER.
constexpr const char* displayRendererKey = "gsk-renderer";

// GL's renderer string for a context of `display`; empty when GL does not start.
std::string glRendererOf(GdkDisplay* display) {
    GError* error = nullptr;
    GdkGLContext* context = gdk_display_create_gl_context(display, &error);
    if (!context) {
        g_clear_error(&error);
        return {};
    }
    std::string name;
    if (gdk_gl_context_realize(context, &error)) {
        gdk_gl_context_make_current(context);
        if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER)))
            name = text;
        gdk_gl_context_clear_current();
    }
    g_clear_error(&error);
    g_object_unref(context);
    return name;
}

} // namespace

bool RendererChoice::isSoftware(std::string_view glRenderer) {
    // Mesa's rasterisers on the CPU (llvmpipe, softpipe, the old swrast and
    // its "Software Rasterizer"), the Vulkan one under Zink, and SwiftShader.
    static constexpr std::array<std::string_view, 6> software{"llvmpipe", "softpipe",   "swrast",
                                                              "software rasterizer", "lavapipe", "swiftshader"};
    std::string lower(glRenderer);
    for (char& c : lower)
        c = static_cast<char>(g_ascii_tolower(c));
    for (std::string_view name : software)
        if (lower.find(name) != std::string::npos)
            return true;
    return false;
}

RendererChoice::Renderer RendererChoice::applyTo(GdkDisplay* display) {
    if (!display)
        display = gdk_display_get_default();
    if (!display)
        return Renderer::GtkDefault;
    if (auto* decided = g_object_get_data(G_OBJECT(display), decidedKey))
        return static_cast<Renderer>(GPOINTER_TO_INT(decided) - 1);
    Renderer choice = Renderer::GtkDefault;
    const char* named = std::getenv("GSK_RENDERER");
    if ((!named || !*named) && !g_object_get_data(G_OBJECT(display), displayRendererKey)) {
        // Where GL does not start at all GTK falls back to Cairo by itself.
        const std::string gl = glRendererOf(display);
        if (!gl.empty() && isSoftware(gl)) {
            choice = Renderer::Cairo;
            g_object_set_data_full(G_OBJECT(display), displayRendererKey, g_strdup("cairo"), g_free);
        }
    }
    g_object_set_data(G_OBJECT(display), decidedKey, GINT_TO_POINTER(static_cast<int>(choice) + 1));
    return choice;
}

} // namespace quoravel::platform::ui::gtk
