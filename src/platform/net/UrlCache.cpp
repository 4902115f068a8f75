/*
 * Keeps HTTP replies under a key of content decoding and URL, in a memory map and in one
 * checksummed file per reply. A lookup tries memory first; on a miss it reads and verifies the
 * file, then copies the reply into memory. A store goes to memory, then to disk. Each part pairs a
 * map with a list in order of use, and the two must change together along with the usage total.
 * The memory and disk mutexes are taken one after the other, never nested, so slow file work
 * doesn't hold up memory hits. Disk operations load the folder's index before they rely on it.
 */
#include "platform/net/UrlCache.h"

#include "platform/foundation/Files.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Paths.h"

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quoravel::platform {

namespace {

namespace fs = std::filesystem;

// An entry file: the magic line, the metadata (JSON) and the body, each
// after its length (8 bytes, little-endian), then a checksum of all before.
// Entries of an older form fail the magic line and are dropped.
constexpr std::string_view magic = "QVURLCACHE2\n";
constexpr std::string_view entrySuffix = ".entry";

std::mutex sharedMutex;
std::shared_ptr<UrlCache> sharedCache;
std::mutex credentialMutex;
std::vector<std::string> credentialNames;

// The 64-bit FNV-1a hash: xor first, then multiply; an empty text gives the starting value. It
// makes both the file names and the checksums, so a change here makes existing files unfindable
// and invalid.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// Writes the lowest byte first whatever the machine's byte order: 258 (0x0102) becomes 02 01 and
// six zero bytes.
void putLength(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads what putLength wrote and moves `in` past it, so successive calls walk through the entry.
// With fewer than 8 bytes left it gives nothing and leaves `in` alone.
std::optional<std::uint64_t> takeLength(std::string_view& in) {
    if (in.size() < 8)
        return std::nullopt;
    // Each byte goes through unsigned char first; a signed 0x80 would otherwise widen with all its
    // upper bits set and spoil the higher bytes.
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(8);
    return value;
}

// Times are kept as whole milliseconds since the epoch; anything finer is cut off, so a reply read
// back may differ from the stored one by less than a millisecond.
std::int64_t toMillis(WallTime time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

WallTime fromMillis(std::int64_t millis) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::milliseconds(millis)));
}

// The space a file of that many bytes takes: whole blocks, at least one.
std::uint64_t blocksFor(std::uint64_t bytes) {
    constexpr std::uint64_t block = 4096;
    // Rounds up to a multiple of 4096: 4097 bytes give 8192, and 0 bytes still give 4096.
    return std::max<std::uint64_t>(1, (bytes + block - 1) / block) * block;
}

// `st_blocks` counts units of 512 bytes. The rounded length is a lower bound, for a file system
// that reports few or no blocks for a file, for instance before it has allocated them.
std::uint64_t spaceTaken(const struct stat& info) {
    return std::max(static_cast<std::uint64_t>(info.st_blocks) * 512, blocksFor(static_cast<std::uint64_t>(info.st_size)));
}

// A file the cache itself wrote: a regular file of this user, readable by
// no one else.
bool isOwnEntry(const struct stat& info) {
    // The mask 077 covers all group and other permissions: mode 0600 passes, 0640 leaves 040 and
    // fails.
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Closes the descriptor on every way out of readEntryFile; -1 stands for a file that did not open.
struct EntryDescriptor {
    int fd;
    ~EntryDescriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The entry file's bytes, when it is one of ours. Opened as the program's
// own files are (Files::openRegularFile): links are not followed and a FIFO
// or device is refused without waiting for a peer, so a planted file can't
// block the caller.
std::optional<std::string> readEntryFile(const fs::path& path, std::uint64_t maxBytes) {
    auto opened = Files::openRegularFile(path, O_RDONLY);
    EntryDescriptor file{opened ? *opened : -1};
    struct stat info {};
    // The checks run on the open descriptor, not the path, so they hold for the very file that is
    // read even if the name is replaced meanwhile. The size limit comes before the buffer is
    // allocated.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !isOwnEntry(info) ||
        static_cast<std::uint64_t>(info.st_size) > maxBytes)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    // A read may return less than asked or be interrupted by a signal, so it repeats until the
    // size is reached. An end of file or an error stops it early; the shortened text then fails
    // decodeEntry's checks.
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string encodeMeta(const std::string& key, const CachedResponse& response) {
    // Headers are an array of name and value pairs, not an object, so their order and repeated
    // names such as Set-Cookie survive.
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& field : response.headers)
        headers.push_back({field.name, field.value});
    nlohmann::json varying = nlohmann::json::array();
    for (const auto& field : response.varyingRequestFields) {
        // An absent field is a name alone.
        if (field.value)
            varying.push_back({field.name, *field.value});
        else
            varying.push_back({field.name});
    }
    nlohmann::json meta = {{"key", key},
                           {"url", response.url},
                           {"status", response.statusCode},
                           {"headers", headers},
                           {"vary", varying},
                           {"requested", toMillis(response.requestTime)},
                           {"received", toMillis(response.responseTime)}};
    // Replacement characters rather than an exception for bytes that are no
    // UTF-8: a header value is whatever the server sent.
    return meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Must match what encodeEntry writes, because writeToDisk decides by it before encoding. Metadata
// of 200 bytes and a body of 1000 give 12 + 8 + 200 + 8 + 1000 + 8 = 1236.
std::uint64_t encodedSize(const std::string& metaText, const CachedResponse& response) {
    return magic.size() + 8 + metaText.size() + 8 + response.body.size() + 8;
}

std::string encodeEntry(const std::string& metaText, const CachedResponse& response) {
    std::string out;
    out.reserve(encodedSize(metaText, response));
    out += magic;
    putLength(out, metaText.size());
    out += metaText;
    putLength(out, response.body.size());
    out += response.body;
    // The checksum covers everything written so far, both lengths included, and has to be computed
    // before its own 8 bytes are appended.
    putLength(out, fnv1a(out));
    return out;
}

// The reply, when the bytes are a whole entry of that key.
std::optional<CachedResponse> decodeEntry(std::string_view bytes, const std::string& key) {
    // The 24 bytes are the three length-sized fields of an entry with empty metadata and body.
    // Passing this test is what keeps the subtractions of 8 below from wrapping around.
    if (bytes.size() < magic.size() + 24 || bytes.substr(0, magic.size()) != magic)
        return std::nullopt;
    std::string_view sum = bytes.substr(bytes.size() - 8);
    std::string_view content = bytes.substr(0, bytes.size() - 8);
    auto checksum = takeLength(sum);
    if (!checksum || *checksum != fnv1a(content))
        return std::nullopt;
    std::string_view in = content.substr(magic.size());
    auto metaLength = takeLength(in);
    // Compared with the bytes that are left, so that neither `substr` nor `remove_prefix` goes
    // beyond the end.
    if (!metaLength || *metaLength > in.size())
        return std::nullopt;
    // A failed parse becomes the discarded value, which is tested together with the body length
    // below.
    auto meta = parseJson(in.substr(0, *metaLength)).value_or(nlohmann::json::value_t::discarded);
    in.remove_prefix(*metaLength);
    auto bodyLength = takeLength(in);
    // The body must fill the rest exactly; trailing bytes make the entry invalid just as missing
    // ones do.
    if (!bodyLength || *bodyLength != in.size() || meta.is_discarded() || !meta.is_object())
        return std::nullopt;
    try {
        // File names are only hashes, so two keys can share one. The full key inside the file
        // tells them apart, and the wrong one counts as a miss.
        if (meta.at("key").get<std::string>() != key)
            return std::nullopt;
        CachedResponse response;
        response.url = meta.at("url").get<std::string>();
        response.statusCode = meta.at("status").get<int>();
        for (const auto& field : meta.at("headers"))
            response.headers.add(field.at(0).get<std::string>(), field.at(1).get<std::string>());
        for (const auto& field : meta.at("vary")) {
            VaryingField varying{field.at(0).get<std::string>(), std::nullopt};
            // A pair holds the value the request sent, possibly empty; a name alone means the
            // request lacked the field. The two must stay distinct for the matching of varying
            // fields.
            if (field.size() > 1)
                varying.value = field.at(1).get<std::string>();
            response.varyingRequestFields.push_back(std::move(varying));
        }
        response.requestTime = fromMillis(meta.at("requested").get<std::int64_t>());
        response.responseTime = fromMillis(meta.at("received").get<std::int64_t>());
        response.body = std::string(in);
        return response;
    } catch (const nlohmann::json::exception&) {
        // A missing member or one of the wrong type throws in the JSON library; here it makes the
        // entry unreadable like any other damage.
        return std::nullopt;
    }
}

} // namespace

UrlCache::UrlCache(std::uint64_t memoryCapacity, std::uint64_t diskCapacity, fs::path diskPath)
    : directory_(diskPath.is_absolute() ? std::move(diskPath) : Paths::cachesDirectory() / diskPath),
      memoryCapacity_(memoryCapacity), diskCapacity_(diskCapacity) {}

// Returns a counted reference, so a cache that setShared replaces lives on until its last user
// lets go.
std::shared_ptr<UrlCache> UrlCache::shared() {
    std::lock_guard lock(sharedMutex);
    return sharedCache;
}

void UrlCache::setShared(std::shared_ptr<UrlCache> cache) {
    std::lock_guard lock(sharedMutex);
    sharedCache = std::move(cache);
}

// A name that HttpHeaders::namesEqual finds already known is not added again.
void UrlCache::registerCredentialField(std::string name) {
    std::lock_guard lock(credentialMutex);
    for (const auto& known : credentialNames)
        if (HttpHeaders::namesEqual(known, name))
            return;
    credentialNames.push_back(std::move(name));
}

std::vector<std::string> UrlCache::credentialFields() {
    std::lock_guard lock(credentialMutex);
    return credentialNames;
}

WallTime UrlCache::now() const {
    std::lock_guard lock(clockMutex_);
    // The clock function runs with `clockMutex_` held, so it must not call now() or setClock() on
    // this cache, which would lock the mutex twice.
    return now_ ? now_() : std::chrono::system_clock::now();
}

void UrlCache::setClock(std::function<WallTime()> now) {
    std::lock_guard lock(clockMutex_);
    now_ = std::move(now);
}

bool UrlCache::answers(const CachedResponse& stored, const HttpRequest& request) {
    // A request that follows redirects would have followed this one.
    bool redirect = stored.statusCode >= 300 && stored.statusCode < 400 && stored.statusCode != 304 &&
                    stored.headers.contains("Location");
    // Such a request wants the reply at the end of the redirect, not the redirect itself. A 304 is
    // left out above because it is no redirect though it lies in the 3xx range.
    if (redirect && request.redirects() == Redirects::Follow)
        return false;
    return HttpCacheRules::varyMatches(stored, request);
}

std::string UrlCache::keyFor(const std::string& url, ContentDecoding decoding) {
    // A body kept decoded must not answer a request that wants it as sent.
    return (decoding == ContentDecoding::Gzip ? "gzip " : "none ") + url;
}

std::string UrlCache::fileNameFor(const std::string& key) {
    // Sixteen hex digits and the terminating zero. The padding with zeros matters: loadDiskIndex
    // accepts only names of exactly that length plus the suffix.
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(fnv1a(key)));
    return std::string(name) + std::string(entrySuffix);
}

// The measure for the memory part: a body of 1000 bytes, a URL of 30 and the header Age: 5 give
// 1000 + 30 + 3 + 1 = 1034. The disk part counts blocks instead.
std::uint64_t UrlCache::sizeOf(const CachedResponse& response) {
    std::uint64_t size = response.body.size() + response.url.size();
    for (const auto& field : response.headers)
        size += field.name.size() + field.value.size();
    return size;
}

// Memory part.

std::uint64_t UrlCache::memoryCapacity() const {
    std::lock_guard lock(memoryMutex_);
    return memoryCapacity_;
}

void UrlCache::setMemoryCapacity(std::uint64_t capacity) {
    std::lock_guard lock(memoryMutex_);
    memoryCapacity_ = capacity;
    // Lowering the capacity evicts only by the total; an entry above a twentieth of the new
    // capacity may stay if everything fits.
    evictMemory();
}

std::uint64_t UrlCache::currentMemoryUsage() const {
    std::lock_guard lock(memoryMutex_);
    return memoryUsage_;
}

void UrlCache::putInMemory(const std::string& key, std::shared_ptr<const CachedResponse> response, std::uint64_t size) {
    std::lock_guard lock(memoryMutex_);
    // The old reply goes before the size test, so a new one too large to keep still ends the old
    // one instead of leaving it to be served.
    if (auto found = memory_.find(key); found != memory_.end()) {
        memoryUsage_ -= found->second.size;
        memoryOrder_.erase(found->second.position);
        memory_.erase(found);
    }
    // No single reply may push out much of the rest: with a capacity of 1,000,000 the limit is
    // 50,000 bytes, and 50,001 is refused.
    if (size > memoryCapacity_ / 20)
        return;
    memoryOrder_.push_back(key);
    // The entry keeps an iterator to its place in the list. List iterators stay valid while other
    // nodes come and go, so moving or erasing an entry needs no search.
    memory_[key] = {std::move(response), size, std::prev(memoryOrder_.end())};
    memoryUsage_ += size;
    evictMemory();
}

// Called with `memoryMutex_` held. The lookup is not checked: each key in the list must have its
// entry in the map.
void UrlCache::evictMemory() {
    while (memoryUsage_ > memoryCapacity_ && !memoryOrder_.empty()) {
        auto found = memory_.find(memoryOrder_.front());
        memoryUsage_ -= found->second.size;
        memory_.erase(found);
        memoryOrder_.pop_front();
    }
}

// Disk part.

std::uint64_t UrlCache::diskCapacity() const {
    std::lock_guard lock(diskMutex_);
    return diskCapacity_;
}

void UrlCache::setDiskCapacity(std::uint64_t capacity) {
    std::lock_guard lock(diskMutex_);
    diskCapacity_ = capacity;
    // The first load evicts by itself under the new capacity; the call after it serves an index
    // that was already loaded.
    loadDiskIndex();
    evictDisk();
}

std::uint64_t UrlCache::currentDiskUsage() {
    std::lock_guard lock(diskMutex_);
    loadDiskIndex();
    return diskUsage_;
}

void UrlCache::loadDiskIndex() {
    if (diskIndexLoaded_)
        return;
    // Set before the work, so a folder that failed is not tried again, nor its message repeated,
    // during this cache's life.
    diskIndexLoaded_ = true;
    if (auto made = Files::createDirectories(directory_); !made) {
        std::fprintf(stderr, "URL cache: %s\n", made.error().text().c_str());
        diskUsable_ = false;
        return;
    }
    // A folder that leads elsewhere, or that others may reach into, could
    // hand us their files as replies.
    struct stat folder {};
    // `lstat` looks at the name itself, so a link to a folder is refused too. Mode 0700 passes;
    // 0750 leaves 050 and fails.
    if (::lstat(directory_.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode) || folder.st_uid != ::geteuid() ||
        (folder.st_mode & 077) != 0) {
        std::fprintf(stderr, "URL cache: %s is not a folder of this user's alone; nothing is kept on disk\n",
                     directory_.c_str());
        diskUsable_ = false;
        return;
    }
    DIR* dir = ::opendir(directory_.c_str());
    if (!dir)
        return;
    // The files' modification times keep the order of use across runs.
    struct Found {
        std::string name;
        std::uint64_t size;
        WallTime modified;
    };
    std::vector<Found> files;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        // Only names in the forms used here are touched; other files in the folder are neither
        // counted nor deleted.
        bool entryName = name.size() == 16 + entrySuffix.size() && name.ends_with(entrySuffix);
        bool temporary = name.starts_with(".") && name.find(".tmp-") != std::string::npos;
        if (!entryName && !temporary)
            continue;
        struct stat info {};
        // Links are examined, not followed. Directories are skipped because `unlinkat` without
        // flags doesn't remove them.
        if (::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
            continue;
        if (temporary || !isOwnEntry(info)) {
            // A writer that died midway, or nothing this cache wrote.
            ::unlinkat(::dirfd(dir), name.c_str(), 0);
            continue;
        }
        auto modified = WallTime(std::chrono::duration_cast<WallTime::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
        files.push_back({std::move(name), spaceTaken(info), modified});
    }
    ::closedir(dir);
    // Oldest first, since addToDiskIndex appends and the front of the list is evicted first.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.modified < b.modified; });
    for (const auto& file : files) {
        addToDiskIndex(file.name, file.size);
        // Carries the newest stamp over from the last run, so files used from now on sort after it
        // even if the clock was set back.
        lastStamp_ = std::max(lastStamp_, file.modified);
    }
    // The files found may exceed the present capacity, which can be smaller than in the run that
    // wrote them.
    evictDisk();
}

// The name must not be in the index yet: a second add would leave the old list node behind and
// count the space twice. writeToDisk removes the old file first.
void UrlCache::addToDiskIndex(const std::string& fileName, std::uint64_t size) {
    diskOrder_.push_back(fileName);
    disk_[fileName] = {size, std::prev(diskOrder_.end())};
    diskUsage_ += size;
}

// Takes the name by value because callers pass the list's front or a map key, which the erasing
// below destroys while the name is still needed for the path.
void UrlCache::removeFromDisk(std::string fileName) {
    auto found = disk_.find(fileName);
    if (found != disk_.end()) {
        diskUsage_ -= found->second.size;
        diskOrder_.erase(found->second.position);
        disk_.erase(found);
    }
    ::unlink((directory_ / fileName).c_str());
}

void UrlCache::evictDisk() {
    while (diskUsage_ > diskCapacity_ && !diskOrder_.empty())
        removeFromDisk(diskOrder_.front());
}

// Gives the reply only if its file passes all checks, and then marks it as used. A file that fails
// is deleted, so the next lookup misses at once.
std::optional<CachedResponse> UrlCache::readFromDisk(const std::string& key) {
    loadDiskIndex();
    auto name = fileNameFor(key);
    auto found = disk_.find(name);
    if (found == disk_.end())
        return std::nullopt;
    auto path = directory_ / name;
    auto bytes = readEntryFile(path, std::max<std::uint64_t>(diskCapacity_, 1));
    auto response = bytes ? decodeEntry(*bytes, key) : std::nullopt;
    if (!response) {
        // Torn by a crash, damaged, foreign, or another key's: never served.
        removeFromDisk(name);
        return std::nullopt;
    }
    markUsedOnDisk(name);
    return response;
}

void UrlCache::markUsedOnDisk(const std::string& fileName) {
    auto found = disk_.find(fileName);
    if (found == disk_.end())
        return;
    // Splicing moves the node without copying, so the stored position stays valid.
    diskOrder_.splice(diskOrder_.end(), diskOrder_, found->second.position);
    stampFile(fileName);
}

void UrlCache::stampFile(const std::string& fileName) {
    // The files' times keep the order of use for the next run. The system's
    // file times are coarse (a few milliseconds), so each stamp is made later
    // than the one before.
    lastStamp_ = std::max(WallTime(std::chrono::system_clock::now()), lastStamp_ + std::chrono::microseconds(1));
    auto since = lastStamp_.time_since_epoch();
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(since);
    timespec times[2];
    // Access and modification time get the same value; loadDiskIndex reads only the modification
    // time.
    times[0].tv_sec = times[1].tv_sec = whole.count();
    times[0].tv_nsec = times[1].tv_nsec = std::chrono::duration_cast<std::chrono::nanoseconds>(since - whole).count();
    ::utimensat(AT_FDCWD, (directory_ / fileName).c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void UrlCache::writeToDisk(const std::string& key, const CachedResponse& response) {
    loadDiskIndex();
    auto name = fileNameFor(key);
    // As in memory, the old reply is removed before any test can refuse the new one, so no
    // outdated reply remains.
    if (disk_.contains(name))
        removeFromDisk(name);
    if (!diskUsable_)
        return;
    // Measured before it is encoded: a reply too large to keep is never copied.
    std::string meta = encodeMeta(key, response);
    // Counted in blocks: with a capacity of 100,000 the limit is 5,000, so an entry of 4096 bytes
    // is kept and one of 4097, taking 8192, is not. Below a capacity of 81,920 the limit is under
    // one block and nothing is kept.
    if (blocksFor(encodedSize(meta, response)) > diskCapacity_ / 20)
        return;
    std::string bytes = encodeEntry(meta, response);
    auto path = directory_ / name;
    // A crash leaves the old file or the new one; a torn one fails its check.
    if (auto written = Files::writeAtomically(path, bytes, Files::Durability::ProcessCrash); !written)
        return;
    struct stat info {};
    // Counts what the file really takes, or the rounded length if it can't be examined.
    addToDiskIndex(name, ::lstat(path.c_str(), &info) == 0 ? spaceTaken(info) : blocksFor(bytes.size()));
    stampFile(name);
    // The new file is last in the order, so older ones are evicted before it.
    evictDisk();
}

// Both parts.

std::optional<CachedResponse> UrlCache::cachedResponse(const HttpRequest& request) {
    auto key = keyFor(request.url(), request.contentDecoding());
    std::shared_ptr<const CachedResponse> hit;
    {
        std::lock_guard lock(memoryMutex_);
        if (auto found = memory_.find(key); found != memory_.end()) {
            memoryOrder_.splice(memoryOrder_.end(), memoryOrder_, found->second.position);
            // The counted reference keeps the reply alive after the lock is released, even if
            // another thread evicts it.
            hit = found->second.response;
        }
    }
    if (hit) {
        // Used from memory is used: the disk part's order follows.
        std::lock_guard lock(diskMutex_);
        markUsedOnDisk(fileNameFor(key));
        // A mismatch ends the search: the key has no varying fields in it, so a URL has one stored
        // variant per decoding. The entry counts as used all the same.
        if (!answers(*hit, request))
            return std::nullopt;
        return *hit;
    }
    std::optional<CachedResponse> response;
    {
        std::lock_guard lock(diskMutex_);
        response = readFromDisk(key);
    }
    if (!response)
        return std::nullopt;
    auto size = sizeOf(*response);
    // Put in memory before the match is tested, so a later request with other fields can find it
    // there.
    putInMemory(key, std::make_shared<const CachedResponse>(*response), size);
    if (!answers(*response, request))
        return std::nullopt;
    return response;
}

void UrlCache::storeCachedResponse(const HttpRequest& request, CachedResponse response) {
    auto key = keyFor(request.url(), request.contentDecoding());
    // Measured before the reply is moved from on the next line.
    auto size = sizeOf(response);
    auto shared = std::make_shared<const CachedResponse>(std::move(response));
    putInMemory(key, shared, size);
    std::lock_guard lock(diskMutex_);
    writeToDisk(key, *shared);
}

std::uint64_t UrlCache::largestKeptBody() const {
    // The larger capacity decides: 4,000,000 in memory and 20,000,000 on disk give 1,000,000. Each
    // part still applies its own limit when storing.
    return std::max(memoryCapacity(), diskCapacity()) / 20;
}

void UrlCache::removeCachedResponses(const std::string& url) {
    // One URL may be kept under two keys, one per decoding, and both have to go.
    for (auto decoding : {ContentDecoding::None, ContentDecoding::Gzip}) {
        auto key = keyFor(url, decoding);
        {
            std::lock_guard lock(memoryMutex_);
            if (auto found = memory_.find(key); found != memory_.end()) {
                memoryUsage_ -= found->second.size;
                memoryOrder_.erase(found->second.position);
                memory_.erase(found);
            }
        }
        std::lock_guard lock(diskMutex_);
        loadDiskIndex();
        if (disk_.contains(fileNameFor(key)))
            removeFromDisk(fileNameFor(key));
    }
}

void UrlCache::removeAllCachedResponses() {
    {
        std::lock_guard lock(memoryMutex_);
        memory_.clear();
        memoryOrder_.clear();
        memoryUsage_ = 0;
    }
    std::lock_guard lock(diskMutex_);
    loadDiskIndex();
    // Deletes file by file through the index, so files in the folder that are not the cache's own
    // remain.
    while (!disk_.empty())
        removeFromDisk(disk_.begin()->first);
}

} // namespace quoravel::platform
