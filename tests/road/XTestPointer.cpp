// The window-host tests' real pointer, built into this program as well: the
// window road clicks through the X server the same way.
#include "platform/ui_gtk/XTestPointer.cpp"
