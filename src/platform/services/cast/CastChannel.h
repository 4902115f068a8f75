#pragma once

#include "platform/foundation/Error.h"

#include <functional>
#include <string>

namespace quoravel::platform {

class CastReceiverSession;

// A channel for one custom namespace between this sender and the receiver
// application. Subclass it and override `didReceiveTextMessage`; attach it
// with CastReceiverSession::addChannel. Only text addressed to this channel's
// namespace by the running application reaches it.
//
// Main thread only. The session holds channels strongly; a channel knows its
// session weakly, so either may go first.
class CastChannel {
public:
    // `nameSpace` must pass cast_namespace::isCustomNamespace; a channel on
    // any other namespace is refused by addChannel.
    explicit CastChannel(std::string nameSpace);
    virtual ~CastChannel();
    CastChannel(const CastChannel&) = delete;
    CastChannel& operator=(const CastChannel&) = delete;

    const std::string& protocolNamespace() const { return namespace_; }
    // True while attached to a session whose application is connected.
    bool isConnected() const { return connected_; }

    // Sends one text message to the application. Refused (nothing is sent)
    // while not connected (NotConnected), when `message` is not one JSON
    // value (InvalidMessage: the channel carries the client's JSON and
    // nothing else), or when its frame would pass the protocol's 64 KiB
    // (MessageTooLarge). A refusal leaves the connection as it was.
    Result<void> sendTextMessage(const std::string& message);

    // A text message from the application on this namespace.
    virtual void didReceiveTextMessage(const std::string& message) {}
    // The application connected (or the channel was attached to one already
    // connected), and the application went away.
    virtual void didConnect() {}
    virtual void didDisconnect() {}

private:
    friend class CastReceiverSession;
    void attach(std::function<Result<void>(const std::string&)> sender);
    void setConnected(bool connected);

    std::string namespace_;
    std::function<Result<void>(const std::string&)> sender_;
    bool connected_ = false;
};

} // namespace quoravel::platform
