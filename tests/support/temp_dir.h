#pragma once
// A fresh folder under the system temporary directory, removed with everything in it when the
// object goes out of scope. Tests create real files in it rather than mocking the file system.

#include <filesystem>
#include <string>
#include <string_view>

namespace plexo::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;             // two owners would remove the folder twice
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

// Writes `bytes` to `file`, creating its parent folders. Throws on failure.
void writeFile(const std::filesystem::path& file, std::string_view bytes);

// Whole content of `file`. Throws when it cannot be read.
std::string readFile(const std::filesystem::path& file);

}  // namespace plexo::testing
