/*
 * Reads the addresses and certificates of a service deployment from a JSON file and lays them over
 * the client's configuration. load reads and parses the file, then fromJson checks the members it
 * knows and ignores other top-level ones; one bad member fails the whole deployment.
 * fromEnvironment takes the file name from the environment, unless settleForThisRun has kept an
 * earlier reading in the state behind settledMutex. The two applyTo overloads write only what the
 * file gave.
 */
#include "client/Deployment.h"

#include "client/Settings.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Url.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quoravel {

using nlohmann::json;

namespace {

constexpr const char* domain = "com.quoravel.Deployment";
// fromJson refuses a service_hosts key outside this list, so a misspelled one fails the load
// instead of being passed over. A new key has to be added here.
constexpr const char* hostKeys[] = {"appInternal", "mobileWeb", "web", "api"};
// Some hosts and paths; far more is no deployment file.
constexpr std::uint64_t maxFileBytes = 1024 * 1024;
// A few certificates in PEM.
constexpr std::uint64_t maxCertificateBytes = 1024 * 1024;

platform::Error invalid(const std::string& what) { return platform::Error(domain, 1, "deployment: " + what); }

// "host" or "host:port", nothing more: a host table entry must not smuggle
// a path, user info or another scheme into the URLs made from it.
bool plainAuthority(const std::string& text) {
    if (text.empty() || text.size() > 255)
        return false;
    auto url = platform::Url::parse("https://" + text + "/");
    return url && url->host() && !url->host()->empty() && !url->user() && !url->password() &&
           text.find_first_of("/?#@\\ ") == std::string::npos;
}

// Compares the written name and looks nothing up, so another name that resolves to a loopback
// address doesn't count. Brackets are stripped first: "[::1]" is tested as "::1".
bool isLoopbackName(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "localhost" || host == "::1")
        return true;
    // 127.0.0.0/8 written as four decimal parts.
    int parts[4];
    char tail = 0;
    if (std::sscanf(host.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (int p : parts)
        if (p < 0 || p > 255)
            return false;
    return parts[0] == 127;
}

// A certificate file the deployment names, and its bytes, read now and
// only now: the engines that use it are handed these bytes, so none opens
// the file later (when a FIFO put in its place would hold them up).
std::optional<std::pair<std::filesystem::path, std::string>> readCertificate(const json& json, const char* key,
                                                                             const std::filesystem::path& base,
                                                                             std::optional<platform::Error>& error) {
    // An empty return has two meanings: with error untouched the member is absent or null, with
    // error set it was unusable. The caller has to look at error.
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
        error = invalid(std::string(key) + " is not a file path");
        return std::nullopt;
    }
    std::filesystem::path path = it->get<std::string>();
    // A relative name counts from base, which is the deployment file's directory when load is the
    // caller: "ca.pem" named in /etc/q/d.json is read from /etc/q/ca.pem.
    if (path.is_relative())
        path = base / path;
    auto bytes = platform::Files::read(path, maxCertificateBytes, platform::Files::Links::Followed);
    if (!bytes) {
        error = invalid(std::string(key) + " names no readable file: " + bytes.error().description);
        return std::nullopt;
    }
    return std::pair{path, std::move(*bytes)};
}

// Why a file could not be read, without its name (the caller gives that).
std::string readFailure(const platform::Error& error) {
    if (error.domain == platform::Files::errorDomain) {
        if (error.code == ENOENT)
            return "there is no such file";
        if (error.code == platform::Files::tooLarge)
            return "it is larger than " + std::to_string(maxFileBytes / 1024) + " KB";
        if (platform::Files::isNotAFile(error))
            return "it is not a regular file";
        if (error.code > 0 && error.code < 4096)
            return std::strerror(static_cast<int>(error.code));
    }
    return error.description;
}

std::mutex settledMutex;
// The outer optional says whether a reading was kept, the inner one whether it found a deployment.
// A run without the variable is thus settled too, and setting the variable later changes nothing.
// Guarded by settledMutex.
std::optional<std::optional<Deployment>> settled;

} // namespace

platform::Result<std::optional<Deployment>> Deployment::settleForThisRun() {
    // Must run before the lock is taken: fromEnvironment locks the same mutex, which isn't
    // recursive. A failed reading is not kept, so the next call reads the file again.
    auto read = fromEnvironment();
    if (read) {
        std::lock_guard lock(settledMutex);
        settled = *read;
    }
    return read;
}

