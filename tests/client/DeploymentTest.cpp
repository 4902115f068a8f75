/*
 * Checks how a deployment file is read, what it changes in the settings and the HTTP session, and
 * which hosts its certificate authority vouches for. DeploymentFileTest writes small files into a
 * temporary folder and looks at the loaded values or the refusal text. LoopbackAuthorityTest goes
 * on to real TLS: it loads a deployment, applies it to a session configuration, builds a session
 * from that and fetches from a running server. AddressIdentity and nonLoopbackAddress supply the
 * certificate and the address for a server outside loopback. The configuration has to be filled
 * before the session is built from it.
 */
#include "client/Deployment.h"

#include "client/Settings.h"
#include "platform/foundation/Preferences.h"
#include "platform/net/HttpError.h"
#include "platform/net/HttpSession.h"
#include "support/FifoGuard.h"
#include "support/LoopbackServer.h"
#include "support/RunLoopFixture.h"
#include "support/TempDirectory.h"
#include "support/TestCertificates.h"

#include <httplib.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <thread>

namespace quoravel {
namespace {

using nlohmann::json;
using platform::HttpErrorCode;
using platform::HttpRequest;
using platform::HttpResult;
using platform::HttpSession;
using platform::HttpSessionConfiguration;

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before a caller goes on to load it. A file already there is overwritten.
void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

// Each test gets its own folder holding an authority.pem. Its text is no real certificate: these
// tests follow the path and the bytes through loading, and make no connection with them.
class DeploymentFileTest : public ::testing::Test {
protected:
    test::TempDirectory folder;
    std::filesystem::path authority = folder.path() / "authority.pem";
    void SetUp() override { writeText(authority, "pem"); }

