/*
 * Holds the badge number and logs every set, even an unchanged one; a failed write still leaves
 * the new number.
 */
#include "platform/services/AppBadge.h"

#include <cstdio>

namespace quoravel::platform {

AppBadge& AppBadge::shared() {
    static AppBadge instance;
    return instance;
}

void AppBadge::setNumber(long number) {
    number_ = number;
    if (auto written = log_.append({{"kind", "badge"}, {"number", number}}); !written)
        std::fprintf(stderr, "AppBadge: %s\n", written.error().text().c_str());
}

} // namespace quoravel::platform
