#pragma once

#include "records/DataSyncer.h"
#include "records/UserUpdate.h"

#include <memory>

namespace quoravel {

class User;

// Applies follow notices to one user. Made by the user's reader; main thread only.
class UserSyncer final : public DataSyncer<UserUpdate, User> {
public:
    explicit UserSyncer(std::weak_ptr<User> data);

protected:
    void applyUpdate(const UserUpdate& notice, User& user) override;
};

} // namespace quoravel
