/*
 * Wraps the POSIX file calls the program needs: replacing a file whole, opening and reading
 * regular files, listing, measuring and removing trees, setting damaged files aside and testing
 * whether a path lies inside a folder. System failures come back as errors that carry the errno as
 * their code, beside a few codes of the class's own. Contents are written to a temporary in the
 * target's folder and renamed over it, and a cleanup finds leftovers by the same name pattern.
 * Damaged files follow a similar scheme: the name given to a copy is what later finds, orders and
 * prunes it.
 */
#include "platform/foundation/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quoravel::platform {

namespace {

std::unexpected<Error> systemError(int err, const std::string& what, const fs::path& path) {
    return makeError(Files::errorDomain, err, what + " " + path.string() + ": " + std::strerror(err));
}

WallTime toWallTime(const struct timespec& ts) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                   std::chrono::nanoseconds(ts.tv_nsec)));
}

// Closes a descriptor on every way out.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    // Hands the descriptor to the caller; the destructor then finds -1 and closes nothing.
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Repeats until everything is written, since write may take fewer bytes than asked. On false,
// errno still holds the reason and part of the bytes may be in the file.
bool writeAll(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Resolves `input` the way the kernel walks it: each existing symbolic link
// is replaced by its target before the next component, and ".." steps back
// from where the walk really is. Components that don't exist yet are taken
// as the folders they would become, which is what creating them would do.
Result<fs::path> resolvePhysically(const fs::path& input) {
    std::error_code ec;
    fs::path absolute = fs::absolute(input, ec);
    if (ec)
        return systemError(ec.value(), "resolve", input);

    std::deque<fs::path> pending;
    // The root is left out here because the walk starts from "/" itself.
    for (const auto& part : absolute.relative_path())
        pending.push_back(part);

    fs::path current = "/";
    int linkBudget = 40; // the kernel's own limit on links in one walk
    while (!pending.empty()) {
        fs::path part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // The current path has its links resolved already, so its parent is the real one. At
            // the root the parent is the root again.
            current = current.parent_path();
            continue;
        }
        fs::path next = current / part;
        struct stat st;
        if (::lstat(next.c_str(), &st) != 0) {
            // ENOTDIR is treated like a missing component: the name is added as it stands and the
            // walk goes on.
            if (errno == ENOENT || errno == ENOTDIR) {
                current = next;
                continue;
            }
            return systemError(errno, "resolve", input);
        }
        if (!S_ISLNK(st.st_mode)) {
            current = next;
            continue;
        }
        // Two links that point at each other would otherwise keep the walk going for ever.
        if (--linkBudget < 0)
            return systemError(ELOOP, "resolve", input);
        std::string target(4096, '\0');
        ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n < 0)
            return systemError(errno, "resolve", input);
        target.resize(static_cast<std::size_t>(n));
        fs::path targetPath(target);
        // A relative target starts from the folder that holds the link, which is where the current
        // path still stands, since it was not moved onto the link.
        if (targetPath.is_absolute())
            current = "/";
        fs::path relative = targetPath.relative_path();
        std::vector<fs::path> parts(relative.begin(), relative.end());
        // The target's parts go ahead of what was left to walk. For /a/link/x with link pointing
        // to ../b, the walk stands at /a with "..", "b", "x" pending and ends at /b/x.
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return current;
}

std::vector<fs::path> components(const fs::path& p) {
    std::vector<fs::path> out;
    for (const auto& part : p)
        if (!part.empty())
            out.push_back(part);
    return out;
}

// Adds up the sizes of the regular files at and below the path. Links are not followed and count
// as nothing, as do the folders themselves, so a link to a parent can't lead the walk in circles.
Result<std::uint64_t> sizeBelow(const fs::path& path, int depth) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return systemError(errno, "measure", path);
    if (S_ISREG(st.st_mode))
        return static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode))
        return 0;
    // Bounds the recursion, and with it the stack, on very deep trees.
    if (depth > 256)
        return systemError(ELOOP, "measure", path);
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return systemError(errno, "list", path);
    std::uint64_t total = 0;
    // The names are collected and the folder closed before going deeper, so the walk holds one
    // directory open at a time however deep the tree is.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    for (const auto& name : names) {
        auto size = sizeBelow(path / name, depth + 1);
        if (size)
            total += *size;
        else if (size.error().code != ENOENT) // removed while we looked
            return std::unexpected(size.error());
    }
    return total;
}

} // namespace

