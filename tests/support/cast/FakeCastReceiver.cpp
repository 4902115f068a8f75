/*
 * Plays a Cast device on a loopback TLS port, so that a sender can be tested over real sockets. An
 * accept thread gives each connection a thread of its own, which alone uses that connection's SSL
 * object: it writes out the connection's outbox, reads bytes, cuts them into envelopes and passes
 * these to handle(), which records them and queues answers. Tests steer the device from other
 * threads by changing state under the receiver's mutex and by adding to the outboxes. Where both
 * locks are held, the receiver's mutex is taken before the connection's.
 */
#include "support/cast/FakeCastReceiver.h"

#include "platform/services/cast/CastFrameReader.h"

#include <nlohmann/json.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <stdexcept>

namespace quoravel::test {

using platform::CastEnvelope;
using nlohmann::json;

namespace {

constexpr const char* kConnection = "urn:x-cast:com.google.cast.tp.connection";
constexpr const char* kHeartbeat = "urn:x-cast:com.google.cast.tp.heartbeat";
constexpr const char* kReceiver = "urn:x-cast:com.google.cast.receiver";
constexpr const char* kDeviceAuth = "urn:x-cast:com.google.cast.tp.deviceauth";

// Turns a failed setup step into an exception, so a test stops at the cause rather than at a later
// connection error.
void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("fake cast receiver: ") + what);
}

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
    void operator()(X509* c) const { X509_free(c); }
};
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// i2d_X509 runs twice: given a null pointer it only returns the length, then it writes through p
// and moves p past the end, which is why p is a pointer of its own.
std::string der(X509* cert) {
    int length = i2d_X509(cert, nullptr);
    std::string out(static_cast<std::size_t>(length), '\0');
    auto* p = reinterpret_cast<unsigned char*>(out.data());
    i2d_X509(cert, &p);
    return out;
}

