#include "game/start_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/ascii.h"
#include "core/util/data_folder.h"
#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"

namespace plexo::game {

namespace fs = std::filesystem;

namespace {

// 13 lines, 518 bytes; "D:\Steam" holds a single backslash.
constexpr std::string_view kDefaultText =
    "; Steam 安装目录路径，例如：D:\\Steam\n"
    "; 该路径用于后续定位 Steam 游戏安装目录\n"
    "steam_dir=\n"
    "\n"
    "; 是否已经完成过 Steam 目录扫描\n"
    "; true 表示已扫描过，启动时可跳过自动扫描流程\n"
    "; false 表示尚未扫描，需要自动查找 Steam 目录\n"
    "steam_dir_scanned=false\n"
    "\n"
    "; Yu-Gi-Oh! Master Duel 的用户数据目录路径\n"
    "; 通常位于 Steam 游戏目录下的 LocalData 子目录中\n"
    "; 该路径应指向具体用户编号文件夹，而不是 LocalData 根目录\n"
    "game_user_dir=\n";

// The two comment lines put above a key that has to be appended (they differ from the default text).
struct KeyComments {
    std::string_view key;
    std::string_view first;
    std::string_view second;
};
constexpr std::array<KeyComments, 3> kAppendComments{{
    {"steam_dir", "; Steam 安装目录路径，例如：D:\\Steam", "; 该路径用于后续定位 Steam 游戏安装目录"},
    {"steam_dir_scanned", "; 是否已经完成过 Steam 目录扫描", "; true 表示已扫描过，false 表示尚未扫描"},
    {"game_user_dir", "; Yu-Gi-Oh! Master Duel 的用户数据目录路径",
     "; 该路径应指向具体用户编号文件夹，而不是 LocalData 根目录"},
}};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Every line of the file in order, one trailing CR removed from each; empty when unreadable.
std::vector<std::string> read_lines(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    if (!in) return lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

// Index of the first line whose text before its first '=' is `key` once trimmed. A comment line never
// matches because its key text starts with ';'.
std::optional<std::size_t> find_key(const std::vector<std::string>& lines, std::string_view key) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::size_t eq = lines[i].find('=');
        if (eq == std::string::npos) continue;
        if (trim(std::string_view(lines[i]).substr(0, eq)) == key) return i;
    }
    return std::nullopt;
}

std::optional<std::string> lookup(const std::vector<std::string>& lines, std::string_view key) {
    const auto index = find_key(lines, key);
    if (!index) return std::nullopt;
    const std::string& line = lines[*index];
    return std::string(trim(std::string_view(line).substr(line.find('=') + 1)));
}

void set_key(std::vector<std::string>& lines, const KeyComments& key, const std::string& value) {
    if (const auto index = find_key(lines, key.key)) {
        std::string& line = lines[*index];
        line.erase(line.find('=') + 1);  // what stood before '=' stays byte for byte
        line += value;
        return;
    }
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back(key.first);
    lines.emplace_back(key.second);
    lines.push_back(std::string(key.key) + "=" + value);
}

// Writes the default text only when no file exists. O_EXCL rather than truncation: if the existence
// check was wrong (a race, or a status query that failed) the user's file must not be wiped.
void create_default_file(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < kDefaultText.size()) {
        const ssize_t n = ::write(fd, kDefaultText.data() + done, kDefaultText.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

enum class Replaced { Yes, Failed, FolderNotWritable };

// Writes `text` to "<file>.tmp" beside `file`, syncs it and renames it over `file`, so a full disk or a
// crash leaves the old file whole. The new file keeps the old one's mode, owner and group. A folder in
// which no file can be created, or a `file` that is a link or whose owner cannot be kept, gives
// FolderNotWritable; nothing is changed then.
Replaced replace_through_temporary(const fs::path& file, std::string_view text) {
    struct ::stat old_status {};
    const bool existed = ::lstat(file.c_str(), &old_status) == 0;
    if (existed && !S_ISREG(old_status.st_mode)) return Replaced::FolderNotWritable;
    if (!existed && errno != ENOENT) return Replaced::Failed;

    const fs::path temporary = fs::path(file) += ".tmp";
    ::unlink(temporary.c_str());  // left by a killed save
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return errno == EACCES || errno == EROFS || errno == EPERM ? Replaced::FolderNotWritable : Replaced::Failed;

    bool ok = true;
    bool keep_in_place = false;
    if (existed) {
        if (::fchown(fd, old_status.st_uid, old_status.st_gid) != 0) keep_in_place = true;
        if (!keep_in_place && ::fchmod(fd, old_status.st_mode & 07777) != 0) ok = false;
    }
    for (std::size_t written = 0; ok && !keep_in_place && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    if (ok && !keep_in_place && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && !keep_in_place && ::rename(temporary.c_str(), file.c_str()) == 0) {
        const int folder = ::open(file.parent_path().empty() ? "." : file.parent_path().c_str(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return Replaced::Yes;
    }
    ::unlink(temporary.c_str());
    return keep_in_place ? Replaced::FolderNotWritable : Replaced::Failed;
}

}  // namespace

fs::path program_directory() { return core::util::programDirectory(); }

fs::path start_config_path() { return start_config_path(core::util::dataFolder().folder); }

fs::path start_config_path(const fs::path& data_dir) { return data_dir / "start.ini"; }

StartConfig load_start_config(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(file, ec))) create_default_file(file);
    const std::vector<std::string> lines = read_lines(file);

    StartConfig config;
    if (const auto value = lookup(lines, "steam_dir")) config.steam_dir = core::util::pathFromUtf8(*value);
    if (const auto value = lookup(lines, "steam_dir_scanned"))
        config.steam_dir_scanned = core::util::asciiLower(*value) == "true";
    if (const auto value = lookup(lines, "game_user_dir")) config.game_user_dir = core::util::pathFromUtf8(*value);
    return config;
}

bool save_start_config(const fs::path& file, const StartConfig& config) {
    std::vector<std::string> lines = read_lines(file);
    set_key(lines, kAppendComments[0], core::util::pathToUtf8(config.steam_dir));
    set_key(lines, kAppendComments[1], config.steam_dir_scanned ? "true" : "false");
    set_key(lines, kAppendComments[2], core::util::pathToUtf8(config.game_user_dir));
    std::string text;
    for (const std::string& line : lines) text += line + '\n';

    switch (replace_through_temporary(file, text)) {
        case Replaced::Yes: return true;
        case Replaced::Failed: return false;
        case Replaced::FolderNotWritable: break;
    }
    // Last resort for a folder that only lets the file itself be written: in place, so a failure
    // half-way can leave the file shortened.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();  // a failure to close can be the first sign of a full disk
    return !out.fail();
}

}  // namespace plexo::game
