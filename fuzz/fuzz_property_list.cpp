// Property lists (XML or binary) and the preferences file. What parses
// writes back as XML, and that XML parses to the same value. The same bytes
// as a preferences file load without ending the process; whatever loads is
// written, and a fresh load reads back the same values.
#include "platform/foundation/Preferences.h"
#include "platform/foundation/PropertyList.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace quoravel::platform;
namespace fs = std::filesystem;

[[noreturn]] void broken(const char* what, const nlohmann::json& a, const nlohmann::json& b) {
    std::fprintf(stderr, "%s\n%s\n%s\n", what, a.dump().c_str(), b.dump().c_str());
    std::abort();
}

const fs::path& folder() {
    static const fs::path path = [] {
        std::string pattern = (fs::temp_directory_path() / "fuzz-plist-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return fs::path(pattern);
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto value = PropertyList::parse(bytes)) {
        if (auto xml = PropertyList::toXml(*value)) {
            auto again = PropertyList::parse(*xml);
            if (!again)
                broken("written XML does not parse", *value, nlohmann::json());
            if (*again != *value)
                broken("written XML reads back differently", *value, *again);
        }
    }

    fs::path file = folder() / "Preferences.plist";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder(), ec))
        fs::remove_all(entry.path(), ec);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    nlohmann::json loaded;
    {
        Preferences preferences(file);
        if (!preferences.set("fuzz.marker", 1))
            return 0; // a full disk, say: nothing written, nothing to compare
        loaded = preferences.dictionaryRepresentation();
    }
    Preferences reopened(file);
    if (reopened.dictionaryRepresentation() != loaded)
        broken("preferences did not read back what was written", loaded, reopened.dictionaryRepresentation());
    return 0;
}
