#pragma once

#include "client/PropertiesGenerator.h"

#include <memory>

namespace quoravel {

// Static holder of the installed properties generator. The application
// shell installs one at launch, before any request; reading it before then
// is a broken invariant and ends the process. Main thread only.
class QuoravelPlayer {
public:
    QuoravelPlayer() = delete;

    static void initialise(std::shared_ptr<QuoravelPropertiesGenerator> generator);
    static QuoravelPropertiesGenerator& propertiesGenerator();
    static bool isInitialised();
};

} // namespace quoravel
