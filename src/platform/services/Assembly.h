#pragma once

#include "platform/services/Container.h"

namespace quoravel::platform {

// One group of registrations. The assembler calls `assemble` on every
// assembly in its list order, then `loaded` on each in the same order, once
// all have registered. Main thread.
class Assembly {
public:
    virtual ~Assembly() = default;
    virtual void assemble(Container& container) = 0;
    virtual void loaded(Container&) {}
};

} // namespace quoravel::platform