platform::Result<std::optional<Deployment>> Deployment::fromEnvironment() {
    {
        std::lock_guard lock(settledMutex);
        if (settled)
            return *settled;
    }
    const char* name = std::getenv(environmentVariable);
    if (!name || !*name)
        return std::optional<Deployment>();
    auto loaded = load(name);
    if (!loaded)
        return std::unexpected(loaded.error());
    return std::optional<Deployment>(std::move(*loaded));
}

platform::Result<Deployment> Deployment::load(const std::filesystem::path& file) {
    // The person names this file, so a link to it is theirs to make; but it
    // must be a regular file of a sane size: a FIFO there would hold the
    // start up for good.
    auto unusable = [&](const std::string& why) {
        return std::unexpected(platform::Error(domain, 1, "the deployment file " + file.string() + " can't be used: " + why));
    };
    auto text = platform::Files::read(file, maxFileBytes, platform::Files::Links::Followed);
    if (!text)
        return unusable(readFailure(text.error()));
    auto parsed = platform::parseJson(*text);
    if (!parsed)
        return unusable("it is not valid JSON: " + parsed.error().description);
    if (!parsed->is_object())
        return unusable("it holds no JSON object");
    auto deployment = fromJson(*parsed, file.parent_path());
    if (!deployment) {
        std::string why = deployment.error().description;
        // The prefix from invalid is cut off, or it would stand in the middle of the longer
        // message.
        if (why.starts_with("deployment: "))
            why.erase(0, std::string_view("deployment: ").size());
        return unusable(why);
    }
    return deployment;
}

platform::Result<Deployment> Deployment::fromJson(const json& json, const std::filesystem::path& base) {
    if (!json.is_object())
        return std::unexpected(invalid("not a JSON object"));
    Deployment deployment;
    if (auto hosts = json.find("service_hosts"); hosts != json.end()) {
        if (!hosts->is_object())
            return std::unexpected(invalid("service_hosts is not an object"));
        for (const auto& [key, value] : hosts->items()) {
            if (std::find(std::begin(hostKeys), std::end(hostKeys), key) == std::end(hostKeys))
                return std::unexpected(invalid("unknown service host " + key));
            if (!value.is_string() || !plainAuthority(value.get<std::string>()))
                return std::unexpected(invalid("service host " + key + " is not a host or host:port"));
            deployment.hosts_[key] = value;
        }
    }
    for (auto [key, out] : {std::pair{"web_url", &deployment.webUrl_}, std::pair{"api_url", &deployment.apiUrl_}}) {
        auto it = json.find(key);
        // An absent member is fine, but a null one is an error here, unlike for the certificates.
        // The text is kept as written; parsing only tests it.
        if (it == json.end())
            continue;
        auto url = it->is_string() ? platform::Url::parse(it->get<std::string>()) : std::nullopt;
        if (!url || url->scheme() != "https" || !url->host() || url->user() || url->password())
            return std::unexpected(invalid(std::string(key) + " is not an https URL"));
        *out = it->get<std::string>();
    }
    std::optional<platform::Error> error;
    if (auto authority = readCertificate(json, "loopback_certificate_authority", base, error)) {
        deployment.authority_ = std::move(authority->first);
        deployment.authorityPem_ = std::move(authority->second);
    }
    if (auto certificate = readCertificate(json, "loopback_server_certificate", base, error)) {
        deployment.serverCertificate_ = std::move(certificate->first);
        deployment.serverCertificatePem_ = std::move(certificate->second);
    }
    // One check serves both certificate reads; if both failed, error holds the later one.
    if (error)
        return std::unexpected(*error);
    return deployment;
}

void Deployment::applyTo(json& configuration) const {
    // Only the keys the file named are written, so other hosts in the configuration stay as they
    // are.
    for (const auto& [key, value] : hosts_.items())
        configuration[Settings::serviceHostsKey][key] = value;
    if (webUrl_)
        configuration["Web URL"] = *webUrl_;
    if (apiUrl_)
        configuration["API URL"] = *apiUrl_;
}

void Deployment::applyTo(platform::HttpSessionConfiguration& configuration) const {
    if (authority_) {
        configuration.loopbackCertificateAuthorities = authority_;
        configuration.loopbackCertificateAuthorityPem = authorityPem_;
    }
}

std::vector<std::string> Deployment::loopbackHosts() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : hosts_.items()) {
        auto url = platform::Url::parse("https://" + value.get<std::string>() + "/");
        if (url && url->host() && isLoopbackName(*url->host()) &&
            std::find(out.begin(), out.end(), *url->host()) == out.end())
            out.push_back(*url->host());
    }
    return out;
}

} // namespace quoravel
