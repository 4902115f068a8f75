#pragma once

#include "records/SeekRestriction.h"
#include "records/StreamInfo.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quoravel {

// One entry of the menu of one setwave, made from a name of a page's
// "menu_items" and the play information of that setwave. Value type, main thread.
class SetwaveMenuItem {
public:
    struct AddToQueue {
        std::string setwaveId;
        // None when the page gave none: the entry still joins the queue, and
        // the player stops on it as on any entry without a stream.
        std::optional<StreamInfo> streamInfo;
        // The listening context the page gave, carried unchanged to the
        // queue; null when the page gave none.
        nlohmann::json situation;
        SeekRestriction seekRestriction = SeekRestriction::None;
    };
    struct Share {};
    struct ListenLater {};
    struct Unknown {};

    struct PlayInfo {
        std::string setwaveId;
        std::optional<StreamInfo> streamInfo;
        std::optional<nlohmann::json> situation;
        SeekRestriction seekRestriction = SeekRestriction::None;
    };

    SetwaveMenuItem() = default;
    SetwaveMenuItem(AddToQueue item) : value_(std::move(item)) {}
    SetwaveMenuItem(Share item) : value_(item) {}
    SetwaveMenuItem(ListenLater item) : value_(item) {}
    SetwaveMenuItem(Unknown item) : value_(item) {}

    // Names compare exactly. "add_to_queue" is made with whatever play
    // information the page gave, stream info and situation included or not.
    static SetwaveMenuItem fromName(std::string_view name, const PlayInfo& playInfo);

    const AddToQueue* addToQueue() const { return std::get_if<AddToQueue>(&value_); }
    bool isShare() const { return std::holds_alternative<Share>(value_); }
    bool isListenLater() const { return std::holds_alternative<ListenLater>(value_); }
    bool isUnknown() const { return std::holds_alternative<Unknown>(value_); }

    // Add-to-queue items compare setwave id and stream info only.
    friend bool operator==(const SetwaveMenuItem& a, const SetwaveMenuItem& b);

private:
    std::variant<Unknown, AddToQueue, Share, ListenLater> value_;
};

} // namespace quoravel
