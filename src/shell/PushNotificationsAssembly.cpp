#include "shell/PushNotificationsAssembly.h"

#include "client/RestClient.h"
#include "shell/PushNotifications.h"

namespace quoravel::shell {

void PushNotificationsAssembly::assemble(platform::Container& container) {
    if (configuration_->pending.registerPushNotifications) {
        configuration_->pending.registerPushNotifications(container);
        return;
    }
    container
        .registerFactory<PushNotifications>([configuration = configuration_](platform::Container& c) {
            return std::make_shared<PushNotifications>(c.required<RestClient>(), PushNotifications::Environment::current(),
                                                       configuration->usageLog);
        })
        .inObjectScope(platform::ObjectScope::Container);
}

} // namespace quoravel::shell
