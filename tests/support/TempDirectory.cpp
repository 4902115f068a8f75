#include "support/TempDirectory.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace quoravel::test {

TempDirectory::TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quoravel-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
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