// Minimal protobuf writing and reading, by hand: the fake checks the
// library's generated code against the wire format rather than sharing it.
void putVarint(std::string& out, std::uint64_t value) {
    // Seven bits go out at a time, lowest first, with the top bit set on every byte but the last:
    // 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        out.push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}
// The key is the field number shifted left by three with wire type 2 in the low bits, so field 1
// starts with 0x0A and field 3 with 0x1A.
void putBytes(std::string& out, int field, const std::string& bytes) {
    putVarint(out, static_cast<std::uint64_t>(field) << 3 | 2);
    putVarint(out, bytes.size());
    out += bytes;
}
// Wire type 0 leaves the key's low three bits clear: field 4 has the key byte 0x20.
void putEnum(std::string& out, int field, std::uint64_t value) {
    putVarint(out, static_cast<std::uint64_t>(field) << 3);
    putVarint(out, value);
}
// The length-delimited field `field` of `message`, if present.
std::optional<std::string> getBytes(const std::string& message, int field) {
    std::size_t i = 0;
    // Reads one varint at i and moves i past it; false when the message ends inside the number or
    // ten bytes in a row have the continuation bit set.
    auto varint = [&](std::uint64_t& v) {
        v = 0;
        for (int shift = 0; i < message.size() && shift < 64; shift += 7) {
            auto b = static_cast<unsigned char>(message[i++]);
            v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
            if (!(b & 0x80))
                return true;
        }
        return false;
    };
    while (i < message.size()) {
        std::uint64_t key = 0, value = 0;
        if (!varint(key))
            return std::nullopt;
        // Only varints and length-delimited fields can be stepped over; any other wire type ends
        // the search with nothing.
        switch (key & 7) {
        case 0:
            if (!varint(value))
                return std::nullopt;
            break;
        case 2:
            // Comparing with the bytes left, rather than adding to i, keeps a huge length from
            // overflowing.
            if (!varint(value) || value > message.size() - i)
                return std::nullopt;
            if (static_cast<int>(key >> 3) == field)
                return message.substr(i, value);
            i += value;
            break;
        default:
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

// A key with its certificate. Held by shared pointer, so a connection keeps the identity it was
// accepted with after rotateCertificate() has replaced the receiver's.
struct FakeCastReceiver::Identity {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertFree> cert;
    std::unique_ptr<SSL_CTX, CtxFree> context; // for TLS identities

    // Signed by `issuer`, or self-signed when none.
    static std::shared_ptr<Identity> make(const char* commonName, bool rsa, bool authority, const Identity* issuer) {
        auto id = std::make_shared<Identity>();
        id->key.reset(rsa ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
        require(id->key != nullptr, "key");
        id->cert.reset(X509_new());
        X509* cert = id->cert.get();
        // X.509 versions count from zero: 2 means version 3, which extensions need.
        X509_set_version(cert, 2);
        static std::atomic<long> serial{1};
        // Certificates made within one clock tick still get different serials, thanks to the
        // counter.
        ASN1_INTEGER_set(X509_get_serialNumber(cert),
                         serial++ + (std::chrono::system_clock::now().time_since_epoch().count() & 0xffffff));
        // Valid from an hour ago, so that a slightly slow clock doesn't find it not yet valid,
        // until two days from now.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 60L * 60 * 24 * 2);
        X509_set_pubkey(cert, id->key.get());
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0);
        // A self-signed certificate is its own issuer. Its subject has to be set by now, as the
        // issuer name is copied from it.
        X509* issuerCert = issuer ? issuer->cert.get() : cert;
        X509_set_issuer_name(cert, X509_get_subject_name(issuerCert));
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, issuerCert, cert, nullptr, nullptr, 0);
        auto add = [&](int nid, const char* value) {
            X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
            require(ext != nullptr, "extension");
            X509_add_ext(cert, ext, -1);
            // X509_add_ext stores a copy, so ext is still ours to free.
            X509_EXTENSION_free(ext);
        };
        // The CA flag and keyCertSign let a certificate vouch for others; the two roots and the
        // intermediate are made with them.
        add(NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
        add(NID_key_usage, authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
        // Signing comes last because the signature covers everything set above. X509_sign returns
        // the signature's size, hence the test against zero.
        require(X509_sign(cert, issuer ? issuer->key.get() : id->key.get(), EVP_sha256()) > 0, "sign");
        return id;
    }

    // A self-signed server identity with a context ready for SSL_new. The certificate goes in
    // before the key, so that OpenSSL checks that the two belong together.
    static std::shared_ptr<const Identity> makeTls() {
        auto id = make("Fake Cast Receiver", false, false, nullptr);
        id->context.reset(SSL_CTX_new(TLS_server_method()));
        require(id->context != nullptr, "SSL_CTX_new");
        require(SSL_CTX_use_certificate(id->context.get(), id->cert.get()) == 1, "use certificate");
        require(SSL_CTX_use_PrivateKey(id->context.get(), id->key.get()) == 1, "use key");
        return id;
    }

    std::string pem() const {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert.get());
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        // Copied before BIO_free, because data points into the BIO's own buffer.
        std::string text(data, static_cast<std::size_t>(length));
        BIO_free(bio);
        return text;
    }
};

namespace {
// RSA keys are slow to make: one device PKI per test process, made when a
// test first uses device authentication.
struct DevicePki {
    // root signs intermediate, which signs leaf; foreignRoot signs foreignLeaf directly, so a
    // sender trusting only root has no path to it.
    std::shared_ptr<const FakeCastReceiver::Identity> root, intermediate, leaf, foreignRoot, foreignLeaf;
};
const DevicePki& devicePki() {
    static const DevicePki pki = [] {
        using Identity = FakeCastReceiver::Identity;
        auto root = Identity::make("Fake Cast Root", true, true, nullptr);
        auto intermediate = Identity::make("Fake Cast Intermediate", true, true, root.get());
        auto leaf = Identity::make("Fake Cast Device", true, false, intermediate.get());
        auto foreign = Identity::make("Foreign Cast Root", true, true, nullptr);
        auto foreignLeaf = Identity::make("Foreign Cast Device", true, false, foreign.get());
        return DevicePki{root, intermediate, leaf, foreign, foreignLeaf};
    }();
    return pki;
}
} // namespace

// One accepted connection. Its thread owns the descriptor and the SSL object; other threads reach
// it through the outbox, the sender and the atomics. The receiver's list holds it weakly, so it
// goes away once its thread has ended.
struct FakeCastReceiver::Connection {
    int fd = -1;
    std::unique_ptr<SSL, SslFree> ssl;
    std::shared_ptr<const Identity> identity;
    std::mutex mutex;
    std::deque<std::string> outbox; // written by the connection's own thread only
    // The sender on this connection: the source id of its last CONNECT (of
    // its first message before any), where the application's own messages
    // go. Guarded by the receiver's mutex.
    std::string sender;
    bool senderConnected = false;
    std::atomic<bool> drop{false};
    std::atomic<bool> open{true};
};

FakeCastReceiver::FakeCastReceiver(std::set<std::string> availableApplications)
    : available_(std::move(availableApplications)) {
    identity_ = Identity::makeTls();

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listenFd_ >= 0, "socket");
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the system picks a free one, which getsockname reads back;
    // several receivers can run side by side.
    require(::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind");
    require(::listen(listenFd_, 16) == 0, "listen");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, as the accept loop uses the listening socket and the identity at once.
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

// The accept thread is joined first, so that no new connection thread can appear while the others
// are joined. Idle loops notice stop_ after one poll timeout; a handshake under way can hold this
// up for longer.
FakeCastReceiver::~FakeCastReceiver() {
    stop_ = true;
    if (acceptThread_.joinable())
        acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        // Swapped out so that the joins run without the lock: a connection thread inside handle()
        // needs it to finish.
        threads.swap(threads_);
    }
    for (auto& t : threads)
        t.join();
    ::close(listenFd_);
}

platform::CastReceiver FakeCastReceiver::receiver(std::string deviceId) const {
    platform::CastReceiver r;
    r.deviceId = std::move(deviceId);
    r.friendlyName = "Fake Receiver";
    r.modelName = "Fake";
    r.host = "127.0.0.1";
    r.port = port_;
    r.capabilities = static_cast<std::uint32_t>(platform::CastCapability::AudioOut);
    return r;
}

void FakeCastReceiver::acceptLoop() {
    while (!stop_) {
        // Wakes every 20 ms to look at stop_ even when nobody connects.
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        auto connection = std::make_shared<Connection>();
        connection->fd = fd;
        // Held until the connection is listed and its thread started, so the identity, the count
        // and both lists change together.
        std::lock_guard lock(mutex_);
        connection->identity = identity_;
        ++accepted_;
        connections_.push_back(connection);
        threads_.emplace_back([this, connection] { serve(connection); });
    }
}

// Runs one connection from handshake to close. Each turn sends what is queued, then waits up to 10
// ms for input, so on an idle connection a message queued by another thread goes out after about
// that delay at most.
void FakeCastReceiver::serve(std::shared_ptr<Connection> connection) {
    // Closes the descriptor on every way out. The connection is marked closed first, so that
    // senders and openConnections() pass it over.
    struct Closer {
        Connection& c;
        ~Closer() {
            c.open = false;
            ::close(c.fd);
        }
    } closer{*connection};
    // Writing to a socket the peer has closed raises SIGPIPE, which would end the whole test
    // process; with it blocked in this thread the write just fails.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    connection->ssl.reset(SSL_new(connection->identity->context.get()));
    SSL* ssl = connection->ssl.get();
    SSL_set_fd(ssl, connection->fd);
    // Blocking handshake, bounded by a receive timeout.
    timeval timeout{5, 0};
    ::setsockopt(connection->fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    if (SSL_accept(ssl) != 1) {
        ERR_clear_error();
        return;
    }
    platform::CastFrameReader reader;
    char buffer[16384];
    while (!stop_ && !connection->drop) {
        {
            std::deque<std::string> out;
            {
                std::lock_guard lock(connection->mutex);
                // Taken out in one go, so that SSL_write runs without the lock and a thread adding
                // a message doesn't wait on the network.
                out.swap(connection->outbox);
            }
            for (auto& bytes : out) {
                if (SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
                    ERR_clear_error();
                    return;
                }
            }
        }
        // Decrypted bytes may already wait inside the SSL object, where poll() can't see them;
        // polling then could leave a message lying there.
        if (SSL_pending(ssl) == 0) {
            pollfd p{connection->fd, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
        }
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            ERR_clear_error();
            return;
        }
        std::vector<CastEnvelope> frames;
        // One reader serves the whole connection, since a frame may be spread over several reads.
        // Frames it hands over are handled even when it also reports a failure, which then ends
        // the connection.
        auto fed = reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames);
        for (auto& frame : frames)
            handle(*connection, frame);
        if (!fed) {
            std::lock_guard lock(mutex_);
            ++framingFailures_;
            return;
        }
    }
    // Cut off without a TLS close message, so the sender sees the connection break rather than end
    // in good order.
    if (connection->drop)
        ::shutdown(connection->fd, SHUT_RDWR);
}

namespace {
// Leaves the envelope for the connection's thread to send on its next turn. Takes only the
// connection's mutex, so it can be called with or without the receiver's held.
void queue(FakeCastReceiver::Connection& c, const CastEnvelope& e) {
    std::lock_guard lock(c.mutex);
    c.outbox.push_back(e.encodeFrame());
}
} // namespace

// The caller must hold mutex_, since the volume and the running application are read here. A
// status that answers no request carries requestId 0, and "applications" is left out when nothing
// runs.
std::string FakeCastReceiver::statusJson(std::optional<long long> requestId) const {
    json status = {{"volume", {{"level", volume_}, {"muted", muted_}, {"controlType", "attenuation"}}}};
    if (running_) {
        status["applications"] = json::array({{{"appId", running_->applicationId},
                                               {"displayName", "Fake Application"},
                                               {"sessionId", running_->sessionId},
                                               {"transportId", running_->transportId},
                                               {"statusText", "Ready"},
                                               {"namespaces", json::array({{{"name", "urn:x-cast:com.quoravel.test"}}})}}});
    }
    json message = {{"type", "RECEIVER_STATUS"}, {"status", status}};
    message["requestId"] = requestId.value_or(0);
    return message.dump();
}

// Records an envelope, then answers it by its namespace, or by its destination when it is meant
// for the running application. Runs on the connection's thread and holds the receiver's mutex
// except around the custom handler.
void FakeCastReceiver::handle(Connection& connection, const CastEnvelope& envelope) {
    std::unique_lock lock(mutex_);
    received_.push_back(envelope);
    // Checked after the recording, so a test can still see what was sent to a device that answers
    // nothing. A CONNECT arriving meanwhile doesn't set the sender either.
    if (frozen_)
        return;
    if (!connection.senderConnected && connection.sender.empty())
        connection.sender = envelope.sourceId;
    // Goes back to whoever sent the envelope, so senders sharing a connection each get their own
    // answers.
    auto reply = [&](const char* nameSpace, const std::string& payload, std::string source = "receiver-0") {
        queue(connection, CastEnvelope{std::move(source), envelope.sourceId, nameSpace, false, payload});
    };
    if (envelope.nameSpace == kDeviceAuth && envelope.binary) {
        if (deviceAuthentication_ == DeviceAuthentication::Off)
            return;
        // The challenge is field 1 of the message, and the nonce is field 2 of the challenge. A
        // message lacking either is still answered.
        auto challenge = getBytes(envelope.payload, 1);
        std::string nonce = challenge ? getBytes(*challenge, 2).value_or("") : "";
        const auto& pki = devicePki();
        // Any mode other than Off and Genuine signs with the foreign leaf: the signature itself
        // verifies, but its certificate doesn't lead to the root a test trusts.
        const Identity& leaf = deviceAuthentication_ == DeviceAuthentication::Genuine ? *pki.leaf : *pki.foreignLeaf;
        // Signing the nonce with the TLS certificate ties the answer to this challenge and this
        // connection. The certificate is the connection's, not identity_, which may have been
        // rotated since.
        std::string toSign = nonce + der(connection.identity->cert.get());
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        std::size_t length = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, leaf.key.get());
        // Without a buffer this gives the largest size the signature can have; the second call
        // sets the real one, to which the string is then cut.
        EVP_DigestSign(md, nullptr, &length, reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size());
        std::string signature(length, '\0');
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(toSign.data()), toSign.size());
        signature.resize(length);
        EVP_MD_CTX_free(md);
        std::string response;
        putBytes(response, 1, signature);
        putBytes(response, 2, der(leaf.cert.get()));
        // The foreign leaf is signed by its root directly, so it has no intermediate to send.
        if (deviceAuthentication_ == DeviceAuthentication::Genuine)
            putBytes(response, 3, der(pki.intermediate->cert.get()));
        putEnum(response, 4, 1);
        putBytes(response, 5, nonce);
        putEnum(response, 6, 1);
        std::string message;
        putBytes(message, 2, response);
        queue(connection, CastEnvelope{"receiver-0", envelope.sourceId, kDeviceAuth, true, message});
        return;
    }
    if (envelope.binary)
        return;
    // With exceptions off, bad JSON gives a discarded value, which is_object() turns away along
    // with arrays and plain values.
    json message = json::parse(envelope.payload, nullptr, false);
    if (!message.is_object())
        return;
    std::string type = message.value("type", "");
    std::optional<long long> requestId;
    // Without an integer here requestId stays unset: a status then says 0, while the other answers
    // leave the field out.
    if (message.contains("requestId") && message["requestId"].is_number_integer())
        requestId = message["requestId"].get<long long>();

    if (envelope.nameSpace == kHeartbeat) {
        // Pings are counted even when they go unanswered. The PONG comes from the address that was
        // pinged, be it the device or an application.
        if (type == "PING") {
            ++pings_;
            if (answersHeartbeats_)
                reply(kHeartbeat, R"({"type":"PONG"})", envelope.destinationId);
        }
        return;
    }
    if (envelope.nameSpace == kConnection) {
        // CONNECT and CLOSE are recorded; nothing to answer.
        if (type == "CONNECT") {
            // A later CONNECT from another source takes over, and the application's messages
            // follow it.
            connection.sender = envelope.sourceId;
            connection.senderConnected = true;
        }
        return;
    }
    if (envelope.nameSpace == kReceiver && envelope.destinationId == "receiver-0") {
        if (type == "GET_STATUS") {
            reply(kReceiver, statusJson(requestId));
        } else if (type == "GET_APP_AVAILABILITY") {
            json availability = json::object();
            // An appId that isn't an array gets an empty answer, and entries that aren't strings
            // are skipped.
            if (message.contains("appId") && message["appId"].is_array()) {
                for (auto& id : message["appId"]) {
                    if (id.is_string())
                        availability[id.get<std::string>()] =
                            available_.contains(id.get<std::string>()) ? "APP_AVAILABLE" : "APP_UNAVAILABLE";
                }
            }
            json answer = {{"responseType", "GET_APP_AVAILABILITY"}, {"availability", availability}};
            if (requestId)
                answer["requestId"] = *requestId;
            reply(kReceiver, answer.dump());
        } else if (type == "LAUNCH") {
            // A held launch isn't made up for later: letting go of the hold affects only launches
            // that arrive afterwards.
            if (holdsLaunches_)
                return;
            std::string appId = message.value("appId", "");
            if (!available_.contains(appId)) {
                json answer = {{"type", "LAUNCH_ERROR"}, {"reason", "NOT_FOUND"}};
                if (requestId)
                    answer["requestId"] = *requestId;
                reply(kReceiver, answer.dump());
                return;
            }
            ++sessionCounter_;
            // Replaces whatever was running. The counter gives each launch new ids: at 2 they are
            // "session-2" and "web-2", and messages for "web-1" no longer reach an application.
            running_ = RunningApplication{appId, "session-" + std::to_string(sessionCounter_),
                                          "web-" + std::to_string(sessionCounter_)};
            reply(kReceiver, statusJson(requestId));
        } else if (type == "STOP") {
            // No sessionId is compared: whatever runs is stopped, and the status goes out even
            // when nothing did.
            running_.reset();
            reply(kReceiver, statusJson(requestId));
        } else if (type == "SET_VOLUME") {
            if (message.contains("volume") && message["volume"].is_object()) {
                // Each part is taken on its own, so a request with only "muted" leaves the level
                // as it was.
                auto& v = message["volume"];
                if (v.contains("level") && v["level"].is_number())
                    volume_ = v["level"].get<float>();
                if (v.contains("muted") && v["muted"].is_boolean())
                    muted_ = v["muted"].get<bool>();
            }
            reply(kReceiver, statusJson(requestId));
        }
        return;
    }
    // The running application's custom namespaces.
    if (running_ && envelope.destinationId == running_->transportId) {
        // Copied because the lock is let go below: the handler can then call methods that take it,
        // and another thread may stop the application or replace the handler meanwhile.
        auto handler = customHandler_;
        auto transport = running_->transportId;
        lock.unlock();
        // Without a handler the payload is echoed; a handler that returns nullopt leaves the
        // message unanswered.
        std::optional<std::string> answer = handler ? handler(envelope.nameSpace, envelope.payload) : envelope.payload;
        if (answer)
            queue(connection, CastEnvelope{transport, envelope.sourceId, envelope.nameSpace, false, *answer});
    }
}

// The lock covers only the making of the status, because send() takes it again in sendRaw().
void FakeCastReceiver::broadcastStatus() {
    std::string status;
    {
        std::lock_guard lock(mutex_);
        status = statusJson(std::nullopt);
    }
    send(CastEnvelope{"receiver-0", "*", kReceiver, false, status});
}

void FakeCastReceiver::setAvailable(const std::string& applicationId, bool available) {
    std::lock_guard lock(mutex_);
    if (available)
        available_.insert(applicationId);
    else
        available_.erase(applicationId);
}

void FakeCastReceiver::setAnswersHeartbeats(bool answers) {
    std::lock_guard lock(mutex_);
    answersHeartbeats_ = answers;
}

void FakeCastReceiver::setFrozen(bool frozen) {
    std::lock_guard lock(mutex_);
    frozen_ = frozen;
}

void FakeCastReceiver::setHoldsLaunches(bool holds) {
    std::lock_guard lock(mutex_);
    holdsLaunches_ = holds;
}

// Affects connections accepted from now on. The new identity is made before locking, so message
// handling isn't held up by it.
void FakeCastReceiver::rotateCertificate() {
    auto fresh = Identity::makeTls();
    std::lock_guard lock(mutex_);
    identity_ = fresh;
}

void FakeCastReceiver::setDeviceAuthentication(DeviceAuthentication mode) {
    std::lock_guard lock(mutex_);
    deviceAuthentication_ = mode;
}

// The first use makes the whole device PKI and can take a while. A sender given this root can
// follow a Genuine answer to it through the intermediate.
std::string FakeCastReceiver::deviceAuthenticationRoot() const {
    return devicePki().root->pem();
}

void FakeCastReceiver::setCustomHandler(
    std::function<std::optional<std::string>(const std::string&, const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    // An empty function brings back the echo.
    customHandler_ = std::move(handler);
}

// Only marks the connections; their own threads cut them, so openConnections() may still count
// them for a moment. New ones are accepted as before.
void FakeCastReceiver::dropConnections() {
    std::lock_guard lock(mutex_);
    for (auto& weak : connections_) {
        if (auto c = weak.lock())
            c->drop = true;
    }
}

// Queues the bytes untouched, so a test can also send a malformed frame. A connection still in its
// handshake gets them once that is done.
void FakeCastReceiver::sendRaw(const std::string& bytes) {
    std::lock_guard lock(mutex_);
    for (auto& weak : connections_) {
        if (auto c = weak.lock(); c && c->open) {
            std::lock_guard inner(c->mutex);
            c->outbox.push_back(bytes);
        }
    }
}

void FakeCastReceiver::send(const CastEnvelope& envelope) {
    sendRaw(envelope.encodeFrame());
}

void FakeCastReceiver::sendFromApplication(const std::string& nameSpace, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (!running_)
        return;
    // Each connection's own sender, as a receiver routes it.
    for (auto& weak : connections_) {
        // A connection with no message handled so far has no sender to address, so it is passed
        // over.
        if (auto c = weak.lock(); c && c->open && !c->sender.empty()) {
            std::lock_guard inner(c->mutex);
            c->outbox.push_back(CastEnvelope{running_->transportId, c->sender, nameSpace, false, text}.encodeFrame());
        }
    }
}

// Ends the application from the device's side: senders learn of it from a status they didn't ask
// for. The inner block frees the lock that broadcastStatus() takes.
void FakeCastReceiver::stopApplication() {
    {
        std::lock_guard lock(mutex_);
        running_.reset();
    }
    broadcastStatus();
}

void FakeCastReceiver::setVolume(float level, bool muted) {
    {
        std::lock_guard lock(mutex_);
        volume_ = level;
        muted_ = muted;
    }
    broadcastStatus();
}

// A copy in the order of handling, with all connections mixed, including envelopes that got no
// answer.
std::vector<CastEnvelope> FakeCastReceiver::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<CastEnvelope> FakeCastReceiver::received(const std::string& nameSpace) const {
    std::lock_guard lock(mutex_);
    std::vector<CastEnvelope> out;
    for (auto& e : received_) {
        if (e.nameSpace == nameSpace)
            out.push_back(e);
    }
    return out;
}

// Pings that arrive while the receiver is frozen are recorded but not counted here.
std::size_t FakeCastReceiver::pingsReceived() const {
    std::lock_guard lock(mutex_);
    return pings_;
}

// Counted when the TCP connection is accepted, so one whose TLS handshake fails is included.
int FakeCastReceiver::connectionsAccepted() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

// A connection counts from the moment it is accepted, handshake included, until its thread leaves
// serve().
int FakeCastReceiver::openConnections() const {
    std::lock_guard lock(mutex_);
    int count = 0;
    for (auto& weak : connections_) {
        if (auto c = weak.lock(); c && c->open)
            ++count;
    }
    return count;
}

// Goes up by at most one per connection, since a framing failure ends it.
int FakeCastReceiver::framingFailures() const {
    std::lock_guard lock(mutex_);
    return framingFailures_;
}

std::optional<FakeCastReceiver::RunningApplication> FakeCastReceiver::runningApplication() const {
    std::lock_guard lock(mutex_);
    return running_;
}

float FakeCastReceiver::volume() const {
    std::lock_guard lock(mutex_);
    return volume_;
}

bool FakeCastReceiver::muted() const {
    std::lock_guard lock(mutex_);
    return muted_;
}

} // namespace quoravel::test
