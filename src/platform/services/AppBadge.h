#pragma once

#include "platform/services/ServiceLog.h"

namespace quoravel::platform {

// The number on the app's icon. A desktop shows none, so it is only kept
// and every change is appended to "AppBadge.log". Main thread only.
class AppBadge {
public:
    static AppBadge& shared();
    void setNumber(long number);
    long number() const { return number_; }
    void reset() { number_ = 0; }

private:
    AppBadge() : log_("AppBadge.log") {}
    long number_ = 0;
    ServiceLog log_;
};

} // namespace quoravel::platform
