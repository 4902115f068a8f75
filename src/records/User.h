#pragma once

#include "records/Pictures.h"
#include "records/RecordExtras.h"
#include "records/RecordUrl.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quoravel {

class UserSyncer;

// One account of the service. Made only by reading its JSON, shared, and
// kept in step with follow notices by the syncer it owns from the end of its
// read. Setting `following` to a new value posts
// "com.quoravel.UserUpdateNotification" synchronously. Main thread only.
class User : public platform::Object {
    struct Passkey {};

public:
    explicit User(Passkey);
    ~User() override;
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    static platform::Result<std::shared_ptr<User>> fromJson(const nlohmann::json& json,
                                                            const RecordExtras& extras = {});
    // "follower_count", "city", "country", "biog" and "is_current_user" are
    // read but not written.
    nlohmann::json jsonObject() const;

    std::optional<platform::Url> url() const { return url_.url(); }
    void setUrl(std::optional<platform::Url> url) { url_ = RecordUrl::fromUrl(std::move(url)); }
    const std::string& username() const { return username_; }
    void setUsername(std::string v) { username_ = std::move(v); }
    const std::string& name() const { return name_; }
    void setName(std::string v) { name_ = std::move(v); }
    // Percent-decoded.
    const std::string& key() const { return key_; }
    // Moves the record's syncer to the new key.
    void setKey(std::string v);
    const Pictures& pictures() const { return pictures_; }
    bool following() const { return following_; }
    void setFollowing(bool following);
    std::int64_t followers() const { return followers_; }
    void setFollowers(std::int64_t v) { followers_ = v; }
    const std::optional<std::string>& city() const { return city_; }
    void setCity(std::optional<std::string> v) { city_ = std::move(v); }
    const std::optional<std::string>& country() const { return country_; }
    void setCountry(std::optional<std::string> v) { country_ = std::move(v); }
    const std::optional<std::string>& biog() const { return biog_; }
    void setBiog(std::optional<std::string> v) { biog_ = std::move(v); }
    bool isCurrentUser() const { return isCurrentUser_; }
    void setIsCurrentUser(bool v) { isCurrentUser_ = v; }
    const UserSyncer& userSyncer() const { return *userSyncer_; }

private:
    RecordUrl url_;
    std::string username_;
    std::string name_;
    std::string key_;
    Pictures pictures_;
    bool following_ = false;
    std::int64_t followers_ = 0;
    std::optional<std::string> city_;
    std::optional<std::string> country_;
    std::optional<std::string> biog_;
    bool isCurrentUser_ = false;
    std::unique_ptr<UserSyncer> userSyncer_;
};

} // namespace quoravel
