#pragma once

#include <filesystem>
#include <string>

namespace quoravel::test {

// A fresh directory under the system's temp folder, removed with everything
// in it when the object goes. Also points QUORAVEL_HOME at it while alive, so
// Documents and preferences of the code under test land inside it.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::string previousHome_;
    bool hadHome_ = false;
};

// A whole file's bytes; empty when it can't be read.
std::string readFile(const std::filesystem::path& path);
// Replaces a file's contents with `bytes`, making its folder when missing.
void writeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace quoravel::test
