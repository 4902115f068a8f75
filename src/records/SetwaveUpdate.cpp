/*
 * Converts flag-change notices to and from JSON, using one table for both directions between
 * action names and enum values.
 */
#include "records/SetwaveUpdate.h"

#include "records/FieldReader.h"

namespace quoravel {

namespace {
// Indexed by the numeric value of Action, so the order must follow the enumerators: ListenLater is
// 2 and gives "listen-later".
constexpr std::string_view setwaveUpdateNames[] = {"favorite", "repost", "listen-later", "null"};
}

std::optional<SetwaveUpdate::Action> SetwaveUpdate::actionFromString(std::string_view text) {
    for (int i = 0; i < 4; ++i)
        if (setwaveUpdateNames[i] == text)
            return static_cast<Action>(i);
    return std::nullopt;
}

std::string_view SetwaveUpdate::toString(Action action) { return setwaveUpdateNames[static_cast<int>(action)]; }

platform::Result<std::shared_ptr<SetwaveUpdate>> SetwaveUpdate::fromJson(const nlohmann::json& json) {
    FieldReader in(json);
    auto action = actionFromString(in.requiredText("action")).value_or(Action::Null);
    auto key = in.requiredText("url");
    auto active = in.requiredBool("active");
    if (!in.ok())
        return in.failure();
    // Comes after the in.ok() check, so a bad "url" or "active" is still an error when the action
    // is unknown.
    if (action == Action::Null)
        return std::shared_ptr<SetwaveUpdate>();
    return std::make_shared<SetwaveUpdate>(std::move(key), active, action);
}

nlohmann::json SetwaveUpdate::jsonObject() const {
    return {{"url", key_}, {"action", std::string(toString(action_))}, {"active", active_}};
}

} // namespace quoravel
