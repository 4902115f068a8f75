#pragma once

#include "records/DataUpdate.h"

#include <optional>
#include <string_view>

namespace quoravel {

// A change of a setwave's favourite, repost or listen-later flag. Main thread.
class SetwaveUpdate : public DataUpdate {
public:
    // Posted by a setwave whose flag changed, with the notice as its object.
    static constexpr char notificationName[] = "com.quoravel.SetwaveUpdateNotification";

    enum class Action { Favorite, Repost, ListenLater, Null };
    static std::optional<Action> actionFromString(std::string_view text);
    static std::string_view toString(Action action);

    SetwaveUpdate(std::string key, bool active, Action action)
        : DataUpdate(std::move(key), active), action_(action) {}

    // A malformed dictionary is an error. A well-formed one whose action is
    // "null", unknown, or another kind's gives no notice: a null pointer.
    static platform::Result<std::shared_ptr<SetwaveUpdate>> fromJson(const nlohmann::json& json);
    nlohmann::json jsonObject() const override;

    Action action() const { return action_; }
    void setAction(Action action) { action_ = action; }

private:
    Action action_;
};

} // namespace quoravel