    // Writes to the same name on every call, so one test can load many contents in turn. The file
    // lies beside authority.pem, which lets a deployment name that file by a relative path.
    platform::Result<Deployment> load(const json& content) {
        auto file = folder.path() / "deployment.json";
        writeText(file, content.dump());
        return Deployment::load(file);
    }
};

TEST_F(DeploymentFileTest, localDeployment_movesEveryHostAndBothUrls) {
    auto deployment = load({{"service_hosts", {{"appInternal", "127.0.0.1:47120"}, {"api", "127.0.0.1:47120"},
                                               {"web", "localhost:47120"}, {"mobileWeb", "localhost:47120"}}},
                            {"web_url", "https://localhost:47120"},
                            {"api_url", "https://127.0.0.1:47120"},
                            {"loopback_certificate_authority", "authority.pem"}});
    ASSERT_TRUE(deployment) << deployment.error().description;
    // The settings start with other URLs, so the checks below show that the deployment replaces
    // values and doesn't merely fill gaps.
    json plist = {{"Web URL", "https://www.quoravel.com"}, {"API URL", "https://api.quoravel.com"}};
    deployment->applyTo(plist);
    Settings settings(plist, platform::Preferences(folder.path() / "prefs.plist"));
    // The two host names tell the indexes apart in pairs: 0 and 3 are appInternal and api, 1 and 2
    // are the two web hosts.
    EXPECT_EQ(settings.serviceHost(0), "127.0.0.1:47120");
    EXPECT_EQ(settings.serviceHost(1), "localhost:47120");
    EXPECT_EQ(settings.serviceHost(2), "localhost:47120");
    EXPECT_EQ(settings.serviceHost(3), "127.0.0.1:47120");
    EXPECT_EQ(settings.plist()["Web URL"], "https://localhost:47120");
    EXPECT_EQ(settings.plist()["API URL"], "https://127.0.0.1:47120");
    // A relative path is read beside the file.
    ASSERT_TRUE(deployment->loopbackCertificateAuthority());
    EXPECT_EQ(*deployment->loopbackCertificateAuthority(), authority);
    // Four host entries come down to two names: the ports are dropped and repeats are merged.
    EXPECT_EQ(deployment->loopbackHosts(), (std::vector<std::string>{"127.0.0.1", "localhost"}));

    HttpSessionConfiguration session;
    // The same deployment is applied a second time, now through the overload that fills a session
    // configuration.
    deployment->applyTo(session);
    EXPECT_EQ(session.loopbackCertificateAuthorities, authority);
    // Its bytes, as read with the deployment.
    EXPECT_EQ(session.loopbackCertificateAuthorityPem, std::optional<std::string>("pem"));
    // Never as an authority for every host.
    EXPECT_FALSE(session.additionalCertificateAuthorities);
}

TEST_F(DeploymentFileTest, realHosts_areNotLoopbackHosts) {
    // One host has a port and one has none, and both forms are accepted. Only two of the four
    // endpoints are named, so a partial list is accepted too.
    auto deployment = load({{"service_hosts", {{"api", "api.example.net"}, {"web", "www.example.net:8443"}}}});
    ASSERT_TRUE(deployment) << deployment.error().description;
    EXPECT_TRUE(deployment->loopbackHosts().empty());
    json plist = json::object();
    deployment->applyTo(plist);
    EXPECT_EQ(plist[Settings::serviceHostsKey]["api"], "api.example.net");
    // A URL that the deployment leaves out isn't added to the settings.
    EXPECT_FALSE(plist.contains("Web URL"));
}

TEST_F(DeploymentFileTest, malformedFile_isRefusedWithAReason) {
    // Each case breaks one rule, so a refusal can be put down to that rule: the shape of the
    // document, the endpoint names, the form of a host, the https scheme of a URL, or the
    // authority file.
    const std::vector<std::pair<const char*, json>> cases = {
        {"not an object", json::array({1, 2})},
        {"hosts not an object", {{"service_hosts", "127.0.0.1"}}},
        {"unknown endpoint", {{"service_hosts", {{"cdn", "127.0.0.1:1"}}}}},
        {"host with a path", {{"service_hosts", {{"api", "127.0.0.1:1/evil"}}}}},
        {"host with user info", {{"service_hosts", {{"api", "me@127.0.0.1"}}}}},
        {"host not text", {{"service_hosts", {{"api", 7}}}}},
        {"plain http web url", {{"web_url", "http://localhost:1"}}},
        {"url not text", {{"api_url", false}}},
        {"missing authority file", {{"loopback_certificate_authority", "nowhere.pem"}}},
        {"authority not text", {{"loopback_certificate_authority", 3}}},
    };
    // The trace adds the case's name to a failure message, as the checks are the same for all
    // cases.
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        auto deployment = load(content);
        ASSERT_FALSE(deployment);
        EXPECT_FALSE(deployment.error().description.empty());
    }
    // A blob nested 10,000 deep beside good hosts is refused before it is read.
    writeText(folder.path() / "deep.json", R"({"service_hosts": {"api": "127.0.0.1:1"}, "extra": )" +
                                               std::string(10000, '[') + std::string(10000, ']') + "}");
    auto deep = Deployment::load(folder.path() / "deep.json");
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().description.find("nested deeper"), std::string::npos) << deep.error().description;
    // The text stops after the colon, where a value has to follow.
    writeText(folder.path() / "broken.json", "{\"service_hosts\": ");
    EXPECT_FALSE(Deployment::load(folder.path() / "broken.json"));
    EXPECT_FALSE(Deployment::load(folder.path() / "absent.json"));
}

// The file the person names may be a link to their file, but only a regular
// file is read: a FIFO there held the program's start in open() for good.
TEST_F(DeploymentFileTest, fileNamed_mustBeARegularFile_reachedThroughALinkOrNot) {
    writeText(folder.path() / "real.json", json{{"service_hosts", {{"api", "127.0.0.1:47120"}}}}.dump());
    std::filesystem::create_symlink(folder.path() / "real.json", folder.path() / "link.json");
    auto linked = Deployment::load(folder.path() / "link.json");
    ASSERT_TRUE(linked) << linked.error().text();
    // The host comes from real.json, so the link was followed to its target.
    EXPECT_EQ(linked->loopbackHosts(), std::vector<std::string>{"127.0.0.1"});

    test::FifoGuard fifo(folder.path() / "fifo.json");
    std::filesystem::create_directory(folder.path() / "folder.json");
    // Neither a FIFO nor a directory is a regular file. The error has to contain the path as it
    // was given.
    for (const auto& path : {fifo.path(), folder.path() / "folder.json"}) {
        SCOPED_TRACE(path.filename().string());
        auto refused = Deployment::load(path);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().description.find(path.string()), std::string::npos) << refused.error().description;
    }
    // As the program meets it at start.
    const char* saved = std::getenv(Deployment::environmentVariable);
    // The value is copied before setenv runs, because changing the variable may invalidate the
    // pointer that getenv returned.
    std::string before = saved ? saved : "";
    ::setenv(Deployment::environmentVariable, fifo.path().c_str(), 1);
    // The result is kept and checked after the variable is put back, so later tests in this
    // process see the old environment. A variable that wasn't set is unset again, which differs
    // from setting it to an empty string.
    auto fromEnvironment = Deployment::fromEnvironment();
    if (saved)
        ::setenv(Deployment::environmentVariable, before.c_str(), 1);
    else
        ::unsetenv(Deployment::environmentVariable);
    EXPECT_FALSE(fromEnvironment);
}

