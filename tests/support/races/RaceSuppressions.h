#pragma once

#include <cstddef>

namespace quoravel::test {

// How many race reports the race check has left out so far as wholly inside
// PulseAudio's client library (RaceSuppressions.cpp); always 0 outside the
// thread sanitizer's build. Any thread.
std::size_t soundLibraryRacesLeftOut();
// How many it has left out as raced only with the sanitizer's own marking of
// a thread's stack; always 0 outside the thread sanitizer's build. Any thread.
std::size_t stackMarkingRacesLeftOut();

} // namespace quoravel::test
