/*
 * Finds files in the resources directory and reads property lists from them as JSON dictionaries.
 * The Info and configuration readers pass a fixed name to the general dictionary reader, which has
 * the path lookup check the name before anything is opened. A failed lookup or read comes back as
 * an error value.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace quoravel::platform {

fs::path Bundle::resourcesDirectory() {
    return Paths::resourcesDirectory();
}

std::optional<fs::path> Bundle::pathForResource(const std::string& name, const std::string& type) {
    // A NUL would end the path early at the system call, so the file opened would differ from the
    // one checked.
    if (name.empty() || name.find('\0') != std::string::npos || type.find('\0') != std::string::npos)
        return std::nullopt;
    fs::path directory = resourcesDirectory();
    fs::path candidate = directory / (type.empty() ? name : name + "." + type);
    // Joining an absolute name replaces the directory altogether, and ".." or a link can lead out
    // of it, so the joined path is judged after resolving.
    if (!Files::isWithin(candidate, directory))
        return std::nullopt;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec))
        return std::nullopt;
    return candidate;
}

Result<nlohmann::json> Bundle::dictionaryResource(const std::string& name) {
    auto path = pathForResource(name, "plist");
    // The lookup gives no reason, so a refused name and a missing file both report ENOENT.
    if (!path)
        return makeError(Files::errorDomain, ENOENT,
                         "no resource " + name + ".plist in " + resourcesDirectory().string());
    // pathForResource has kept it inside the bundle, links resolved.
    return PropertyList::readDictionary(*path, Files::Links::Followed);
}

Result<nlohmann::json> Bundle::infoDictionary() {
    return dictionaryResource("Info");
}

Result<nlohmann::json> Bundle::configuration() {
    return dictionaryResource("quoravel");
}

} // namespace quoravel::platform