// The program stops on a deployment it can't read, with this description as
// its one line: it must name the file and say why.
TEST_F(DeploymentFileTest, unreadableFile_theErrorNamesTheFileAndWhy) {
    test::FifoGuard fifo(folder.path() / "fifo.json");
    writeText(folder.path() / "damaged.json", "{\"service_hosts\": ");
    writeText(folder.path() / "list.json", "[]");
    writeText(folder.path() / "no-authority.json", json{{"loopback_certificate_authority", "gone.pem"}}.dump());
    // This FIFO stands in for the authority, while the deployment file that names it is an
    // ordinary one. Loading must therefore check the kind of both files.
    test::FifoGuard fifoAuthority(folder.path() / "fifo.pem");
    writeText(folder.path() / "fifo-authority.json", json{{"loopback_certificate_authority", "fifo.pem"}}.dump());
    // A missing authority and a FIFO authority share one reason, while for the deployment file
    // itself a missing file and one of the wrong kind are told apart. The folder's own path serves
    // as the directory case.
    const std::pair<std::filesystem::path, const char*> cases[] = {
        {folder.path() / "absent.json", "there is no such file"},
        {fifo.path(), "it is not a regular file"},
        {folder.path(), "it is not a regular file"},
        {folder.path() / "damaged.json", "it is not valid JSON"},
        {folder.path() / "list.json", "it holds no JSON object"},
        {folder.path() / "no-authority.json", "loopback_certificate_authority names no readable file"},
        {folder.path() / "fifo-authority.json", "loopback_certificate_authority names no readable file"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.filename().string());
        auto refused = Deployment::load(file);
        ASSERT_FALSE(refused);
        const auto& description = refused.error().description;
        // The file and the reason are checked apart: the description must open with this exact
        // prefix, hold the expected reason somewhere, and contain no line break.
        EXPECT_TRUE(description.starts_with("the deployment file " + file.string() + " can't be used: ")) << description;
        EXPECT_NE(description.find(reason), std::string::npos) << description;
        EXPECT_EQ(description.find('\n'), std::string::npos) << description;
    }
}

