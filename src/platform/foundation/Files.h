#pragma once

#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quoravel::platform {

// One entry of a directory listing. Symbolic links are reported as themselves
// (never followed): a link to a folder is not a directory here, and its size
// is the link's own.
struct FileEntry {
    std::filesystem::path path;
    bool isDirectory = false;
    std::uint64_t size = 0;
    WallTime modified{};
};

// Whole-file operations for the program's state on disk. Every call blocks on
// the file system and may run on any thread; none keeps state between calls.
// Failures are error values in `errorDomain` whose code is the system's errno
// (or one of the codes below), with the path in the description.
class Files {
public:
    static constexpr const char* errorDomain = "com.quoravel.platform.Files";
    // A file larger than the caller's limit; nothing was read.
    static constexpr long tooLarge = 10001;
    // Not a regular file (a folder, a device) where one was expected.
    static constexpr long notAFile = 10002;

    // Whether a symbolic link at the path's last component is followed.
    // Never, for the program's own files: the program makes no links, so
    // one found there was planted. A file the person names (the deployment
    // file, say) or the bundle's resources may be reached through one.
    enum class Links { NotFollowed, Followed };

    // How far a write is taken towards the device before it returns.
    enum class Durability {
        // Survives the loss of power: the file and its folder are flushed.
        Flushed,
        // Survives the end of the process only; costs no wait for the device.
        // After a power loss the path may hold a partial or empty file, so a
        // reader must take such a file as damaged.
        ProcessCrash,
    };

    // Writes `bytes` so that `path` holds either its old content or all of the
    // new one, whatever happens: a temporary sibling is written and flushed,
    // renamed over `path`, and the folder is flushed too (the flushes only
    // for `Durability::Flushed`). The folder must exist. The new file is
    // readable by its owner only. A temporary file left by a writer that died
    // never takes the place of `path`.
    static Result<void> writeAtomically(const std::filesystem::path& path, std::string_view bytes,
                                        Durability durability = Durability::Flushed);

    // Deletes the temporary siblings of `path` that writeAtomically left when
    // its process died mid-write (they may hold a secret the file no longer
    // does). Only the owner of `path` calls it, as it opens the file, while
    // nothing of its own writes `path`. Returns how many were removed; links
    // among them are removed, never followed.
    static std::size_t removeStaleTemporaries(const std::filesystem::path& path);

    // Opens `path` with open(2) `flags` (close-on-exec added) only when it is
    // a regular file, and returns the descriptor, which the caller closes.
    // The open itself never waits: a FIFO would block it until a peer came,
    // so it is opened non-blocking, checked on the descriptor (no race with
    // a swap of the path), and refused with `notAFile`, as is a folder,
    // socket or device (a FIFO or socket opened for writing alone may be
    // refused with ENXIO, a folder with EISDIR). A link not followed is
    // refused with ELOOP. A file that `flags` create (O_CREAT) is regular.
    // The returned descriptor blocks as usual.
    static Result<int> openRegularFile(const std::filesystem::path& path, int flags,
                                       Links links = Links::NotFollowed, unsigned mode = 0600);

    // The whole file, opened as openRegularFile does. Its real size is
    // checked against `maxBytes` before any allocation, so a huge or foreign
    // file can't exhaust memory.
    static Result<std::string> read(const std::filesystem::path& path,
                                    std::uint64_t maxBytes = 256ull * 1024 * 1024,
                                    Links links = Links::NotFollowed);

    // Whether a failed read or open met something other than a regular
    // file (a FIFO, folder, socket, device, or a link not followed): a thing
    // the program never writes, to be taken as a damaged file.
    static bool isNotAFile(const Error& error);

    // The entries of one folder (not recursive), sorted by name; entries that
    // vanish while being listed are left out.
    static Result<std::vector<FileEntry>> list(const std::filesystem::path& directory);

    // Bytes of every regular file at or below `path`, links not followed.
    static Result<std::uint64_t> recursiveSize(const std::filesystem::path& path);

    // Removes a file, a link, or a folder with everything in it. Removing
    // what isn't there is an error (ENOENT), which callers may ignore.
    static Result<void> remove(const std::filesystem::path& path);

    // How many copies moveAside keeps of one file, and the bytes kept of each.
    static constexpr std::size_t keptAside = 3;
    static constexpr std::uint64_t maxAsideBytes = 1024 * 1024;

    // Moves an unreadable file out of its writer's way, kept for inspection:
    // renamed to "<path>.corrupt-<UTC time>" (with "-<n>" when that is
    // taken, so an earlier one is never written over). Returns the new path.
    // What is kept stays bounded, however often a file is found damaged:
    // a copy larger than `maxAsideBytes` keeps only its first
    // `maxAsideBytes` (enough to see what damaged it), and only the newest
    // `keptAside` copies of `path` are kept; older ones are removed.
    static Result<std::filesystem::path> moveAside(const std::filesystem::path& path);

    // Creates `directory` and any missing parents, readable by their owner
    // only; an existing one is fine and keeps its mode.
    static Result<void> createDirectories(const std::filesystem::path& directory);

    // Whether `path` lies strictly inside `directory` once both are made
    // absolute, their symbolic links resolved and "." and ".." applied, so a
    // name taken from outside can't reach past its folder. The folder itself
    // is not within itself. A path that can't be resolved (a link loop, no
    // permission) is not within.
    static bool isWithin(const std::filesystem::path& path, const std::filesystem::path& directory);
};

} // namespace quoravel::platform
