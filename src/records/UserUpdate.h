#pragma once

#include "records/DataUpdate.h"

#include <optional>
#include <string_view>

namespace quoravel {

// A change of whether the listener follows a user. Main thread.
class UserUpdate : public DataUpdate {
public:
    // Posted by a user whose follow flag changed, with the notice as its object.
    static constexpr char notificationName[] = "com.quoravel.UserUpdateNotification";

    enum class Action { Follow, Null };
    static std::optional<Action> actionFromString(std::string_view text);
    static std::string_view toString(Action action);

    UserUpdate(std::string key, bool active, Action action)
        : DataUpdate(std::move(key), active), action_(action) {}

    // A malformed dictionary is an error. A well-formed one whose action is
    // "null", unknown, or another kind's gives no notice: a null pointer.
    static platform::Result<std::shared_ptr<UserUpdate>> fromJson(const nlohmann::json& json);
    nlohmann::json jsonObject() const override;

    Action action() const { return action_; }
    void setAction(Action action) { action_ = action; }

private:
    Action action_;
};

} // namespace quoravel
