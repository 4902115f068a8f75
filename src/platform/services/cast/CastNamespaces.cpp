#include "platform/services/cast/CastNamespaces.h"

namespace quoravel::platform::cast_namespace {

bool isCustomNamespace(std::string_view nameSpace) {
    if (nameSpace.size() > 128 || !nameSpace.starts_with(customPrefix) || nameSpace.size() == customPrefix.size() ||
        nameSpace.starts_with(reservedPrefix))
        return false;
    for (char c : nameSpace) {
        if (c <= 0x20 || c >= 0x7F)
            return false;
    }
    return true;
}

} // namespace quoravel::platform::cast_namespace
