#include "platform/net/LoopbackPeerUser.h"
#include "support/ProcessAsUser.h"
#include "support/RunLoopFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace quoravel::test {
namespace {

using namespace std::chrono_literals;
using platform::LoopbackPeerUser;
using Peer = LoopbackPeerUser::Peer;
using User = ProcessAsUser::User;

// How a peer reaches the listener on 127.0.0.1.
enum class Reach {
    // From 127.0.0.1.
    Plainly,
    // From another loopback address, 127.0.0.2.
    FromAnotherAddress,
    // Through an IPv6 socket, to ::ffff:127.0.0.1.
    MappedAddress,
};

const char* reachName(Reach reach) {
    switch (reach) {
    case Reach::Plainly: return "plainly";
    case Reach::FromAnotherAddress: return "from 127.0.0.2";
    case Reach::MappedAddress: return "through a mapped IPv6 address";
    }
    return "?";
}

// Made before any fork: the child only calls the system.
int connectedPeer(int port, Reach reach) {
    const int s = ::socket(reach == Reach::MappedAddress ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -1;
    int made;
    if (reach == Reach::MappedAddress) {
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        to.sin6_port = htons(static_cast<std::uint16_t>(port));
        to.sin6_addr.s6_addr[10] = 0xff;
        to.sin6_addr.s6_addr[11] = 0xff;
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        std::memcpy(&to.sin6_addr.s6_addr[12], &loopback, sizeof loopback);
        made = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        if (reach == Reach::FromAnotherAddress) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
            if (::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(s);
                return -1;
            }
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        made = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    if (made != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// What a child holding one connection to the listener tells the test.
struct HeldPeer {
    // 1 once connected, -1 when it could not connect.
    std::atomic<int> connected{0};
    std::atomic<bool> stop{false};
};

class LoopbackPeerUserTest : public RealRunLoopFixture {
protected:
    void SetUp() override {
        // Without the kernel's socket diagnostics nothing can be told here;
        // the relay then goes by its other rules.
        const int probe = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (probe < 0 && (errno == EPROTONOSUPPORT || errno == EAFNOSUPPORT))
            GTEST_SKIP() << "this kernel gives no socket diagnostics: " << std::strerror(errno);
        if (probe >= 0)
            ::close(probe);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener_, 16), 0);
        ASSERT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
        users_ = LoopbackPeerUser::open(listener_);
        ASSERT_NE(users_, nullptr) << "the kernel's socket diagnostics did not give back the listener";
    }
    ~LoopbackPeerUserTest() override {
        for (int fd : accepted_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }

    // The next connection, and the address accept gave for it.
    std::pair<int, sockaddr_in> accept() {
        sockaddr_in peer{};
        int fd = -1;
        EXPECT_TRUE(waitUntil([&] {
            socklen_t length = sizeof peer;
            fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
            return fd >= 0;
        }));
        if (fd >= 0)
            accepted_.push_back(fd);
        return {fd, peer};
    }

    int listener_ = -1;
    int port_ = 0;
    std::unique_ptr<LoopbackPeerUser> users_;
    std::vector<int> accepted_;
};

// A child process holds a connection, however it reaches the listener, and
// its user is told: another user's as such, the tests' own user's as the
// listener's, as one from the listener's own process is.
TEST_F(LoopbackPeerUserTest, aPeerOfAnotherProcess_isToldByItsUser_howeverItReachesTheListener) {
    struct Case {
        User user;
        Reach reach;
        Peer expected;
    } cases[] = {
        {User::Nobody, Reach::Plainly, Peer::OtherUser},
        {User::Nobody, Reach::FromAnotherAddress, Peer::OtherUser},
        {User::Nobody, Reach::MappedAddress, Peer::OtherUser},
        {User::Same, Reach::Plainly, Peer::SameUser},
        {User::Same, Reach::MappedAddress, Peer::SameUser},
    };
    const std::string noOtherUser = ProcessAsUser::unavailable(User::Nobody);
    for (const auto& c : cases) {
        if (c.user == User::Nobody && !noOtherUser.empty())
            continue;
        SCOPED_TRACE(std::string(c.user == User::Nobody ? "nobody's process, " : "the tests' user's process, ") +
                     reachName(c.reach));
        ProcessAsUser::Shared<HeldPeer> held;
        ProcessAsUser child(c.user, [&held, port = port_, reach = c.reach] {
            const int s = connectedPeer(port, reach);
            held->connected = s >= 0 ? 1 : -1;
            // Held until the test is done with it, two minutes at most.
            for (int i = 0; i < 1200 && !held->stop.load(); ++i) {
                const timespec tenth{0, 100'000'000};
                ::nanosleep(&tenth, nullptr);
            }
            return 0;
        });
        ASSERT_TRUE(waitUntil([&] { return held->connected.load() != 0 || child.ended(); }));
        ASSERT_EQ(held->connected.load(), 1) << "the child could not connect; its exit status " << child.exitStatus();
        const auto [fd, peer] = accept();
        ASSERT_GE(fd, 0);
        EXPECT_EQ(users_->of(peer), c.expected);
        held->stop = true;
        EXPECT_TRUE(waitUntil([&] { return child.ended(); }));
    }
    if (!noOtherUser.empty())
        GTEST_SKIP() << "another user's process was not tried: " << noOtherUser;
}

// The engine's own connections, from the listener's process.
TEST_F(LoopbackPeerUserTest, aPeerOfTheListenersOwnProcess_isOfTheSameUser) {
    for (Reach reach : {Reach::Plainly, Reach::FromAnotherAddress, Reach::MappedAddress}) {
        SCOPED_TRACE(reachName(reach));
        const int s = connectedPeer(port_, reach);
        ASSERT_GE(s, 0) << std::strerror(errno);
        const auto [fd, peer] = accept();
        EXPECT_EQ(users_->of(peer), Peer::SameUser);
        ::close(s);
    }
}

// A peer whose socket no process holds any more has no owner left: the
// kernel reports root's for what is left of it, and no one's once it is
// gone. Neither counts as anyone's.
TEST_F(LoopbackPeerUserTest, aPeerThatClosedOrReset_isOfNoKnownUser) {
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const int s = connectedPeer(port_, Reach::Plainly);
        ASSERT_GE(s, 0) << std::strerror(errno);
        const auto [fd, peer] = accept();
        ASSERT_EQ(users_->of(peer), Peer::SameUser);
        if (reset) {
            const linger abort{1, 0};
            ::setsockopt(s, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(s);
        // Once the connection has ended on the listener's side too.
        EXPECT_TRUE(waitUntil([fd = fd] {
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }));
        EXPECT_EQ(users_->of(peer), Peer::Unknown);
    }
}

// Only a socket the kernel gives back as this process's listener can be
// asked about.
TEST_F(LoopbackPeerUserTest, open_needsAListener) {
    const int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(LoopbackPeerUser::open(bound), nullptr);
    ::close(bound);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    EXPECT_EQ(LoopbackPeerUser::open(pipe[0]), nullptr);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

} // namespace
} // namespace quoravel::test
