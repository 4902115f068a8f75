/*
 * Passes the active flag of a follow notice to the user; a Null action changes nothing.
 */
#include "records/UserSyncer.h"

#include "records/User.h"

namespace quoravel {

UserSyncer::UserSyncer(std::weak_ptr<User> data) : DataSyncer(std::move(data)) {}

void UserSyncer::applyUpdate(const UserUpdate& notice, User& user) {
    if (notice.action() == UserUpdate::Action::Follow)
        user.setFollowing(notice.active());
}

} // namespace quoravel
