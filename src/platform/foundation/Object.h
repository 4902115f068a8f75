#pragma once

namespace quoravel::platform {

// Common base of everything that travels as a notification's object, so an
// observer can ask for the concrete type it expects (dynamic_cast) and
// observers can filter by identity.
class Object {
public:
    virtual ~Object() = default;
};

} // namespace quoravel::platform
