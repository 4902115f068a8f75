#pragma once

#include "platform/foundation/Error.h"
#include "platform/services/Assembly.h"
#include "platform/services/Container.h"

#include <memory>
#include <vector>

namespace quoravel::platform {

// Fills one container from an ordered list of assemblies and hands out the
// container for resolving. Main thread.
class Assembler {
public:
    static constexpr const char* ErrorDomain = "com.quoravel.platform.Assembler";
    enum ErrorCode : long { MissingAssembly = 1 };

    // Lets each assembly register, in list order, then tells each, in the
    // same order, that all have registered. Fails, without running any
    // assembly, when the list holds an empty entry.
    static Result<std::unique_ptr<Assembler>> create(std::vector<std::shared_ptr<Assembly>> assemblies,
                                                     std::shared_ptr<Container> container = std::make_shared<Container>());

    Container& resolver() { return *container_; }
    const std::shared_ptr<Container>& container() const { return container_; }

private:
    Assembler(std::vector<std::shared_ptr<Assembly>> assemblies, std::shared_ptr<Container> container)
        : assemblies_(std::move(assemblies)), container_(std::move(container)) {}

    std::vector<std::shared_ptr<Assembly>> assemblies_;
    std::shared_ptr<Container> container_;
};

} // namespace quoravel::platform
