/*
 * Keeps a finger's current and previous place in root coordinates and converts them to a view's
 * only on request, so one touch can serve views at different levels of the tree.
 */
#include "platform/ui/input/Touch.h"

#include "platform/ui/View.h"

namespace quoravel::platform::ui {

Touch::Touch(std::uint64_t identifier, Point rootLocation, TimePoint timestamp)
    : identifier_(identifier), location_(rootLocation), previousLocation_(rootLocation), timestamp_(timestamp) {}

Point Touch::locationInView(const View* view) const {
    return view ? view->convertPointFrom(location_, nullptr) : location_;
}

Point Touch::previousLocationInView(const View* view) const {
    return view ? view->convertPointFrom(previousLocation_, nullptr) : previousLocation_;
}

void Touch::update(TouchPhase phase, Point rootLocation, TimePoint timestamp) {
    phase_ = phase;
    // The old location must be saved before it is overwritten. An update at an unchanged place
    // makes both equal.
    previousLocation_ = location_;
    location_ = rootLocation;
    timestamp_ = timestamp;
}

} // namespace quoravel::platform::ui
