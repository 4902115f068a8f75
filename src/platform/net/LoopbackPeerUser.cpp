#include "platform/net/LoopbackPeerUser.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quoravel::platform {

struct LoopbackPeerUser::Answer {
    std::uint32_t user = 0;
    // Zero for a socket no process holds any more.
    std::uint32_t inode = 0;
    std::uint8_t state = 0;
};

namespace {

// The kernel gives an IPv6 socket's addresses, those of one that reached an
// IPv4 address through a mapped one (::ffff:127.0.0.1) too.
bool isDiagnosedAddress(std::uint8_t family, const __be32* given, std::uint32_t address) {
    if (family == AF_INET)
        return given[0] == address;
    return family == AF_INET6 && given[0] == 0 && given[1] == 0 && given[2] == htonl(0xffff) && given[3] == address;
}

} // namespace

std::unique_ptr<LoopbackPeerUser> LoopbackPeerUser::open(int listener) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    struct stat listenerFile {};
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET ||
        address.sin_addr.s_addr == htonl(INADDR_ANY) || ::fstat(listener, &listenerFile) != 0)
        return nullptr;
    const int socket = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (socket < 0)
        return nullptr;
    auto users = std::unique_ptr<LoopbackPeerUser>(new LoopbackPeerUser(socket, address));
    // The listener itself, asked as any peer will be: only when it comes
    // back as this very socket are the answers known to mean what they are
    // taken for, and its owner is this process's user as the kernel counts
    // socket owners.
    sockaddr_in none{};
    none.sin_family = AF_INET;
    const auto answer = users->ask(address, none);
    if (!answer || answer->state != TCP_LISTEN || answer->inode != listenerFile.st_ino)
        return nullptr;
    users->listenerUser_ = answer->user;
    return users;
}

LoopbackPeerUser::LoopbackPeerUser(int socket, const sockaddr_in& listener) : socket_(socket), listener_(listener) {}

LoopbackPeerUser::~LoopbackPeerUser() {
    ::close(socket_);
}

LoopbackPeerUser::Peer LoopbackPeerUser::of(const sockaddr_in& peer) {
    // The peer's socket: its own address is the one accept gave, and its
    // peer is the listener.
    const auto answer = ask(peer, listener_);
    // A socket no process holds has no owner left: the kernel gives root's
    // for it.
    if (!answer || answer->inode == 0)
        return Peer::Unknown;
    return answer->user == listenerUser_ ? Peer::SameUser : Peer::OtherUser;
}

std::optional<LoopbackPeerUser::Answer> LoopbackPeerUser::ask(const sockaddr_in& local, const sockaddr_in& remote) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // One socket, looked up by its addresses, not a dump of them all.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.id.idiag_sport = local.sin_port;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_src[0] = local.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(socket_, &message, sizeof message, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&kernel),
                        sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message))
        return std::nullopt;
    // The answer, or an error, is queued by the time the send returns. A
    // late answer to an earlier question (none is known to come) is passed
    // over, a bounded number of them.
    alignas(nlmsghdr) char buffer[8192];
    for (int read = 0; read < 8;) {
        sockaddr_nl from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(socket_, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0 && errno == EINTR)
            continue;
        ++read;
        // Nothing there at once, or answers lost to a full buffer.
        if (n <= 0)
            return std::nullopt;
        if (from.nl_pid != 0)
            continue;
        int left = static_cast<int>(n);
        for (auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, left);
             header = NLMSG_NEXT(header, left)) {
            if (header->nlmsg_seq != sequence_)
                continue;
            // The socket is not there (ENOENT), or the kernel would not say.
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (found->id.idiag_sport != local.sin_port || found->id.idiag_dport != remote.sin_port ||
                !isDiagnosedAddress(found->idiag_family, found->id.idiag_src, local.sin_addr.s_addr) ||
                !isDiagnosedAddress(found->idiag_family, found->id.idiag_dst, remote.sin_addr.s_addr))
                return std::nullopt;
            return Answer{found->idiag_uid, found->idiag_inode, found->idiag_state};
        }
    }
    return std::nullopt;
}

} // namespace quoravel::platform
