#include "bridge/BridgeData.h"

#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/Url.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace quoravel::bridge {

std::optional<SeekRestriction> BridgeData::seekRestriction(const nlohmann::json& data) {
    auto found = data.find("seek_restriction");
    if (found == data.end() || !found->is_string())
        return SeekRestriction::None;
    return seekRestrictionFromRaw(found->get_ref<const std::string&>());
}

bool BridgeData::isAcceptableKey(const std::string& key) {
    if (key.empty() || key[0] != '/')
        return false;
    if (key.size() > 1 && key[1] == '/')
        return false;
    return key.find('\\') == std::string::npos;
}

bool BridgeData::isAcceptableEscapedKey(const std::string& key) {
    return isAcceptableKey(platform::percentDecoded(key).value_or(key));
}

long long BridgeData::wholeSeconds(const nlohmann::json& data, const char* key) {
    auto found = data.find(key);
    if (found == data.end())
        return 0;
    if (found->is_number_unsigned()) {
        auto value = found->get<unsigned long long>();
        return value > static_cast<unsigned long long>(std::numeric_limits<long long>::max())
                   ? std::numeric_limits<long long>::max()
                   : static_cast<long long>(value);
    }
    // A position before the start is no position: it would start playback
    // at the beginning yet report a negative progress.
    if (found->is_number_integer())
        return std::max(0LL, found->get<long long>());
    return 0;
}

bool BridgeData::isOutsideWebUrl(const platform::Url& url) {
    if (!url.scheme())
        return false;
    std::string scheme = *url.scheme();
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return (scheme == "http" || scheme == "https") && url.host() && !url.host()->empty();
}

} // namespace quoravel::bridge