Result<void> Files::writeAtomically(const fs::path& path, std::string_view bytes, Durability durability) {
    // A path that ends in a slash names no file to replace.
    if (path.filename().empty())
        return systemError(EISDIR, "write", path);
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    // The temporary lies in the target's own folder because a rename can't cross file systems. For
    // data/a.json the pattern is data/.a.json.tmp-XXXXXX, and mkostemp writes the chosen
    // characters into the string in place. removeStaleTemporaries relies on this exact form.
    std::string temporary = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.fd < 0)
        return systemError(errno, "create temporary file for", path);

    // The error number comes in as an argument, read before unlink can overwrite errno.
    auto fail = [&](int err, const char* what) {
        ::unlink(temporary.c_str());
        return systemError(err, what, path);
    };
    if (!writeAll(file.fd, bytes))
        return fail(errno, "write");
    // The contents must reach the disk before the rename does, or a crash could leave the new name
    // on an empty or partial file.
    if (durability == Durability::Flushed && ::fsync(file.fd) != 0)
        return fail(errno, "flush");
    // Released first, so the destructor doesn't close the same number again. A close can report a
    // write error that had been held back, so it is checked while the old file is still in place.
    if (::close(file.release()) != 0)
        return fail(errno, "close");
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(errno, "replace");

    if (durability != Durability::Flushed)
        return {};
    // The rename itself lives in the folder; without this a crash can still
    // bring back the old file.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // From here on the new contents are already in place; an error says that the rename may not
    // outlast a crash, not that the old file is still there.
    if (directory.fd < 0)
        return systemError(errno, "open folder of", path);
    // Some file systems can't flush a folder and answer EINVAL or EROFS; that is not counted as a
    // failure.
    if (::fsync(directory.fd) != 0 && errno != EINVAL && errno != EROFS)
        return systemError(errno, "flush folder of", path);
    return {};
}

// The name doesn't tell a leftover from a temporary still being written, so no writeAtomically for
// the same path may be running.
std::size_t Files::removeStaleTemporaries(const fs::path& path) {
    std::string prefix = "." + path.filename().string() + ".tmp-";
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    auto entries = list(folder);
    if (!entries)
        return 0;
    std::size_t removed = 0;
    for (const auto& entry : *entries) {
        std::string name = entry.path.filename().string();
        // mkostemp's six characters exactly: nothing else is ours to delete.
        if (entry.isDirectory || name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        if (::unlink(entry.path.c_str()) == 0)
            ++removed;
    }
    return removed;
}

Result<int> Files::openRegularFile(const fs::path& path, int flags, Links links, unsigned mode) {
    // Without O_NONBLOCK, opening a FIFO would wait for its other end before the type check below
    // could refuse it.
    int openFlags = flags | O_CLOEXEC | O_NONBLOCK | (links == Links::NotFollowed ? O_NOFOLLOW : 0);
    Descriptor file(::open(path.c_str(), openFlags, static_cast<mode_t>(mode)));
    if (file.fd < 0)
        return systemError(errno, "open", path);
    // The type is asked of the open descriptor rather than the path, so the answer holds for the
    // very file handed back even if the name is replaced meanwhile.
    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        return systemError(errno, "measure", path);
    if (!S_ISREG(st.st_mode))
        return makeError(errorDomain, notAFile, "not a regular file: " + path.string());
    // Known to be a plain file now: later reads and writes may wait as usual.
    if ((flags & O_NONBLOCK) == 0) {
        // The flag is cleared only when the caller didn't ask for it; the other status flags are
        // kept as they are.
        int status = ::fcntl(file.fd, F_GETFL);
        if (status < 0 || ::fcntl(file.fd, F_SETFL, status & ~O_NONBLOCK) != 0)
            return systemError(errno, "open", path);
    }
    return file.release();
}

// Gathers the ways openRegularFile meets something else: notAFile from its own check, ELOOP for a
// link it wouldn't follow, ENXIO for a FIFO opened for writing with no reader or a socket, EISDIR
// for a folder opened for writing. ELOOP also comes from a circle of links.
bool Files::isNotAFile(const Error& error) {
    return error.domain == errorDomain &&
           (error.code == notAFile || error.code == ELOOP || error.code == ENXIO || error.code == EISDIR);
}

Result<std::string> Files::read(const fs::path& path, std::uint64_t maxBytes, Links links) {
    auto opened = openRegularFile(path, O_RDONLY, links);
    if (!opened)
        return std::unexpected(opened.error());
    Descriptor file(*opened);
    struct stat st;
    if (::fstat(file.fd, &st) != 0)
        return systemError(errno, "measure", path);
    auto size = static_cast<std::uint64_t>(st.st_size);
    // Checked before the buffer is made, so an oversized file costs no memory.
    if (size > maxBytes)
        return makeError(errorDomain, tooLarge,
                         path.string() + " holds " + std::to_string(size) + " bytes, more than " +
                             std::to_string(maxBytes));
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    // Reads up to the size measured above: bytes appended since are left out, which also keeps the
    // result within the limit.
    while (done < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return systemError(errno, "read", path);
        }
        if (n == 0) // shrunk since we measured it
            break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

Result<std::vector<FileEntry>> Files::list(const fs::path& directory) {
    DIR* dir = ::opendir(directory.c_str());
    if (!dir)
        return systemError(errno, "list", directory);
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(std::move(name));
    }
    ::closedir(dir);
    // The folder gives its names in no set order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());

    std::vector<FileEntry> entries;
    entries.reserve(names.size());
    for (const auto& name : names) {
        fs::path child = directory / name;
        struct stat st;
        // An entry that can't be examined, such as one removed since the names were read, is left
        // out rather than failing the whole list. Links are described as themselves, so a link to
        // a folder is not marked as a directory.
        if (::lstat(child.c_str(), &st) != 0)
            continue;
        entries.push_back(FileEntry{child, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size),
                                    toWallTime(st.st_mtim)});
    }
    return entries;
}

