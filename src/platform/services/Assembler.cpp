/*
 * Builds an assembler by checking the list, then running two passes over one shared container.
 */
#include "platform/services/Assembler.h"

#include <string>

namespace quoravel::platform {

Result<std::unique_ptr<Assembler>> Assembler::create(std::vector<std::shared_ptr<Assembly>> assemblies,
                                                     std::shared_ptr<Container> container) {
    // Checked before anything runs, so a failure leaves the container untouched. Positions count
    // from 0.
    for (std::size_t i = 0; i < assemblies.size(); ++i)
        if (!assemblies[i])
            return makeError(ErrorDomain, MissingAssembly, "assembly " + std::to_string(i) + " of the list is missing");
    // The default argument covers only an omitted container; this covers an explicit null.
    if (!container)
        container = std::make_shared<Container>();
    std::unique_ptr<Assembler> assembler(new Assembler(std::move(assemblies), std::move(container)));
    for (auto& assembly : assembler->assemblies_)
        assembly->assemble(*assembler->container_);
    // A separate pass, so loaded can rely on registrations from later assemblies too.
    for (auto& assembly : assembler->assemblies_)
        assembly->loaded(*assembler->container_);
    return assembler;
}

} // namespace quoravel::platform
