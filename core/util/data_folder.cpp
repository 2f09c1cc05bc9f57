/*
 * Decides where start.ini, mods/ and downloads/ live and prepares that folder.
 * gatherDataFolderFacts reads the program directory and the environment, chooseDataFolder applies
 * the rule to those facts without side effects, and openDataFolder then creates the user data home
 * and moves a build tree's store into it, falling back to the program directory when the move does
 * not go through. dataFolder hands out one process-wide DataFolder under a mutex, decided by the
 * rule alone until useDataFolder replaces it.
 */
#include "core/util/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"

#ifndef PLEXO_SHARE_FROM_BIN
// Relative to the executable's bin folder; programFilePaths normalises the "..".
#define PLEXO_SHARE_FROM_BIN "../share/plexo"
#endif

namespace core::util {

namespace fs = std::filesystem;

namespace {

// The data a store consists of, in the order it is moved: the store first, as it matters most.
constexpr const char* kDataEntries[] = {"mods", "downloads", "start.ini"};

// symlink_status makes a dangling symlink count as present; a status error counts as absent.
bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Asked of the kernel with the effective IDs: a read-only mount answers EROFS even to root.
bool writable(const fs::path& folder) { return ::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0; }

std::string systemText(int error) { return std::generic_category().message(error); }

fs::path homeDirectory() {
    // An empty HOME is ignored like an unset one, and the passwd entry is asked instead.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
    std::string buffer(16384, '\0');
    passwd entry{};
    passwd* found = nullptr;
    // Any failure, including a buffer too small for the entry, gives an empty path, which
    // userDataHome treats as no home.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        return fs::path(found->pw_dir);
    return {};
}

// mkdir -p with mode 0700 for every folder it creates (the XDG rule for missing base folders).
bool createPrivateFolders(const fs::path& folder, std::string& error) {
    fs::path current;
    // Iterating a path yields its components from the root, so "/a/b" creates "/", "/a" and "/a/b"
    // in turn; EEXIST lets existing levels pass.
    for (const fs::path& part : folder) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0 || errno == EEXIST) continue;
        error = "无法创建数据目录 " + pathToUtf8(current) + "：" + systemText(errno);
        return false;
    }
    std::error_code ec;
    // mkdir also answers EEXIST when a file holds the name, so this check catches a non-folder in
    // the folder's place.
    if (!fs::is_directory(folder, ec)) {
        error = "无法创建数据目录 " + pathToUtf8(folder) + "：" + systemText(ENOTDIR);
        return false;
    }
    return true;
}

// Moves start.ini, mods/ and downloads/ from a build tree into `target` as one step: either all that
// exist are moved, or none is. Returns the notice for the user; `moved` tells which way it went.
std::string moveBuildTreeStore(const fs::path& program_dir, const fs::path& target, bool& moved) {
    moved = false;
    std::vector<const char*> present;
    for (const char* name : kDataEntries)
        if (entryExists(program_dir / name)) present.push_back(name);
    // Nothing to move counts as moved, so the user data home is used.
    if (present.empty()) {
        moved = true;
        return {};
    }
    const std::string keep = "；继续使用构建目录中的数据：" + pathToUtf8(program_dir);
    // A name already present in the target stops everything before any rename, so nothing is
    // merged or overwritten.
    for (const char* name : present) {
        if (entryExists(target / name))
            return "构建目录中的 Mod 存储未移动：数据目录中已有 " + pathToUtf8(target / name) +
                   "，两份数据需要手动合并" + keep;
    }
    std::vector<const char*> done;
    for (const char* name : present) {
        if (::rename((program_dir / name).c_str(), (target / name).c_str()) == 0) {
            done.push_back(name);
            continue;
        }
        const int error = errno;
        std::string undo;
        // Renames already done are undone in reverse order; the message asks for a manual move
        // only when a move back failed.
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (::rename((target / *it).c_str(), (program_dir / *it).c_str()) != 0)
                undo += "；无法移回 " + pathToUtf8(target / *it) + "：" + systemText(errno);
        }
        return "无法把构建目录中的 Mod 存储移到数据目录：rename " + pathToUtf8(program_dir / name) + " → " +
               pathToUtf8(target / name) + "：" + systemText(error) + undo +
               (undo.empty() ? keep : "；请手动把它们移到 " + pathToUtf8(target));
    }
    moved = true;
    std::string names;
    for (const char* name : present) names += (names.empty() ? "" : "、") + std::string(name);
    return "已把构建目录中的 Mod 存储（" + names + "）移到数据目录 " + pathToUtf8(target) + "，清理构建目录不会再删除它";
}

// Function-local statics are built on first call, so both exist before any caller locks or reads
// them.
std::mutex& processFolderMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<DataFolder>& processFolder() {
    static std::optional<DataFolder> folder;
    return folder;
}

}  // namespace

