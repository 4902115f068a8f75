#include "support/TempDirectory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace quoravel::test {

namespace {

// Process-wide caches (the shared API cache) keep the folder of the first
// test that used them and make it again in later tests; so every folder
// made here is removed once more as the program ends.
struct MadeFolders {
    std::mutex mutex;
    std::vector<std::filesystem::path> paths;
    pid_t maker = ::getpid();
};

MadeFolders& madeFolders() {
    static auto* folders = new MadeFolders; // lives past static destruction
    return *folders;
}

void removeMadeFoldersAtExit() {
    auto& folders = madeFolders();
    std::lock_guard lock(folders.mutex);
    if (::getpid() != folders.maker) // a forked child ending: the folders are its parent's
        return;
    for (const auto& path : folders.paths) {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
}

void remember(const std::filesystem::path& path) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(removeMadeFoldersAtExit); });
    auto& folders = madeFolders();
    std::lock_guard lock(folders.mutex);
    folders.paths.push_back(path);
}

} // namespace

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quoravel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    remember(path_);
    if (const char* home = std::getenv("QUORAVEL_HOME")) {
        hadHome_ = true;
        previousHome_ = home;
    }
    setenv("QUORAVEL_HOME", path_.c_str(), 1);
}

TempDirectory::~TempDirectory() {
    if (hadHome_)
        setenv("QUORAVEL_HOME", previousHome_.c_str(), 1);
    else
        unsetenv("QUORAVEL_HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace quoravel::test
