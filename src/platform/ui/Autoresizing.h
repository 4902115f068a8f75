#pragma once

#include "platform/ui/Geometry.h"

namespace quoravel::platform::ui {

class View;

// Moves `view` as its autoresizing mask asks for its superview's change of
// size from `oldSize` to `newSize`. Views do it for their subviews when they
// resize; a view that was out of the tree while its superview resized needs
// it once it is back.
void autoresize(View& view, Size oldSize, Size newSize);

} // namespace quoravel::platform::ui
