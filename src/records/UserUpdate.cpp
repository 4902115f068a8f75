/*
 * Reads and writes follow notices as JSON, matching action names to enum values by their position
 * in one table.
 */
#include "records/UserUpdate.h"

#include "records/FieldReader.h"

namespace quoravel {

namespace {
// The order must match the enumerators of Action: Follow is 0 and Null is 1.
constexpr std::string_view userUpdateNames[] = {"follow", "null"};
}

std::optional<UserUpdate::Action> UserUpdate::actionFromString(std::string_view text) {
    for (int i = 0; i < 2; ++i)
        if (userUpdateNames[i] == text)
            return static_cast<Action>(i);
    return std::nullopt;
}

std::string_view UserUpdate::toString(Action action) { return userUpdateNames[static_cast<int>(action)]; }

platform::Result<std::shared_ptr<UserUpdate>> UserUpdate::fromJson(const nlohmann::json& json) {
    FieldReader in(json);
    // An unknown name becomes Null and so ends as a null pointer below, not as an error;
    // "favorite" takes that path.
    auto action = actionFromString(in.requiredText("action")).value_or(Action::Null);
    auto key = in.requiredText("url");
    auto active = in.requiredBool("active");
    if (!in.ok())
        return in.failure();
    if (action == Action::Null)
        return std::shared_ptr<UserUpdate>();
    return std::make_shared<UserUpdate>(std::move(key), active, action);
}

nlohmann::json UserUpdate::jsonObject() const {
    return {{"url", key_}, {"action", std::string(toString(action_))}, {"active", active_}};
}

} // namespace quoravel
