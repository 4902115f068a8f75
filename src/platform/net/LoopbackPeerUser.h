#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace quoravel::platform {

// Tells whose process holds the other end of a TCP connection accepted on
// an IPv4 loopback listener, as the kernel's socket diagnostics (the
// netlink family `ss` reads) know it: the peer's socket, which on loopback
// is on this machine, is looked up by its addresses and ports, and its
// owner compared with the listener's. Nothing on the accepted socket
// itself tells (SO_PEERCRED is for local sockets only).
//
// Its answers are the kernel's at the moment of asking, about the user
// that made the peer's socket; a process that got the socket handed over
// counts as its maker.
//
// Never waits: the kernel answers a lookup before the request's send
// returns, and an answer not there then counts as none. Used by one thread
// at a time; owns a netlink socket.
class LoopbackPeerUser final {
public:
    enum class Peer {
        // The listener's own user, whose processes could end the listener
        // anyway.
        SameUser,
        // Any other user (root too, when the listener's user is not root).
        OtherUser,
        // The kernel could not tell: the peer's socket is gone or has no
        // owner any more (its process closed it), or the answer did not fit
        // the question.
        Unknown,
    };

    // None when the kernel's socket diagnostics can't be had or don't give
    // back `listener` (a listening TCP socket of this process bound to one
    // IPv4 address) as they should. The first use of the diagnostics may
    // wait for the kernel to load them, so this is no call for a thread
    // that must answer at once.
    static std::unique_ptr<LoopbackPeerUser> open(int listener);
    ~LoopbackPeerUser();
    LoopbackPeerUser(const LoopbackPeerUser&) = delete;
    LoopbackPeerUser& operator=(const LoopbackPeerUser&) = delete;

    // The user of the connection accepted on the listener from `peer` (the
    // address accept gave).
    Peer of(const sockaddr_in& peer);

private:
    struct Answer;

    LoopbackPeerUser(int socket, const sockaddr_in& listener);
    // What the kernel says of the TCP socket whose own address is `local`
    // and whose peer's is `remote`.
    std::optional<Answer> ask(const sockaddr_in& local, const sockaddr_in& remote);

    const int socket_;
    const sockaddr_in listener_;
    std::uint32_t listenerUser_ = 0;
    std::uint32_t sequence_ = 0;
};

} // namespace quoravel::platform
