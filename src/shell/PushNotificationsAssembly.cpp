/*
 * Hands the container to the configuration's pending hook; with the hook unset, nothing is
 * registered.
 */
#include "shell/PushNotificationsAssembly.h"

namespace quoravel::shell {

void PushNotificationsAssembly::assemble(platform::Container& container) {
    if (configuration_->pending.registerPushNotifications)
        configuration_->pending.registerPushNotifications(container);
}

} // namespace quoravel::shell
