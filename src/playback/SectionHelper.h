#pragma once

#include "records/Section.h"
#include "records/Setwave.h"

#include <memory>

namespace quoravel {

// Tells which section of a setwave's tracklist plays at a given second.
// Setting the setwave sorts the record's own section list by position, which
// every other holder of the record then sees. Main thread only; shares the
// setwave.
class SectionHelper {
public:
    SectionHelper() = default;
    const std::shared_ptr<Setwave>& setwave() const { return setwave_; }
    void setSetwave(std::shared_ptr<Setwave> setwave);
    std::shared_ptr<Section> sectionAtTime(long long seconds) const;

private:
    std::shared_ptr<Setwave> setwave_;
};

} // namespace quoravel
