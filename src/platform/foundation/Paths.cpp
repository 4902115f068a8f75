#include "platform/foundation/Paths.h"

#include "platform/foundation/Files.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quoravel::platform {

namespace {

const char* nonEmptyEnvironment(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

fs::path userHome() {
    if (const char* home = nonEmptyEnvironment("HOME"))
        return home;
    if (const struct passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/tmp";
}

bool isDirectory(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

} // namespace

fs::path Paths::home() {
    if (const char* own = nonEmptyEnvironment("QUORAVEL_HOME")) {
        std::error_code ec;
        fs::path absolute = fs::absolute(own, ec);
        return ec ? fs::path(own) : absolute;
    }
    // Relative values of XDG_DATA_HOME are invalid and to be ignored.
    if (const char* xdg = nonEmptyEnvironment("XDG_DATA_HOME"); xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "quoravel";
    return userHome() / ".local" / "share" / "quoravel";
}

fs::path Paths::documentsDirectory() {
    fs::path documents = home() / "Documents";
    if (auto made = Files::createDirectories(documents); !made)
        std::fprintf(stderr, "Could not create %s\n", made.error().text().c_str());
    return documents;
}

fs::path Paths::cachesDirectory() {
    return home() / "Caches";
}

fs::path Paths::preferencesFile() {
    return home() / "Preferences.plist";
}

fs::path Paths::executableDirectory() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

fs::path Paths::resourcesDirectory() {
    if (const char* own = nonEmptyEnvironment("QUORAVEL_RESOURCES"))
        return own;
    fs::path exeDir = executableDirectory();
    fs::path beside = exeDir / "resources";
    if (isDirectory(beside))
        return beside;
    // Only a folder that is the root of our source tree counts, so an
    // unrelated resources/ higher up is never picked.
    std::error_code ec;
    for (fs::path dir = exeDir; !dir.empty(); dir = dir.parent_path()) {
        if (isDirectory(dir / "resources") && fs::exists(dir / "CMakeLists.txt", ec) &&
            fs::exists(dir / "src" / "platform", ec))
            return dir / "resources";
        if (dir == dir.root_path())
            break;
    }
    return beside;
}

} // namespace quoravel::platform
