#pragma once

#include "client/QuoravelProperties.h"

#include <memory>

namespace quoravel {

// Makes a new snapshot of the request identification on each call.
class QuoravelPropertiesGenerator {
public:
    virtual ~QuoravelPropertiesGenerator() = default;
    virtual std::shared_ptr<QuoravelProperties> generate() = 0;
};

// Reads every value anew from the user defaults, the social login, the
// bundle and the configuration. Stateless; main thread.
class PropertiesGenerator final : public QuoravelPropertiesGenerator {
public:
    std::shared_ptr<QuoravelProperties> generate() override;
};

// The device model identifier (the kernel's machine name). Any thread.
class QVIO {
public:
    static std::string platform();
};

} // namespace quoravel
