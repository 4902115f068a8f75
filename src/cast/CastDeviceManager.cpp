/*
 * Takes a receiver session from selection to a usable message channel and reports the progress as
 * a state. The order is setDevice(), connect(), then the session's callbacks: the first connection
 * launches the application, and only the connection to the application adds the channel and makes
 * the state connected. State changes go through setState(), which tells the delegate and runs the
 * deferred action. Failure callbacks meet in fail(). Each callback first checks that it comes from
 * the current session, so a replaced one has no effect.
 */
#include "cast/CastDeviceManager.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/services/cast/CastConfiguration.h"

namespace quoravel {

using platform::CastReceiverSession;

// A plain new is used because the constructor is private and out of make_shared's reach. A
// shared_ptr has to own the object for weak_from_this() in setDevice() to work.
std::shared_ptr<CastDeviceManager> CastDeviceManager::make(CastConnectionSettings settings) {
    return std::shared_ptr<CastDeviceManager>(new CastDeviceManager(std::move(settings)));
}

// messenger_ reads settings_ and not the parameter, which has been moved from by then, so
// settings_ must stay declared before it.
CastDeviceManager::CastDeviceManager(CastConnectionSettings settings)
    : settings_(std::move(settings)), messenger_(std::make_shared<CastMessenger>(settings_.customNamespace)) {}

const std::shared_ptr<CastDeviceManager>& CastDeviceManager::singleton() {
    static const std::shared_ptr<CastDeviceManager> shared = [] {
        auto configuration = platform::CastConfiguration::load();
        if (!configuration)
            platform::fatalError("casting settings: " + configuration.error().text());
        auto info = platform::Bundle::infoDictionary();
        if (!info || !info->contains("CFBundleIdentifier") || !(*info)["CFBundleIdentifier"].is_string())
            platform::fatalError("the bundle has no CFBundleIdentifier");
        CastConnectionSettings settings;
        settings.applicationId = configuration->applicationId;
        settings.customNamespace = configuration->customNamespace;
        settings.clientName = (*info)["CFBundleIdentifier"].get<std::string>();
        settings.sessionOptions.deviceAuthenticationRoot = configuration->deviceAuthenticationRoot;
        return make(std::move(settings));
    }();
    return shared;
}

void CastDeviceManager::setState(State state) {
    // connect() and receiverSessionDidConnect() both ask for connecting; the second request ends
    // here, and the delegate is told once.
    if (state == state_)
        return;
    state_ = state;
    // Replies still owed by the old application must not reach callbacks
    // once it is gone, nor pile up for the life of the process.
    if (state != State::connected)
        messenger_->dropPendingRequests();
    if (auto delegate = delegate_.lock())
        delegate->castDeviceManagerDidChangeState(*this, state);
    // state_ is read again instead of the argument, as the delegate may have changed the state
    // during its call. The device is cleared after that call, so on a failure the delegate can
    // still look it up.
    if (state_ == State::notConnected)
        connectedDevice_.reset();
    if (state_ == State::connected && runOnConnected_) {
        // Moved out before it is called, so it runs once and can itself set an action for the next
        // connection.
        auto action = std::move(runOnConnected_);
        runOnConnected_ = nullptr;
        action();
    }
}

void CastDeviceManager::setDevice(const platform::CastReceiver& device) {
    if (session_)
        session_->setDelegate({});
    session_ = CastReceiverSession::make(device, settings_.clientName, settings_.sessionOptions);
    session_->setDelegate(weak_from_this());
    connectedDevice_ = device;
}

void CastDeviceManager::connect() {
    if (!session_) {
        setState(State::notConnected);
        return;
    }
    session_->connect();
    setState(State::connecting);
}

void CastDeviceManager::disconnect() {
    runOnConnected_ = nullptr;
    if (!session_) {
        setState(State::notConnected);
        return;
    }
    session_->disconnect();
    // setState() returns early when the state is already notConnected, as after setDevice()
    // without connect(), so the device is cleared here too.
    connectedDevice_.reset();
    setState(State::notConnected);
}

float CastDeviceManager::volume() const { return session_ ? session_->deviceVolume() : 0.0f; }

void CastDeviceManager::setVolume(float level) {
    if (session_)
        session_->setDeviceVolume(level);
}

bool CastDeviceManager::isMuted() const { return session_ ? session_->deviceMuted() : true; }

void CastDeviceManager::setMuted(bool muted) {
    if (session_)
        session_->setDeviceMuted(muted);
}

void CastDeviceManager::fail() {
    runOnConnected_ = nullptr;
    setState(State::notConnected);
    // The failing session is still on the stack that called us; it goes on
    // a later turn of the loop.
    if (auto session = std::move(session_)) {
        // With session_ now empty, a second failure report from the same session no longer passes
        // isCurrent() and posts nothing.
        session->setDelegate({});
        platform::RunLoop::main().post([session = std::move(session)]() mutable { session.reset(); });
    }
    platform::NotificationCenter::defaultCenter().post(SessionDidFailNotification, this);
}

void CastDeviceManager::receiverSessionDidConnect(CastReceiverSession& session) {
    if (!isCurrent(session))
        return;
    (void)session.launchApplication(settings_.applicationId);
    setState(State::connecting);
}

void CastDeviceManager::receiverSessionDidConnectToApplication(CastReceiverSession& session,
                                                               const platform::CastApplicationMetadata& metadata,
                                                               const std::string&, bool) {
    if (!isCurrent(session))
        return;
    // Only our own receiver application gets the channel, and with it the
    // listener's access token in the load.
    if (metadata.applicationId != settings_.applicationId) {
        session.disconnect();
        fail();
        return;
    }
    (void)session.addChannel(messenger_);
    // The channel is added first because setState() runs the deferred action at once, and a
    // message sent from it needs the channel.
    setState(State::connected);
}

void CastDeviceManager::receiverSessionDidFailToConnect(CastReceiverSession& session, const platform::Error&) {
    if (isCurrent(session))
        fail();
}

void CastDeviceManager::receiverSessionDidFailToConnectToApplication(CastReceiverSession& session,
                                                                     const platform::Error&) {
    if (isCurrent(session))
        fail();
}

void CastDeviceManager::receiverSessionDidDisconnectFromApplication(CastReceiverSession& session,
                                                                    const platform::Error&) {
    if (isCurrent(session))
        fail();
}

void CastDeviceManager::receiverSessionVolumeDidChange(CastReceiverSession& session, float level, bool muted) {
    if (!isCurrent(session))
        return;
    // A copy is called, so the listener can replace or clear itself through setVolumeListener()
    // while it runs.
    if (auto listener = volumeListener_)
        listener(level, muted);
}

} // namespace quoravel
