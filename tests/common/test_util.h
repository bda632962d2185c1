// Small helpers shared by the test executables.
#pragma once

#include <filesystem>
#include <string>
#include <vector>
#include <cstdint>

namespace tessaly_test {

// A fresh directory below the test's working directory, removed again when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_text(const std::filesystem::path& p, const std::string& text);
std::vector<uint8_t> read_file(const std::filesystem::path& p);
std::string read_text(const std::filesystem::path& p);

// Directories of the source and build trees (the environment can name others).
std::filesystem::path source_dir();
std::filesystem::path binary_dir();

}  // namespace tessaly_test
