#pragma once

#include <filesystem>

namespace quoravel::platform {

// Where the program keeps its state and finds its resources. Every call reads
// the environment afresh, so a test that points QUORAVEL_HOME at a temporary
// folder is seen at once. Blocks only on small file-system checks; any
// thread, though the program's own callers are on the main thread.
class Paths {
public:
    // $QUORAVEL_HOME, else $XDG_DATA_HOME/quoravel, else
    // ~/.local/share/quoravel. Not created here.
    static std::filesystem::path home();
    // home/Documents, created (with home) when missing. A folder that can't be
    // created is reported on standard error; writes into it then fail with
    // their own errors.
    static std::filesystem::path documentsDirectory();
    // home/Caches: what the program may lose and make again (the URL
    // cache). Not created here.
    static std::filesystem::path cachesDirectory();
    // The preferences property list, beside Documents.
    static std::filesystem::path preferencesFile();
    // $QUORAVEL_RESOURCES, else resources/ beside the executable, else the
    // source tree's resources/ found by walking up from the executable (the
    // tests run from the build tree). When none exists, the path beside the
    // executable, so reads from it fail with "not found".
    static std::filesystem::path resourcesDirectory();
    // Folder of the running executable.
    static std::filesystem::path executableDirectory();
};

} // namespace quoravel::platform
