#pragma once

typedef struct _GtkWidget GtkWidget;

namespace quoravel::test {

// Real pointer input for the window-host tests: moves the X server's
// pointer over (x, y) of `widget` and presses and releases the primary
// button through the XTEST extension, so the event comes to GTK as a
// person's click would. False (nothing sent) when the display is not X11
// or the XTEST library is missing, or another window covers the spot.
bool xtestClick(GtkWidget* widget, double x, double y);

// A key of the X keyboard (a keysym's name: "Escape", "Return") pressed
// and released through XTEST, after `widget`'s window is given the
// keyboard focus. False (nothing sent) as for a click.
bool xtestKey(GtkWidget* widget, const char* keysym);

} // namespace quoravel::test
