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

// Moves the X server's pointer to a corner of the screen that `widget`'s
// window leaves free (its window is realized first if it has none yet).
// With no window manager, focus follows the pointer until a window takes
// it, and GDK counts a window under the pointer as focused: one shown
// where the pointer rests flickers between active and inactive as it
// appears. A test of those states moves the pointer off first, wherever an
// earlier test left it. False (nothing moved) when the display is not X11
// or the window covers every corner.
bool xMovePointerOff(GtkWidget* widget);

} // namespace quoravel::test
