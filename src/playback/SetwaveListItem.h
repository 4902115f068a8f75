#pragma once

#include "records/Pictures.h"
#include "records/SeekRestriction.h"
#include "records/Setwave.h"
#include "records/StreamInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace quoravel {

// One entry of the play queue. Entries are shared and compared by identity
// (the queue asks "is this the very entry I announced"), never by value.
// Main thread only.
class SetwaveListItem : public platform::Object {
public:
    using Situation = nlohmann::json::object_t;
    // Whether a key handed in still carries its percent escapes.
    enum class KeyForm { Escaped, Decoded };

    // An escaped `setwaveKey` is stored percent-decoded (one decoding); one
    // that cannot be decoded is stored as given.
    SetwaveListItem(std::optional<StreamInfo> streamInfo, std::string setwaveId, const std::string& setwaveKey,
                    Situation situation, SeekRestriction seekRestriction, std::optional<Pictures> pictures,
                    std::optional<std::string> setwaveName, std::optional<std::string> userName, bool promoted,
                    KeyForm keyForm = KeyForm::Escaped);

    static std::shared_ptr<SetwaveListItem> make(std::optional<StreamInfo> streamInfo, std::string setwaveId,
                                                 const std::string& setwaveKey, Situation situation = {},
                                                 SeekRestriction seekRestriction = SeekRestriction::None,
                                                 std::optional<Pictures> pictures = std::nullopt,
                                                 std::optional<std::string> setwaveName = std::nullopt,
                                                 std::optional<std::string> userName = std::nullopt,
                                                 bool promoted = false);

    // The service's queue item or next-listen suggestion, wrapped ("setwave"
    // inside) or flat; none when a required value is missing or mistyped.
    static std::shared_ptr<SetwaveListItem> initWithJson(const nlohmann::json& json);

    nlohmann::json jsonObject() const;
    // [setwaveId, situation]: one element of the queue-update body.
    nlohmann::json encodeToSyncJsonObject() const;

    std::string setwaveId;
    std::string setwaveKey;
    Situation situation;
    std::optional<std::string> setwaveName;
    std::optional<std::string> userName;
    bool promoted = false;
    long long progress = 0;

    const std::optional<StreamInfo>& streamInfo() const { return streamInfo_; }
    const std::shared_ptr<Setwave>& setwave() const { return setwave_; }
    const std::optional<platform::WallTime>& lastRequest() const { return lastRequest_; }
    const std::optional<Pictures>& pictures() const { return pictures_; }
    SeekRestriction seekRestriction() const { return seekRestriction_; }

private:
    std::optional<StreamInfo> streamInfo_;
    std::shared_ptr<Setwave> setwave_;
    std::optional<platform::WallTime> lastRequest_;
    std::optional<Pictures> pictures_;
    SeekRestriction seekRestriction_ = SeekRestriction::None;
};

} // namespace quoravel
