#pragma once

#include <string_view>

typedef struct _GdkDisplay GdkDisplay;

namespace quoravel::platform::ui::gtk {

// Which of GTK's renderers draws the program's windows. GTK takes its GL
// renderer wherever GL starts. Where that GL is a software rasteriser (a
// virtual X server, a machine without a GPU driver), the GL renderer draws
// and presents the whole window on the CPU for every frame, however little
// changed, while GTK's Cairo renderer draws only the changed part. So there
// the program's windows take the Cairo renderer; a renderer the person
// named in GSK_RENDERER stays theirs, and with a GPU GTK chooses as ever.
//
// Main thread, after GTK is initialised and before the display's first
// window is realized (a realized window keeps the renderer it got).
class RendererChoice {
public:
    enum class Renderer { GtkDefault, Cairo };

    // Decides for `display` once and returns what it decided; later calls
    // return the first decision. The choice is named on the display (the
    // way GTK's inspector names its own), not in the environment, which
    // the program's other threads may be reading.
    static Renderer applyTo(GdkDisplay* display);
    // Whether `glRenderer` (GL's GL_RENDERER string) names a rasteriser that
    // runs on the CPU.
    static bool isSoftware(std::string_view glRenderer);
};

} // namespace quoravel::platform::ui::gtk
