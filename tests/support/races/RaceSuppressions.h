#pragma once

#include <cstddef>

namespace quoravel::test {

// How many race reports the race check has left out so far as wholly inside
// PulseAudio's client library (RaceSuppressions.cpp); always 0 outside the
// thread sanitizer's build. Any thread.
std::size_t soundLibraryRacesLeftOut();

} // namespace quoravel::test