Result<std::uint64_t> Files::recursiveSize(const fs::path& path) {
    return sizeBelow(path, 0);
}

Result<void> Files::remove(const fs::path& path) {
    struct stat st;
    // remove_all counts a missing path as success, so this look is what gives the caller ENOENT.
    // It doesn't follow links, so a dangling one is still found and removed.
    if (::lstat(path.c_str(), &st) != 0)
        return systemError(errno, "remove", path);
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec)
        return systemError(ec.value(), "remove", path);
    return {};
}

namespace {

// A copy moveAside made of `path`: "<name>.corrupt-<YYYYmmddTHHMMSSZ>[-<n>]".
struct AsideCopy {
    std::string stamp;
    unsigned long number = 0;
    fs::path path;
};

// Takes a candidate's name apart and refuses whatever moveAside would not have produced in form,
// because the copies recognised here may be deleted as surplus.
std::optional<AsideCopy> asideCopy(const std::string& prefix, const fs::path& candidate) {
    const std::string name = candidate.filename().string();
    constexpr std::size_t stampLength = 16;
    if (name.size() < prefix.size() + stampLength || name.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    AsideCopy copy{name.substr(prefix.size(), stampLength), 0, candidate};
    for (std::size_t k = 0; k < stampLength; ++k) {
        const char c = copy.stamp[k];
        // Eight date digits, "T" at index 8, six time digits and "Z" at index 15, as in
        // 20260102T030405Z.
        const bool fits = k == 8 ? c == 'T' : k == 15 ? c == 'Z' : (c >= '0' && c <= '9');
        if (!fits)
            return std::nullopt;
    }
    const std::string rest = name.substr(prefix.size() + stampLength);
    if (rest.empty())
        return copy;
    // A dash and one to nine digits. The upper bound keeps the number within what stoul can
    // return, so the conversion below can't throw.
    if (rest.size() < 2 || rest.size() > 10 || rest[0] != '-' ||
        rest.find_first_not_of("0123456789", 1) != std::string::npos)
        return std::nullopt;
    copy.number = std::stoul(rest.substr(1));
    return copy;
}

std::vector<AsideCopy> asideCopies(const fs::path& path) {
    fs::path folder = path.parent_path();
    if (folder.empty())
        folder = ".";
    const std::string prefix = path.filename().string() + ".corrupt-";
    std::vector<AsideCopy> copies;
    if (auto entries = Files::list(folder))
        for (const auto& entry : *entries)
            if (auto copy = asideCopy(prefix, entry.path))
                copies.push_back(std::move(*copy));
    // Newest first.
    std::sort(copies.begin(), copies.end(), [](const AsideCopy& a, const AsideCopy& b) {
        // The stamps have a fixed width with the largest unit first, so comparing them as text
        // compares them in time. Numbers are compared as numbers, which puts -10 after -9.
        return a.stamp != b.stamp ? a.stamp > b.stamp : a.number > b.number;
    });
    return copies;
}

} // namespace

// Renames the path to a stamped name beside it, cuts an oversized copy and then drops the oldest
// copies beyond the number kept. The result is the copy's new path, and the original name is free
// again.
Result<fs::path> Files::moveAside(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return systemError(errno, "move aside", path);
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    const auto earlier = asideCopies(path);
    // After every copy of this second, so the newest is always the last made.
    unsigned long number = 0;
    for (const auto& copy : earlier)
        if (copy.stamp == stamp)
            number = std::max(number, copy.number + 1);
    fs::path aside;
    for (int attempt = 0;; ++attempt, ++number) {
        aside = path;
        aside += std::string(".corrupt-") + stamp + (number ? "-" + std::to_string(number) : "");
        // RENAME_NOREPLACE makes the kernel refuse a taken name in the same step as the rename, so
        // a copy made at the same moment by someone else isn't overwritten.
        int moved = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (moved != 0 && errno == EINVAL) {
            // A file system that can't refuse to replace: look first.
            struct stat taken;
            if (::lstat(aside.c_str(), &taken) == 0)
                errno = EEXIST;
            else
                moved = ::rename(path.c_str(), aside.c_str());
        }
        if (moved == 0)
            break;
        // A taken name moves on to the next number. Other errors end the loop at once, and so does
        // a name still taken after a hundred retries.
        if (errno != EEXIST || attempt >= 100)
            return systemError(errno, "move aside", path);
    }
    // A huge damaged file keeps its head only; a link is kept as itself.
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > maxAsideBytes) {
        auto opened = openRegularFile(aside, O_WRONLY);
        Descriptor copy(opened ? *opened : -1);
        if (copy.fd < 0 || ::ftruncate(copy.fd, static_cast<off_t>(maxAsideBytes)) != 0) {
            // Saved before the removal below, which may change errno.
            const int err = copy.fd < 0 ? static_cast<int>(opened.error().code) : errno;
            remove(aside);
            return makeError(errorDomain, err, "move aside " + path.string() + ": the copy could not be cut, so it went");
        }
    }
    auto copies = asideCopies(path);
    // The fresh listing includes the copy just made and is sorted newest first, so the indexes
    // from keptAside up are the oldest. A copy that can't be removed doesn't fail the call.
    for (std::size_t k = keptAside; k < copies.size(); ++k)
        remove(copies[k].path);
    return aside;
}

