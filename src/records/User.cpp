/*
 * Builds a shared user from JSON, writes part of it back and announces follow changes. Reading
 * collects the members first, checks the reader once, then fills the user and gives it a syncer. A
 * follow notice comes in through that syncer, which calls setFollowing, and a notice goes out only
 * if the flag really changed.
 */
#include "records/User.h"

#include "records/FieldReader.h"
#include "records/JsonKeys.h"
#include "records/ServiceKey.h"
#include "records/UserSyncer.h"
#include "records/UserUpdate.h"

#include "platform/foundation/NotificationCenter.h"

namespace quoravel {

User::User(Passkey) {}
User::~User() = default;

platform::Result<std::shared_ptr<User>> User::fromJson(const nlohmann::json& json, const RecordExtras&) {
    FieldReader in(json);
    auto url = in.requiredText(JsonKeys::url);
    auto username = in.requiredText("username");
    auto name = in.requiredText(JsonKeys::name);
    auto key = ServiceKey::decode(in.requiredText(JsonKeys::key));
    if (!key)
        in.fail(JsonKeys::key, "percent escapes do not decode");
    std::optional<Pictures> pictures = Pictures::readMember(in, key);
    auto following = in.optionalBool("following");
    auto followers = in.optionalInteger("follower_count");
    auto city = in.optionalText("city");
    auto country = in.optionalText("country");
    auto biog = in.tolerantText("biog");
    auto isCurrentUser = in.tolerantBool("is_current_user");
    if (!in.ok())
        return in.failure();

    auto user = std::make_shared<User>(Passkey{});
    user->url_ = RecordUrl::fromText(std::move(url));
    user->username_ = std::move(username);
    user->name_ = std::move(name);
    user->key_ = std::move(*key);
    user->pictures_ = std::move(*pictures);
    user->following_ = following;
    user->followers_ = followers;
    user->city_ = std::move(city);
    user->country_ = std::move(country);
    user->biog_ = std::move(biog);
    user->isCurrentUser_ = isCurrentUser;
    // Made last, because it needs the shared user and the key already in place. The syncer's
    // constructor takes a weak_ptr, so it does not keep its owner alive through that argument.
    user->userSyncer_ = std::make_unique<UserSyncer>(user);
    return user;
}

nlohmann::json User::jsonObject() const {
    nlohmann::json out = nlohmann::json::object();
    out[JsonKeys::url] = url_.text();
    out["username"] = username_;
    out[JsonKeys::name] = name_;
    out[JsonKeys::key] = ServiceKey::encodeForWriting(key_);
    out[JsonKeys::pictures] = pictures_.jsonObject();
    out["following"] = following_;
    return out;
}

void User::setKey(std::string v) {
    key_ = std::move(v);
    if (userSyncer_)
        userSyncer_->keyChanged(key_);
}

void User::setFollowing(bool following) {
    bool old = following_;
    // Stored before the post, so observers, which run synchronously, already see the new value. A
    // notice that comes back with the same value stops at the comparison and posts nothing more.
    following_ = following;
    if (following == old)
        return;
    auto update = std::make_shared<UserUpdate>(key_, following, UserUpdate::Action::Follow);
    platform::NotificationCenter::defaultCenter().post(UserUpdate::notificationName, update);
}

} // namespace quoravel
