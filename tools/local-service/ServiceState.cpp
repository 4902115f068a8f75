#include "ServiceState.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

namespace quoravel::localservice {

using nlohmann::json;

namespace {

json readJson(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in)
        return nullptr;
    return json::parse(in, nullptr, false);
}

std::string randomToken() {
    unsigned char bytes[24];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

} // namespace

ServiceState::ServiceState(std::filesystem::path folder) : folder_(std::move(folder)) {
    // Files a person or a crash left broken are started afresh, never fatal.
    if (auto sessions = readJson(folder_ / "sessions.json"); sessions.is_object())
        for (const auto& [token, user] : sessions.items())
            if (user.is_string())
                sessions_[token] = user;
    auto queue = readJson(folder_ / "queue.json");
    if (queue.is_object() && queue.value("items", json()).is_array() && queue.value("current_index", json()).is_number_integer() &&
        queue.value("last_modified", json()).is_number_integer()) {
        queue_.entries = queue["items"];
        queue_.currentIndex = queue["current_index"].get<long long>();
        queue_.lastModified = queue["last_modified"].get<long long>();
    }
    if (auto flags = readJson(folder_ / "flags.json"); flags.is_array() && flags.size() == 4)
        for (std::size_t i = 0; i < 4; ++i)
            if (flags[i].is_array())
                for (const auto& key : flags[i])
                    if (key.is_string())
                        flags_[i].insert(key.get<std::string>());
}

void ServiceState::saveLocked(const std::filesystem::path& file, const json& value) const {
    auto temporary = file;
    temporary += ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string text = value.dump(1);
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temporary, file, ec);
}

std::string ServiceState::signIn(const std::string& userKey) {
    std::string token = randomToken();
    std::lock_guard lock(mutex_);
    sessions_[token] = userKey;
    saveLocked(folder_ / "sessions.json", sessions_);
    return token;
}

std::optional<std::string> ServiceState::userFor(const std::string& token) const {
    if (token.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end())
        return std::nullopt;
    return it->get<std::string>();
}

void ServiceState::setFlag(Flag flag, const std::string& key, bool on) {
    std::lock_guard lock(mutex_);
    auto& set = flags_[static_cast<int>(flag)];
    if (on)
        set.insert(key);
    else
        set.erase(key);
    json all = json::array();
    for (const auto& s : flags_)
        all.push_back(json(s));
    saveLocked(folder_ / "flags.json", all);
}

bool ServiceState::flag(Flag flag, const std::string& key) const {
    std::lock_guard lock(mutex_);
    return flags_[static_cast<int>(flag)].count(key) > 0;
}

ServiceState::Queue ServiceState::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

long long ServiceState::replaceQueue(json entries, long long currentIndex) {
    std::lock_guard lock(mutex_);
    queue_.entries = std::move(entries);
    queue_.currentIndex = currentIndex;
    queue_.lastModified += 1;
    saveLocked(folder_ / "queue.json", {{"items", queue_.entries},
                                        {"current_index", queue_.currentIndex},
                                        {"last_modified", queue_.lastModified}});
    return queue_.lastModified;
}

bool ServiceState::appendEvents(const json& records) {
    std::lock_guard lock(mutex_);
    std::ofstream out(eventLogFile(), std::ios::app);
    if (!out)
        return false;
    for (const auto& record : records)
        out << record.dump() << '\n';
    out.flush();
    return static_cast<bool>(out);
}

void ServiceState::registerDevice(const json& registration) {
    std::lock_guard lock(mutex_);
    devices_.push_back(registration);
    if (devices_.size() > 100)
        devices_.erase(devices_.begin());
}

} // namespace quoravel::localservice
