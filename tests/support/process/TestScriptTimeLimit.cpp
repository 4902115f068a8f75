// Linked into every test program as an object of its own (a static library
// would drop it). A page's honest turn runs many times slower under the
// sanitizers on a busy machine than on a phone, so the test programs' limit on
// a turn is one only a runaway script reaches; the tests of the limit itself
// name a shorter one for their program.
#include "platform/script/ScriptRuntime.h"

#include <chrono>

namespace {

const bool testScriptTimeLimitSet = [] {
    quoravel::platform::ScriptRuntime::setDefaultExecutionTimeLimit(std::chrono::minutes(2));
    return true;
}();

} // namespace
