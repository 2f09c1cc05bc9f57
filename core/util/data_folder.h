#pragma once
// Where Plexo keeps its data: start.ini, the mod store mods/ and downloads/. Both plexo and plexoctl
// take it from here, so they always share one store.
//
// Portable use keeps the data in the program directory: an unpacked archive, a USB stick, a folder the
// user can write to, or one that already holds start.ini or mods/. An installed copy (a program
// directory the user cannot write, e.g. /usr/bin) keeps it in $XDG_DATA_HOME/plexo. A build tree counts
// as installed: `rm -rf build` must never take the shared backups of the game's original files with it.
// The build marks its bin/ folder with kBuildTreeMarker for that.
//
// The files the program is delivered with (assets/, data/) are found separately, by programFilePaths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core::util {

// File the build puts beside its executables; a program directory holding it is a build tree.
inline constexpr std::string_view kBuildTreeMarker = ".plexo-build-tree";

// What the data-folder rule looks at. gatherDataFolderFacts reads them from the system.
struct DataFolderFacts {
    std::filesystem::path program_dir;
    bool program_dir_writable = false;
    bool has_start_ini = false;  // program_dir/start.ini exists (any kind)
    bool has_store = false;      // program_dir/mods exists (any kind)
    bool build_tree = false;     // program_dir holds kBuildTreeMarker
    std::optional<std::string> xdg_data_home;  // nullopt when unset
    std::filesystem::path home;  // $HOME, else the user's passwd entry; may be empty
};

enum class DataFolderKind {
    ProgramDirectory,  // portable: the data lives beside the executable
    UserDataHome,      // $XDG_DATA_HOME/plexo or ~/.local/share/plexo
};

struct DataFolderChoice {
    DataFolderKind kind = DataFolderKind::ProgramDirectory;
    std::filesystem::path folder;
};

// The rule, without touching the system:
//   build tree                                         → user data home
//   start.ini or mods/ already in the program directory → program directory (writable or not)
//   writable program directory                          → program directory
//   otherwise                                           → user data home
// The user data home is $XDG_DATA_HOME/plexo when that is set to an absolute path; an unset, empty or
// relative value is ignored (as the XDG base directory rule says) in favour of ~/.local/share/plexo.
// Without an absolute home either there is no user data home, and the program directory is used.
DataFolderChoice chooseDataFolder(const DataFolderFacts& facts);

// The user data home of the rule above, or an empty path when there is none.
std::filesystem::path userDataHome(const DataFolderFacts& facts);

// The facts for `program_dir` from the file system and the environment. Writability is asked of the
// kernel (so a read-only mount stops root too), never guessed from permission bits.
DataFolderFacts gatherDataFolderFacts(const std::filesystem::path& program_dir);

// The data folder of this process.
struct DataFolder {
    DataFolderKind kind = DataFolderKind::ProgramDirectory;
    std::filesystem::path folder;
    std::filesystem::path program_dir;
    std::filesystem::path user_data_home;  // where an installed copy keeps its data (empty: none)
    bool read_only = false;             // the folder cannot be written (portable use of a read-only copy)
    std::vector<std::string> notices;   // what opening it did or could not do, for the user (Chinese)
};

// Chooses the data folder for `program_dir`, creates a user data home with mode 0700 when missing, and
// moves a store found in a build tree (start.ini, mods/, downloads/) into the user data home once. When
// that move cannot be made whole (the data home already holds some of those, or a rename fails) nothing
// is moved and the build tree's store stays in use: two stores for one game folder, or a store that
// loses track of its backups, would be worse than a store in the build tree. Never throws.
DataFolder openDataFolder(const std::filesystem::path& program_dir);

// What to tell the user when an operation that writes failed in a read-only data folder: the data
// stays where it is (a portable copy holding start.ini or mods/), so writes cannot succeed until the
// program moves somewhere writable or its data moves to the user data home. Empty when `folder` is
// writable.
std::string readOnlyDataFolderNotice(const DataFolder& folder);

// The process-wide data folder. The program's entry points set it with useDataFolder(openDataFolder(…));
// until then it is decided from programDirectory() by the rule alone, with nothing created or moved.
const DataFolder& dataFolder();
void useDataFolder(DataFolder folder);

// Where a file delivered with the program (relative to the program's files, e.g. "data/folder_index.txt")
// may be, in the order to try: beside the executable, then <prefix>/share/plexo of an installed copy.
std::vector<std::filesystem::path> programFilePaths(const std::filesystem::path& relative);

// The first of programFilePaths that exists, or an empty path.
std::filesystem::path findProgramFile(const std::filesystem::path& relative);

}  // namespace core::util