// A deployment file is one JSON object and nothing else. One followed by a
// NUL byte and garbage was taken as the object alone, and the program went
// on to the built-in hosts with the stored login; the same garbage after a
// space was refused. Each is refused now, naming the byte.
TEST_F(DeploymentFileTest, textAfterTheObject_aNulByteToo_isRefusedNamingTheByte) {
    using namespace std::string_literals;
    // The dump has no spaces or line breaks, so the length of this text is the exact number of
    // bytes the object takes.
    const std::string object = json{{"service_hosts", {{"api", "127.0.0.1:47120"}}}}.dump();
    // Bytes are counted from 1. The object is 43 bytes long, so at(1) names byte 44, the first one
    // after it.
    const auto at = [&](std::size_t extra) { return "malformed JSON at byte " + std::to_string(object.size() + extra); };
    struct Case {
        const char* name;
        std::string text;
        std::string why;
    };
    // The s suffix keeps the NUL bytes, as a plain literal would end at the first one. The byte
    // named is where reading fails, not where the extra text starts: in " this" the space is
    // at(1), the t could still begin "true", and the h at(3) can't go on from there. A line break
    // is allowed after the object, so the NUL behind it is at(2). In the last case
    // {"service_hosts": takes 17 bytes, which puts the NUL at byte 18.
    const Case cases[] = {
        {"a NUL and garbage", object + "\0this is not json"s, at(1)},
        {"garbage after a space", object + " this is not json", at(3)},
        {"a NUL alone", object + "\0"s, at(1)},
        {"a line break and a NUL", object + "\n\0"s, at(2)},
        {"a second object after a NUL", object + "\0"s + object, at(1)},
        {"a second object after a space", object + " " + object, at(2)},
        {"a NUL inside the object", "{\"service_hosts\":\0{}}"s, "malformed JSON at byte 18"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = folder.path() / "deployment.json";
        // Binary mode writes the bytes unchanged, NULs and line breaks included.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.text;
        // Makes sure the NUL and what follows it reached the disk. A file cut short at the NUL
        // would hold a good object and test something else.
        ASSERT_EQ(std::filesystem::file_size(file), c.text.size());
        auto refused = Deployment::load(file);
        // The message is evaluated only when the check fails, which is when there is a deployment
        // to read hosts from.
        ASSERT_FALSE(refused) << "read as hosts " << refused->loopbackHosts().size();
        EXPECT_EQ(refused.error().description,
                  "the deployment file " + file.string() + " can't be used: it is not valid JSON: " + c.why);
    }
    // The object alone is a deployment.
    writeText(folder.path() / "deployment.json", object);
    // Without this check, a loader that refused everything with a suitable message would pass the
    // cases above.
    EXPECT_TRUE(Deployment::load(folder.path() / "deployment.json"));
}

// A certificate authority and a server certificate for one IP address,
// made here so the server can stand on an address that is not loopback.
struct AddressIdentity {
    // Paths of PEM files that make writes into the caller's folder. They are valid for as long as
    // that folder exists.
    std::filesystem::path authority, chain, key;

    // Makes two key pairs, an authority certificate signed with its own key, and a server
    // certificate signed with the authority's key. The results are written out as PEM files and
    // the OpenSSL objects are freed before returning, so the caller owns nothing but the paths.
    static AddressIdentity make(const std::filesystem::path& folder, const std::string& address) {
        auto newKey = [] { return EVP_EC_gen("P-256"); };
        EVP_PKEY* caKey = newKey();
        EVP_PKEY* serverKey = newKey();
        // Returns a certificate without issuer, extensions or signature. The caller adds the first
        // two and signs last, because the signature covers them. The caller also frees the
        // certificate.
        auto certificate = [](EVP_PKEY* key, const char* name, long serial) {
            X509* cert = X509_new();
            // X.509 versions are numbered from 0, so 2 means version 3, the one that allows
            // extensions.
            X509_set_version(cert, 2);
            ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
            // Valid from an hour ago until an hour from now, so it covers the test run and a clock
            // that is slightly off.
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
            X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
            X509_set_pubkey(cert, key);
            X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
            return cert;
        };
        // Builds one extension from OpenSSL's text form and adds it. The issuer argument is the
        // certificate that will sign, so the authority passes itself.
        auto extend = [](X509* cert, X509* issuer, int nid, const std::string& value) {
            X509V3_CTX context;
            X509V3_set_ctx_nodb(&context);
            X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
            X509_add_ext(cert, extension, -1);
            // X509_add_ext stores a copy, so the extension made here has to be freed here.
            X509_EXTENSION_free(extension);
        };
        X509* ca = certificate(caKey, "Address Test Authority", 1);
        // Subject and issuer are the same name, as this certificate is its own root.
        X509_set_issuer_name(ca, X509_get_subject_name(ca));
        // A verifier accepts a certificate as an issuer when it is marked as an authority, and the
        // key usage below permits it to sign certificates.
        extend(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
        extend(ca, ca, NID_key_usage, "critical,keyCertSign");
        X509_sign(ca, caKey, EVP_sha256());
        X509* server = certificate(serverKey, address.c_str(), 2);
        // The issuer has to equal the authority's subject name, which is how a verifier finds the
        // next certificate in the chain.
        X509_set_issuer_name(server, X509_get_subject_name(ca));
        // For a URL with an IP address, the client compares this IP entry with the address. The
        // common name alone would not do.
        extend(server, ca, NID_subject_alt_name, "IP:" + address);
        extend(server, ca, NID_ext_key_usage, "serverAuth");
        // Signed with the authority's key and not the server's own, which is what ties this
        // certificate to the authority.
        X509_sign(server, caKey, EVP_sha256());

        AddressIdentity identity{folder / "address-ca.pem", folder / "address-chain.pem", folder / "address-key.pem"};
        FILE* f = std::fopen(identity.authority.c_str(), "w");
        PEM_write_X509(f, ca);
        std::fclose(f);
        f = std::fopen(identity.chain.c_str(), "w");
        // The server's own certificate has to come first in a chain file, followed by its issuer.
        PEM_write_X509(f, server);
        PEM_write_X509(f, ca);
        std::fclose(f);
        f = std::fopen(identity.key.c_str(), "w");
        // Without a cipher the key is written unencrypted, so the server can load it without a
        // passphrase.
        PEM_write_PrivateKey(f, serverKey, nullptr, nullptr, 0, nullptr, nullptr);
        std::fclose(f);
        X509_free(ca);
        X509_free(server);
        // The certificates hold their own references to the keys, so these calls give up just the
        // ones made by newKey.
        EVP_PKEY_free(caKey);
        EVP_PKEY_free(serverKey);
        return identity;
    }
};

// Returns the first IPv4 address of this machine outside the 127 block. The result is empty if the
// interfaces can't be listed or none has such an address, and the caller then skips its test.
std::optional<std::string> nonLoopbackAddress() {
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0)
        return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* a = all; a && !found; a = a->ifa_next) {
        // An interface may have no address at all, so the pointer is checked before its family is
        // read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET)
            continue;
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127)
            continue;
        char text[INET_ADDRSTRLEN];
        // If the conversion fails, found stays empty and the loop goes on to the next interface.
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text))
            found = text;
    }
    // The text was copied into found, so the list can go before the return.
    freeifaddrs(all);
    return found;
}

