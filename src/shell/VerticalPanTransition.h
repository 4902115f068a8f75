#pragma once

// The slide-up transition and its drag-to-dismiss interactor live with the
// shared views, so screens below the shell (the full player) can make their
// own; the shell keeps its names for them.
#include "views/VerticalPanTransition.h"

namespace quoravel::shell {

using views::VerticalPanInteractiveTransition;
using views::VerticalPanInteractiveTransitionDelegate;
using views::VerticalPanTransition;

} // namespace quoravel::shell
