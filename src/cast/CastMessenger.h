#pragma once

#include "playback/AudioState.h"
#include "records/StreamInfo.h"
#include "platform/services/cast/CastChannel.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace quoravel {

// Told of the play state the receiver application reports. Main thread.
class CastMessengerDelegate {
public:
    virtual ~CastMessengerDelegate() = default;
    virtual void receiverStateChanged(AudioState state) = 0;
};

// The JSON channel to our receiver application on the custom namespace:
// commands (load, resume, pause, seek), requests answered by callback id
// (position, duration) and the receiver's play-state reports.
//
// Main thread only. Owned by the cast connection, which attaches it to the
// session once the receiver application runs; messages sent while it is not
// attached are lost, as the receiver would not hear them anyway. Malformed
// input is dropped without a reply.
class CastMessenger : public platform::CastChannel {
public:
    using ReplyCallback = std::function<void(const nlohmann::json& value)>;

    // `nameSpace` is the configured custom namespace ("urn:x-cast:...").
    explicit CastMessenger(std::string nameSpace);

    void setDelegate(std::weak_ptr<CastMessengerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<CastMessengerDelegate> delegate() const { return delegate_.lock(); }

    void resume();
    void pause();
    void seek(long long seconds);
    // `url` is the setwave's key; the stream info goes in its scrambled form.
    void load(long long startSeconds, const std::string& url, const nlohmann::json::object_t& situation,
              const std::string& accessToken, const StreamInfo& streamInfo);
    // The callback runs once with the reply's "responseData", whatever its
    // type; never when no reply comes before the connection ends.
    void requestPosition(ReplyCallback callback);
    void requestDuration(ReplyCallback callback);

    // Forgets every unanswered request; the connection calls this when it
    // stops being connected, so a reply from a later receiver application
    // can't reach a callback meant for this one.
    void dropPendingRequests() { callbacks_.clear(); }
    std::size_t pendingRequestCount() const { return callbacks_.size(); }
    long long callbackCount() const { return callbackCount_; }

    void didReceiveTextMessage(const std::string& message) override;

private:
    void send(const nlohmann::json& message);
    void request(const std::string& type, ReplyCallback callback);

    std::weak_ptr<CastMessengerDelegate> delegate_;
    long long callbackCount_ = 0;
    std::map<std::string, ReplyCallback> callbacks_;
};

} // namespace quoravel
