#include "ServiceState.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"

#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fstream>

namespace quoravel::localservice {

using nlohmann::json;

namespace {

// The state's own files, read as the program reads its own: anything but a
// regular file (a FIFO would hold the start up for good) counts as broken.
json readJson(const std::filesystem::path& file) {
    constexpr std::uint64_t maxBytes = 64ull * 1024 * 1024;
    auto text = platform::Files::read(file, maxBytes);
    if (!text) {
        if (text.error().code != ENOENT)
            std::fprintf(stderr, "local service: starting %s afresh: %s\n", file.c_str(), text.error().text().c_str());
        return nullptr;
    }
    return platform::parseJson(*text).value_or(json::value_t::discarded);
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

// Temporary sibling, fsync, rename, fsync of the folder: the file on disk is
// the old one or the new one, never a part. A failed write leaves no
// temporary file behind.
bool ServiceState::saveLocked(const std::filesystem::path& file, const json& value) const {
    auto temporary = file;
    temporary += ".partial";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::string text = value.dump(1);
    bool ok = true;
    for (std::size_t written = 0; ok && written < text.size();) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    std::error_code ec;
    if (ok)
        std::filesystem::rename(temporary, file, ec);
    if (!ok || ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    if (int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<std::string> ServiceState::signIn(const std::string& userKey) {
    std::string token = randomToken();
    if (token.empty())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    sessions_[token] = userKey;
    if (!saveLocked(folder_ / "sessions.json", sessions_)) {
        // A token that a restart would forget is never handed out.
        sessions_.erase(token);
        return std::nullopt;
    }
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

bool ServiceState::setFlag(Flag flag, const std::string& key, bool on) {
    std::lock_guard lock(mutex_);
    auto& set = flags_[static_cast<int>(flag)];
    bool had = set.count(key) > 0;
    if (on)
        set.insert(key);
    else
        set.erase(key);
    json all = json::array();
    for (const auto& s : flags_)
        all.push_back(json(s));
    if (saveLocked(folder_ / "flags.json", all))
        return true;
    if (had)
        set.insert(key);
    else
        set.erase(key);
    return false;
}

bool ServiceState::flag(Flag flag, const std::string& key) const {
    std::lock_guard lock(mutex_);
    return flags_[static_cast<int>(flag)].count(key) > 0;
}

ServiceState::Queue ServiceState::queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
}

std::optional<long long> ServiceState::replaceQueue(json entries, long long currentIndex) {
    std::lock_guard lock(mutex_);
    Queue next{std::move(entries), currentIndex, queue_.lastModified + 1};
    if (!saveLocked(folder_ / "queue.json",
                    {{"items", next.entries}, {"current_index", next.currentIndex}, {"last_modified", next.lastModified}}))
        return std::nullopt;
    queue_ = std::move(next);
    return queue_.lastModified;
}

// Each append is one write() of whole lines at the end of the file, so
// concurrent writers can't interleave; a write cut short (a full disk, the
// process killed inside it) is taken back where it can be, and the start
// after a kill cuts off what it left (repairEventLog).
bool ServiceState::appendEvents(const json& records) {
    std::string text;
    for (const auto& record : records)
        text += record.dump(-1, ' ', false, json::error_handler_t::replace) + '\n';
    std::lock_guard lock(mutex_);
    int fd = ::open(eventLogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat before {};
    bool ok = ::fstat(fd, &before) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    if (!ok && written > 0)
        (void)::ftruncate(fd, before.st_size);
    return ::close(fd) == 0 && ok;
}

// A last line without its newline is a record whose append was cut off: it
// never got its reply, so its sender sends it again. It is cut away, so the
// next record starts a line of its own.
void ServiceState::repairEventLog() {
    int fd = ::open(eventLogFile().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        // Back from the end to the last newline, a block at a time.
        off_t end = st.st_size;
        off_t keep = 0;
        char block[4096];
        bool found = false;
        while (end > 0 && !found) {
            off_t from = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
            ssize_t n = ::pread(fd, block, static_cast<std::size_t>(end - from), from);
            if (n != end - from) {
                ::close(fd);
                return;
            }
            for (ssize_t i = n; i-- > 0;)
                if (block[i] == '\n') {
                    keep = from + i + 1;
                    found = true;
                    break;
                }
            end = from;
        }
        if (keep != st.st_size)
            (void)::ftruncate(fd, keep);
    }
    ::close(fd);
}

bool ServiceState::registerDevice(const json& registration) {
    // What a device sends, each a short text; anything else in the body is
    // not kept, so a registration costs at most a few kilobytes.
    static constexpr const char* fields[] = {"device_id", "device_name", "device_model", "os_name", "os_version",
                                             "locale", "timezone", "app_version", "development_build", "token"};
    static constexpr std::size_t maxFieldBytes = 1024;
    static constexpr std::size_t maxDevices = 100;
    if (!registration.is_object())
        return false;
    json kept = json::object();
    for (const char* name : fields) {
        auto it = registration.find(name);
        if (it == registration.end())
            continue;
        if (!it->is_string() || it->get_ref<const std::string&>().size() > maxFieldBytes)
            return false;
        kept[name] = *it;
    }
    if (kept.empty())
        return false;
    std::lock_guard lock(mutex_);
    // A device registering again replaces its earlier registration.
    if (kept.contains("device_id"))
        devices_.erase(std::remove_if(devices_.begin(), devices_.end(),
                                      [&](const json& d) { return d.value("device_id", json()) == kept["device_id"]; }),
                       devices_.end());
    devices_.push_back(std::move(kept));
    if (devices_.size() > maxDevices)
        devices_.erase(devices_.begin());
    return true;
}

} // namespace quoravel::localservice
