#pragma once

#include "records/HexColor.h"
#include "records/Pictures.h"
#include "records/RecordExtras.h"
#include "records/RecordUrl.h"
#include "records/Section.h"
#include "records/SetwaveUpdate.h"
#include "records/Tag.h"
#include "records/User.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quoravel {

class SetwaveSyncer;

// One uploaded show as the service describes it. Made only by reading its
// JSON (from the service or the API cache), shared, and kept in step with
// favourite, repost and listen-later notices by the syncer it owns from the
// end of its read; the syncer saves it to `extras.setwaveStore` after each
// notice. Setting one of those three flags to a new value posts
// "com.quoravel.SetwaveUpdateNotification" synchronously. Main thread only.
class Setwave : public platform::Object {
    struct Passkey {};

public:
    explicit Setwave(Passkey);
    ~Setwave() override;
    Setwave(const Setwave&) = delete;
    Setwave& operator=(const Setwave&) = delete;

    static platform::Result<std::shared_ptr<Setwave>> fromJson(const nlohmann::json& json,
                                                               const RecordExtras& extras = {});
    // Reads back into the same setwave: a restricted tracklist goes under
    // "soundexchange_sections" beside an empty "sections".
    nlohmann::json jsonObject() const;

    const std::string& info() const { return info_; }
    void setInfo(std::string v) { info_ = std::move(v); }
    std::int64_t playCount() const { return playCount_; }
    void setPlayCount(std::int64_t v) { playCount_ = v; }
    // Percent-decoded.
    const std::string& key() const { return key_; }
    // Moves the record's syncer to the new key.
    void setKey(std::string v);
    const std::optional<platform::WallTime>& createdTime() const { return createdTime_; }
    void setCreatedTime(std::optional<platform::WallTime> v) { createdTime_ = v; }
    std::int64_t audioLength() const { return audioLength_; }
    void setAudioLength(std::int64_t v) { audioLength_ = v; }
    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    std::optional<platform::Url> url() const { return url_.url(); }
    void setUrl(std::optional<platform::Url> url) { url_ = RecordUrl::fromUrl(std::move(url)); }
    const std::vector<Tag>& tags() const { return tags_; }
    const std::vector<std::shared_ptr<Section>>& sections() const { return sections_; }
    void setSections(std::vector<std::shared_ptr<Section>> v) { sections_ = std::move(v); }
    const Pictures& pictures() const { return pictures_; }
    const std::shared_ptr<User>& user() const { return user_; }
    void setUser(std::shared_ptr<User> v) { user_ = std::move(v); }
    bool favorited() const { return favorited_; }
    void setFavorited(bool v);
    bool reposted() const { return reposted_; }
    void setReposted(bool v);
    bool isListenLater() const { return isListenLater_; }
    void setIsListenLater(bool v);
    bool soundExchangeRestrictions() const { return soundExchangeRestrictions_; }
    void setSoundExchangeRestrictions(bool v) { soundExchangeRestrictions_ = v; }
    const std::optional<HexColor>& picturePrimaryColor() const { return picturePrimaryColor_; }
    void setPicturePrimaryColor(std::optional<HexColor> v) { picturePrimaryColor_ = v; }
    const SetwaveSyncer& setwaveSyncer() const { return *setwaveSyncer_; }

    // Whether the first section (in list order) has a start time.
    bool timestamped() const;

private:
    void setFlag(bool& flag, bool value, SetwaveUpdate::Action action);

    std::string info_;
    std::int64_t playCount_ = 0;
    std::string key_;
    std::optional<platform::WallTime> createdTime_;
    std::int64_t audioLength_ = 0;
    std::string name_;
    RecordUrl url_;
    std::vector<Tag> tags_;
    std::vector<std::shared_ptr<Section>> sections_;
    Pictures pictures_;
    std::shared_ptr<User> user_;
    bool favorited_ = false;
    bool reposted_ = false;
    bool isListenLater_ = false;
    bool soundExchangeRestrictions_ = false;
    std::optional<HexColor> picturePrimaryColor_;
    std::unique_ptr<SetwaveSyncer> setwaveSyncer_;
};

} // namespace quoravel