Result<void> Files::createDirectories(const fs::path& directory) {
    std::error_code ec;
    if (fs::is_directory(directory, ec))
        return {};
    // Parents first, each made owner-only; a folder someone else makes at
    // the same moment is fine. Existing folders keep their modes.
    fs::path made;
    // The path is normalised as text first, so "a/../b" creates b and not a.
    for (const auto& part : directory.lexically_normal()) {
        made /= part;
        if (part.empty() || made == made.root_path())
            continue;
        // EEXIST is accepted whatever has the name; if that is a plain file, the next mkdir or the
        // final check reports it.
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
            return systemError(errno, "create folder", made);
    }
    if (!fs::is_directory(directory, ec))
        return systemError(ENOTDIR, "create folder", directory);
    return {};
}

// Both sides are resolved first, so links and ".." count by where they really lead. A path that
// can't be resolved is reported as not inside.
bool Files::isWithin(const fs::path& path, const fs::path& directory) {
    auto resolvedPath = resolvePhysically(path);
    auto resolvedDirectory = resolvePhysically(directory);
    if (!resolvedPath || !resolvedDirectory)
        return false;
    auto inner = components(*resolvedPath);
    auto outer = components(*resolvedDirectory);
    // The directory itself is not within itself. This also ensures that the comparison below has
    // enough components to read.
    if (inner.size() <= outer.size())
        return false;
    // Compared by whole components, since a text prefix would place /data/files2 inside
    // /data/files.
    return std::equal(outer.begin(), outer.end(), inner.begin());
}

} // namespace quoravel::platform
