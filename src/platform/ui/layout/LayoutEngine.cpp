#include "platform/ui/layout/LayoutEngine.h"

namespace quoravel::platform::ui::layout {

// FIXME: replaced by the constraint engine (the auto layout work owns this file).
void LayoutEngine::updateLayout(View&) {}

} // namespace quoravel::platform::ui::layout
