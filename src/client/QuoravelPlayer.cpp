/*
 * Keeps one process-wide properties generator, which initialise must install before
 * propertiesGenerator is called.
 */
#include "client/QuoravelPlayer.h"

#include "platform/foundation/Error.h"

namespace quoravel {

namespace {
std::shared_ptr<QuoravelPropertiesGenerator>& slot() {
    // Built on first use, whatever the order of static initialisation.
    static std::shared_ptr<QuoravelPropertiesGenerator> generator;
    return generator;
}
} // namespace

void QuoravelPlayer::initialise(std::shared_ptr<QuoravelPropertiesGenerator> generator) {
    // Replaces any earlier generator; passing null makes isInitialised false again.
    slot() = std::move(generator);
}

bool QuoravelPlayer::isInitialised() { return slot() != nullptr; }

QuoravelPropertiesGenerator& QuoravelPlayer::propertiesGenerator() {
    if (!slot())
        platform::fatalError("Quoravel Player not Initalised");
    return *slot();
}

} // namespace quoravel
