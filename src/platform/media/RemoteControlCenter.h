#pragma once

#include <memory>
#include <optional>
#include <set>

namespace quoravel::platform {

// The kinds of remote-control event; the numbers are the events' own.
enum class RemoteControlEventSubtype : int {
    Play = 100,
    Pause = 101,
    Stop = 102,
    TogglePlayPause = 103,
    NextTrack = 104,
    PreviousTrack = 105,
    BeginSeekingBackward = 106,
    EndSeekingBackward = 107,
    BeginSeekingForward = 108,
    EndSeekingForward = 109
};

struct RemoteControlEvent {
    RemoteControlEventSubtype subtype;
};

// Receives remote-control events on the main thread: the application
// delegate, which hands them to the player controller.
class RemoteControlReceiver {
public:
    virtual ~RemoteControlReceiver() = default;
    virtual void remoteControlReceivedWithEvent(const std::optional<RemoteControlEvent>& event) = 0;
};

// Headset, lock-screen and media-key commands. Events reach the receiver
// (held weakly) on the main loop, and only between
// `beginReceivingRemoteControlEvents` and `endReceivingRemoteControlEvents`.
// `send` may be called from any thread (a test, later a desktop media-key
// listener); everything else is main-thread only.
class RemoteControlCenter {
public:
    static RemoteControlCenter& shared();

    void beginReceivingRemoteControlEvents() { receiving_ = true; }
    void endReceivingRemoteControlEvents() { receiving_ = false; }
    bool isReceivingRemoteControlEvents() const { return receiving_; }
    void setReceiver(std::weak_ptr<RemoteControlReceiver> receiver) { receiver_ = std::move(receiver); }
    const std::weak_ptr<RemoteControlReceiver>& receiver() const { return receiver_; }

    // Any thread. Dropped when, on arrival, events are not being received.
    void send(RemoteControlEvent event);
    // Whether a command would act now by the player's own rule (say, no
    // previous entry at the queue's start), so that a desktop offers only
    // what works. Every command is enabled until the player says otherwise.
    // Main thread.
    void setCommandEnabled(RemoteControlEventSubtype subtype, bool enabled);
    bool isCommandEnabled(RemoteControlEventSubtype subtype) const { return !disabled_.contains(subtype); }

    // Back to not receiving, no receiver and every command enabled (tests).
    void reset();

private:
    void deliver(const RemoteControlEvent& event);

    std::set<RemoteControlEventSubtype> disabled_;
    bool receiving_ = false;
    std::weak_ptr<RemoteControlReceiver> receiver_;
};

} // namespace quoravel::platform