class LoopbackAuthorityTest : public test::RealRunLoopFixture {
protected:
    test::TempDirectory folder;

    // Turns the callback style of send into a plain return value by running the loop until the
    // reply is in. If the wait ends without one, the caller gets a default HttpResult.
    HttpResult fetch(HttpSession& session, const std::string& url) {
        std::optional<HttpResult> result;
        session.send(HttpRequest(url), [&](HttpResult r) { result = std::move(r); });
        waitUntil([&] { return result.has_value(); });
        return result ? std::move(*result) : HttpResult{};
    }

    // Names the authority by its full path, so it may lie outside this folder, as the shared test
    // certificates may.
    std::filesystem::path writeDeployment(const std::filesystem::path& authority) {
        auto file = folder.path() / "deployment.json";
        writeText(file, json({{"loopback_certificate_authority", authority.string()}}).dump());
        return file;
    }
};

TEST_F(LoopbackAuthorityTest, loopbackServer_isTrustedOnlyThroughTheSetting) {
    const auto& certificates = test::TestCertificates::shared();
    test::LoopbackServer server(certificates.localhostIdentity());
    server.route("GET", "/me/", test::LoopbackRoute{.body = "{}", .contentType = "application/json"});

    // A session with the default configuration knows nothing of the test authority, so this
    // refusal shows that the trust below comes from the deployment.
    HttpSession plain;
    auto refused = fetch(plain, server.url("/me/"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, static_cast<long>(HttpErrorCode::ServerCertificateUntrusted));

    auto deployment = Deployment::load(writeDeployment(certificates.authorityCertificate()));
    ASSERT_TRUE(deployment) << deployment.error().description;
    HttpSessionConfiguration configuration;
    deployment->applyTo(configuration);
    HttpSession trusting(configuration);
    // Fetches through the server's own URL and through the name localhost on the same port.
    for (const auto& url : {server.url("/me/"), "https://localhost:" + std::to_string(server.port()) + "/me/"}) {
        SCOPED_TRACE(url);
        auto result = fetch(trusting, url);
        ASSERT_FALSE(result.error) << result.error->text();
        EXPECT_EQ(result.response->statusCode(), 200);
    }
}

// The authority was checked as the deployment was read, then opened again
// by curl at every transfer: a FIFO put in its place meanwhile held the
// transfers (and anything waiting on them) for good.
TEST_F(LoopbackAuthorityTest, authorityBytes_readOnceWithTheDeployment_aFifoSwappedInLaterIsNeverOpened) {
    const auto& certificates = test::TestCertificates::shared();
    test::LoopbackServer server(certificates.localhostIdentity());
    server.route("GET", "/me/", test::LoopbackRoute{.body = "{}", .contentType = "application/json"});
    // A copy is used because the test deletes the file, and the shared certificate must stay for
    // other tests.
    const auto copy = folder.path() / "authority.pem";
    std::filesystem::copy_file(certificates.authorityCertificate(), copy);

    auto deployment = Deployment::load(writeDeployment(copy));
    ASSERT_TRUE(deployment) << deployment.error().description;
    // The swap happens after the load and before the configuration is filled, so any later step
    // that opened the path would meet the FIFO.
    std::filesystem::remove(copy);
    test::FifoGuard swapped(copy);
    HttpSessionConfiguration configuration;
    deployment->applyTo(configuration);
    HttpSession trusting(configuration);
    auto result = fetch(trusting, server.url("/me/"));
    ASSERT_FALSE(result.error) << result.error->text();
    EXPECT_EQ(result.response->statusCode(), 200);
    EXPECT_FALSE(swapped.fired());

    // A session given the file alone reads it as it is made, as a regular
    // file only: the FIFO is refused at once, and the loopback host is
    // vouched for by nothing.
    HttpSessionConfiguration fromFile;
    // Only the path is set here. The bytes that applyTo would have supplied are missing, so the
    // session has to turn to the file.
    fromFile.loopbackCertificateAuthorities = copy;
    HttpSession refusing(fromFile);
    auto refused = fetch(refusing, server.url("/me/"));
    ASSERT_TRUE(refused.error);
    EXPECT_FALSE(swapped.fired());
}

TEST_F(LoopbackAuthorityTest, nonLoopbackHost_isNotVouchedForByTheLoopbackAuthority) {
    auto address = nonLoopbackAddress();
    if (!address)
        GTEST_SKIP() << "this machine has no address besides loopback";
    auto identity = AddressIdentity::make(folder.path(), *address);
    httplib::SSLServer server(identity.chain.c_str(), identity.key.c_str());
    ASSERT_TRUE(server.is_valid());
    server.Get("/me/", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    // Binding comes before the thread starts, so the port is known when the URL is built.
    int port = server.bind_to_any_port(*address);
    ASSERT_GT(port, 0);
    std::thread serving([&] { server.listen_after_bind(); });
    std::string url = "https://" + *address + ":" + std::to_string(port) + "/me/";

    // The same authority as an everywhere-authority proves the certificate
    // itself is sound...
    HttpSessionConfiguration everywhereConfiguration;
    everywhereConfiguration.additionalCertificateAuthorities = identity.authority;
    HttpSession everywhere(everywhereConfiguration);
    auto trusted = fetch(everywhere, url);
    // Without this success, the refusal further down could just as well come from a faulty
    // certificate or an unreachable server.
    EXPECT_FALSE(trusted.error) << trusted.error->text();

    // ...and as the loopback authority it does not reach this host.
    auto deployment = Deployment::load(writeDeployment(identity.authority));
    ASSERT_TRUE(deployment);
    HttpSessionConfiguration configuration;
    deployment->applyTo(configuration);
    HttpSession loopbackOnly(configuration);
    auto refused = fetch(loopbackOnly, url);
    ASSERT_TRUE(refused.error);
    // The code matters: a refused connection or a timeout would also be an error, but would say
    // nothing about trust.
    EXPECT_EQ(refused.error->code, static_cast<long>(HttpErrorCode::ServerCertificateUntrusted)) << refused.error->text();

    // The thread is inside listen_after_bind until the server is stopped, so joining first would
    // wait for good.
    server.stop();
    serving.join();
}

} // namespace
} // namespace quoravel
