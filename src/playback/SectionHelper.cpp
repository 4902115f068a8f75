/*
 * Sorts a setwave's sections by position when it is set, so that a lookup can scan them backwards
 * for the latest one begun.
 */
#include "playback/SectionHelper.h"

#include <algorithm>

namespace quoravel {

void SectionHelper::setSetwave(std::shared_ptr<Setwave> setwave) {
    setwave_ = std::move(setwave);
    if (!setwave_)
        return;
    auto sections = setwave_->sections();
    std::sort(sections.begin(), sections.end(),
              [](const auto& a, const auto& b) { return a->position() < b->position(); });
    setwave_->setSections(std::move(sections));
}

std::shared_ptr<Section> SectionHelper::sectionAtTime(long long seconds) const {
    if (!setwave_ || !setwave_->timestamped())
        return nullptr;
    const auto& sections = setwave_->sections();
    // With starts at 0, 180 and 400 and second 200 asked, 400 is too late and 180 matches. A
    // section without a start time matches at once.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
        auto start = (*it)->startTime();
        if (!start || *start <= seconds)
            return *it;
    }
    return nullptr;
}

} // namespace quoravel
