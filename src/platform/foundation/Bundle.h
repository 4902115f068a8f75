#pragma once

#include "platform/foundation/Error.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace quoravel::platform {

// The application bundle: the files shipped in the resources directory
// (Paths::resourcesDirectory()). Every call reads the disk afresh; callers
// that need a value once keep it. Stateless, any thread, blocks on small
// reads.
class Bundle {
public:
    static std::filesystem::path resourcesDirectory();

    // The resource `name` of type `type` ("quoravel", "plist" gives
    // quoravel.plist), when such a regular file lies inside the resources
    // directory. Names that would reach outside it give nothing.
    static std::optional<std::filesystem::path> pathForResource(const std::string& name, const std::string& type);

    // The bundle's Info.plist as a dictionary: "CFBundleShortVersionString"
    // (the app version), "CFBundleVersion" (the build), "CFBundleIdentifier".
    static Result<nlohmann::json> infoDictionary();

    // The app's configuration file "quoravel.plist" as a dictionary. A bundle
    // without it, or whose top level isn't a dictionary, gives an error; the
    // caller decides whether the build is broken.
    static Result<nlohmann::json> configuration();

    // A property list resource read as a dictionary.
    static Result<nlohmann::json> dictionaryResource(const std::string& name);
};

} // namespace quoravel::platform
