/*
 * Finds the game's LocalData folders in Steam libraries, checks a typed LocalData path, lists its
 * user folders and derives the game executable from a user folder. Each step matches a child name
 * ignoring ASCII case and must be a real directory, not a link. The scan tries steam and
 * steamlibrary folders under each drive root, then the libraries named by the libraryfolders.vdf
 * of those roots and of the fixed list roots. CandidateList drops a LocalData reached twice by
 * device and inode.
 */
#include "game/steam_detection.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <utility>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "game/library_folders.h"

namespace plexo::game {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGameFolder = "yu-gi-oh!  master duel";

bool name_equals(const fs::path& name, std::string_view expected) {
    return core::util::asciiEqualsIgnoringCase(core::util::pathToUtf8(name), expected);
}

bool is_regular_file_itself(const fs::path& path) {
    std::error_code ec;
    // Links are not followed, so a link to a vdf file is no mark.
    return fs::symlink_status(path, ec).type() == fs::file_type::regular && !ec;
}

// Steam's marks in a library folder that is not named steam or steamlibrary.
bool has_library_mark(const fs::path& folder) {
    return is_regular_file_itself(folder / "libraryfolder.vdf") ||
           is_regular_file_itself(folder / "steamapps" / "libraryfolders.vdf");
}

fs::path without_trailing_separators(fs::path path) {
    // Only '/' is stripped, and a lone "/" is kept.
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Collects candidates, dropping a LocalData folder already listed (the same folder can be reached
// from a drive root and from Steam's list, or through two mount points).
class CandidateList {
public:
    void add(GameLocationCandidate candidate) {
        struct stat st {};
        // A folder that cannot be stat'ed is still added, without entering the seen set, so it
        // never counts as a duplicate.
        if (::stat(candidate.local_data.c_str(), &st) == 0 && !seen_.insert({st.st_dev, st.st_ino}).second) return;
        list_.push_back(std::move(candidate));
    }
    std::vector<GameLocationCandidate> take() { return std::move(list_); }

private:
    std::set<std::pair<dev_t, ino_t>> seen_;
    std::vector<GameLocationCandidate> list_;
};

}  // namespace

bool is_usable_directory(const fs::path& path) {
    if (path.empty()) return false;
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    // A link is refused even when it points to a directory, and any status error counts as not
    // usable.
    if (ec || own.type() == fs::file_type::symlink) return false;
    return fs::is_directory(fs::status(path, ec)) && !ec;
}

std::optional<fs::path> find_child_directory(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    // A listing that fails part-way ends as if it were complete.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        // When several entries differ only in letter case, the first in listing order wins.
        if (name_equals(entry.filename(), name) && is_usable_directory(entry)) return entry;
    }
    return std::nullopt;
}

std::optional<GameLocationCandidate> find_local_data(const fs::path& steam_root) {
    fs::path folder = steam_root;
    // For example root/SteamApps/Common/<game folder>/LocalData, each level matched ignoring case;
    // a missing level ends the search.
    for (const std::string_view level : {std::string_view("steamapps"), std::string_view("common"), kGameFolder,
                                         std::string_view("localdata")}) {
        auto child = find_child_directory(folder, level);
        if (!child) return std::nullopt;
        folder = std::move(*child);
    }
    return GameLocationCandidate{steam_root, folder};
}

std::vector<GameLocationCandidate> scan_steam_libraries(const ScanRoots& roots) {
    CandidateList candidates;
    std::vector<fs::path> list_roots;
    // Pass 1: Steam roots by their usual names, directly below each root.
    for (const fs::path& root : roots.drive_roots) {
        // Both names are tried under each root, so one root can give two Steam roots.
        for (const std::string_view name : {"steam", "steamlibrary"}) {
            const auto steam_root = find_child_directory(root, name);
            if (!steam_root) continue;
            // Kept as a list root even without the game, since its libraryfolders.vdf can name
            // libraries elsewhere.
            list_roots.push_back(*steam_root);
            if (auto candidate = find_local_data(*steam_root)) candidates.add(std::move(*candidate));
        }
    }
    // Pass 2: libraries anywhere, as Steam lists them (an SD card, a second disk with another name).
    list_roots.insert(list_roots.end(), roots.library_list_roots.begin(), roots.library_list_roots.end());
    for (const fs::path& steam_root : list_roots) {
        // A Steam root listed twice is read twice; the repeated LocalData is then dropped by
        // CandidateList.
        for (const fs::path& library : read_library_folders(steam_root / "steamapps" / "libraryfolders.vdf")) {
            // A listed library that is missing, such as an unmounted SD card, or that is a link,
            // is skipped.
            if (!is_usable_directory(library)) continue;
            if (auto candidate = find_local_data(library)) candidates.add(std::move(*candidate));
        }
    }
    return candidates.take();
}

std::vector<GameLocationCandidate> scan_steam_libraries() {
    return scan_steam_libraries(scan_roots_for(current_scan_environment()));
}

std::vector<fs::path> list_user_folders(const fs::path& local_data) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::directory_iterator it(local_data, ec);
    if (ec) return folders;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& entry = it->path();
        // "00000000" is excluded by exact name; sorting by path makes the order independent of the
        // listing.
        if (entry.filename() != "00000000" && is_usable_directory(entry)) folders.push_back(entry);
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::optional<GameLocationCandidate> validate_local_data(std::string_view typed_path) {
    // A trailing separator is what a pasted or completed path often ends in; it names the same folder.
    const fs::path local_data = without_trailing_separators(core::util::pathFromUtf8(typed_path));
    // The typed path must itself be a LocalData directory; its parents are then checked up to the
    // library.
    if (!is_usable_directory(local_data) || !name_equals(local_data.filename(), "localdata")) return std::nullopt;
    const fs::path game = local_data.parent_path();
    const fs::path common = game.parent_path();
    const fs::path steamapps = common.parent_path();
    const fs::path library = steamapps.parent_path();
    // Each parent must be a real step up; at the file system root parent_path() stops changing.
    const std::array<std::pair<const fs::path*, const fs::path*>, 4> steps{
        {{&local_data, &game}, {&game, &common}, {&common, &steamapps}, {&steamapps, &library}}};
    // Typing "/localdata" makes game and common both "/", so the check stops before any name is
    // compared.
    for (const auto& [child, parent] : steps)
        if (*child == *parent || !is_usable_directory(*parent)) return std::nullopt;
    if (!name_equals(game.filename(), kGameFolder) || !name_equals(common.filename(), "common") ||
        !name_equals(steamapps.filename(), "steamapps"))
        return std::nullopt;
    const bool named_root = name_equals(library.filename(), "steam") || name_equals(library.filename(), "steamlibrary");
    // A library with another name is accepted only when it holds one of Steam's vdf files.
    if (!named_root && !has_library_mark(library)) return std::nullopt;
    return GameLocationCandidate{library, local_data};
}

fs::path game_executable_path(const fs::path& game_user_dir) {
    if (game_user_dir.empty()) return {};
    const fs::path user = without_trailing_separators(game_user_dir);
    // The user folder sits in LocalData inside the game folder, so .../<game>/LocalData/12345
    // gives .../<game>/masterduel.exe.
    return user.parent_path().parent_path() / "masterduel.exe";
}

}  // namespace plexo::game