fs::path userDataHome(const DataFolderFacts& facts) {
    fs::path base;
    // For example XDG_DATA_HOME="data" is relative and ignored in favour of $HOME/.local/share;
    // with neither absolute the empty result keeps the program directory.
    if (facts.xdg_data_home && !facts.xdg_data_home->empty() && pathFromUtf8(*facts.xdg_data_home).is_absolute()) {
        base = pathFromUtf8(*facts.xdg_data_home);
    } else if (facts.home.is_absolute()) {
        base = facts.home / ".local" / "share";
    }
    return base.empty() ? fs::path() : (base / "plexo").lexically_normal();
}

DataFolderChoice chooseDataFolder(const DataFolderFacts& facts) {
    const DataFolderChoice portable{DataFolderKind::ProgramDirectory, facts.program_dir};
    const fs::path home = userDataHome(facts);
    if (home.empty()) return portable;
    const DataFolderChoice user{DataFolderKind::UserDataHome, home};
    // Checked before existing data, so a build tree holding start.ini still goes to the user data
    // home, where openDataFolder moves it.
    if (facts.build_tree) return user;
    if (facts.has_start_ini || facts.has_store) return portable;
    return facts.program_dir_writable ? portable : user;
}

DataFolderFacts gatherDataFolderFacts(const fs::path& program_dir) {
    DataFolderFacts facts;
    facts.program_dir = program_dir;
    facts.program_dir_writable = writable(program_dir);
    facts.has_start_ini = entryExists(program_dir / "start.ini");
    facts.has_store = entryExists(program_dir / "mods");
    facts.build_tree = entryExists(program_dir / std::string(kBuildTreeMarker));
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr) facts.xdg_data_home = std::string(xdg);
    facts.home = homeDirectory();
    return facts;
}

DataFolder openDataFolder(const fs::path& program_dir) {
    const DataFolderFacts facts = gatherDataFolderFacts(program_dir);
    const DataFolderChoice choice = chooseDataFolder(facts);
    DataFolder result{choice.kind, choice.folder, program_dir, userDataHome(facts), false, {}};
    if (choice.kind == DataFolderKind::UserDataHome) {
        std::string error;
        if (!createPrivateFolders(choice.folder, error)) {
            result.notices.push_back(error);
        } else if (facts.build_tree) {
            bool moved = false;
            const std::string notice = moveBuildTreeStore(program_dir, choice.folder, moved);
            if (!notice.empty()) result.notices.push_back(notice);
            if (!moved) {
                result.kind = DataFolderKind::ProgramDirectory;
                result.folder = program_dir;
            }
        }
    }
    // errno still holds faccessat's answer here; a folder that does not exist yet (ENOENT) is not
    // reported as read-only.
    result.read_only = !writable(result.folder) && errno != ENOENT;
    return result;
}

std::string readOnlyDataFolderNotice(const DataFolder& folder) {
    if (!folder.read_only) return {};
    const fs::path home = folder.user_data_home.empty() ? fs::path("~/.local/share/plexo") : folder.user_data_home;
    return "数据目录 " + pathToUtf8(folder.folder) +
           " 是只读的（其中已有 start.ini 或 mods/，数据就保存在那里），需要写入的操作无法完成；"
           "请把程序放到可写的位置，或把其中的 start.ini、mods/ 和 downloads/ 移到 " +
           pathToUtf8(home);
}

const DataFolder& dataFolder() {
    const std::scoped_lock lock(processFolderMutex());
    std::optional<DataFolder>& folder = processFolder();
    // Unlike openDataFolder, this creates and moves nothing and leaves notices empty.
    if (!folder) {
        const fs::path program_dir = programDirectory();
        const DataFolderFacts facts = gatherDataFolderFacts(program_dir);
        const DataFolderChoice choice = chooseDataFolder(facts);
        folder = DataFolder{choice.kind, choice.folder, program_dir, userDataHome(facts), false, {}};
    }
    return *folder;
}

void useDataFolder(DataFolder folder) {
    const std::scoped_lock lock(processFolderMutex());
    // dataFolder returns a reference into this optional, so references handed out earlier now see
    // the new value.
    processFolder() = std::move(folder);
}

std::vector<fs::path> programFilePaths(const fs::path& relative) {
    const fs::path exe = executablePath();
    if (exe.empty()) return {};
    const fs::path dir = exe.parent_path();
    // First beside the executable, then bin/../share/... normalised to the prefix's share folder;
    // empty when the executable path cannot be read.
    return {dir / relative, (dir / PLEXO_SHARE_FROM_BIN / relative).lexically_normal()};
}

fs::path findProgramFile(const fs::path& relative) {
    for (const fs::path& candidate : programFilePaths(relative)) {
        if (entryExists(candidate)) return candidate;
    }
    return {};
}

}  // namespace core::util
