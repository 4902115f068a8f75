#pragma once

#include "platform/foundation/Error.h"
#include "platform/foundation/Files.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quoravel::platform {

// Property lists (XML or binary) as JSON values, over libplist.
//
// Reading maps dict to object, array to array, string to string, integer to
// a signed 64-bit integer, real to a floating-point number, boolean to
// boolean and data to a JSON binary value. A date becomes the text of its
// XML form in UTC, "2004-11-29T21:33:09Z" (with ".500000" style fractions
// when the date has them); it is written back as that string, since nothing
// in a JSON value marks a text as a date. A keyed-archive reference becomes
// {"CF$UID": n}. This libplist keeps no sign with an integer, so an
// unsigned value above the signed range in a foreign file reads as negative.
//
// Corrupt input is an error value, never a crash: texts holding a NUL
// character and nesting deeper than `maxDepth` (cycles included) are refused
// before libplist sees them, since it aborts or overflows its stack on them.
//
// Writing produces an XML property list and refuses, before anything is
// written, a value a property list can't hold: null (anywhere inside), an
// unsigned integer above the signed 64-bit range, a text or key with a NUL
// character, or nesting deeper than `maxDepth`.
//
// Stateless; any thread. Reading and writing files block on the disk.
class PropertyList {
public:
    static constexpr const char* errorDomain = "com.quoravel.platform.PropertyList";
    // The bytes are no property list, or one nested deeper than `maxDepth`.
    static constexpr long corrupt = 1;
    // The JSON value holds something a property list can't (see above).
    static constexpr long unrepresentable = 2;
    // Input larger than the parser takes (4 GiB) or than the file limit.
    static constexpr long tooLarge = 3;

    // Levels of containers, the outermost included, that reading and
    // writing accept.
    static constexpr int maxDepth = 512;
    static constexpr std::uint64_t maxFileBytes = 64ull * 1024 * 1024;

    // XML or binary, told apart by the bytes themselves.
    static Result<nlohmann::json> parse(std::string_view bytes);
    // A file's property list, read as Files::read reads (a regular file
    // only, never waiting to open); errors of the file come in
    // Files::errorDomain.
    static Result<nlohmann::json> readFile(const std::filesystem::path& path,
                                           Files::Links links = Files::Links::NotFollowed);
    // The file's top level as a dictionary; any other top level is `corrupt`.
    static Result<nlohmann::json> readDictionary(const std::filesystem::path& path,
                                                 Files::Links links = Files::Links::NotFollowed);

    // Checks that `value` can be written, without writing it.
    static Result<void> validate(const nlohmann::json& value);
    static Result<std::string> toXml(const nlohmann::json& value);
    // Writes the XML form atomically (Files::writeAtomically): after a
    // failure or a crash the old file is still whole.
    static Result<void> writeFile(const std::filesystem::path& path, const nlohmann::json& value);
};

} // namespace quoravel::platform
