#pragma once
// Finding game files that changed outside Plexo. Steam rewrites game files on every update and puts
// the originals back when it verifies the game; neither asks Plexo. The check compares every game file
// the desired state covers (derive_state over the current order and enabled set) with what it should
// be, and names what happened to each one that differs.
//
// Two layers: `classify` decides from facts about one file (pure, no disk), asking for one more
// comparison at a time until it can decide; `examine_game_files` gathers those facts from the disk in
// the order classify asks for them, so the common case — a file whose status still equals the record
// of what Plexo wrote (game_state_record.h) — costs one lstat and no read.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mods/apply_plan.h"
#include "mods/game_state_record.h"

namespace plexo::mods {

enum class GameFileState {
    AsExpected,     // the file is what the desired state says
    ModMissing,     // equals the shared backup while a mod should supply it: the original was put back
    UpdatedByGame,  // equals neither what it should be nor the shared backup: a new original
    Missing,        // the file should exist and does not
    CreatedByGame,  // only mods create this file, and the game now has one of its own
    OtherModFile,   // holds another installed mod's version of the file: left over by Plexo itself
    Unreadable,     // not a regular file, or it could not be read
};
inline constexpr std::size_t kGameFileStateCount = 7;

// Short Chinese label for lists and counts, e.g. "被游戏更新".
std::string_view state_label(GameFileState state);
// The name used in JSON, e.g. "updated_by_game".
std::string_view state_key(GameFileState state);

// ---- the decision -----------------------------------------------------------------------------------

enum class ExpectedSource { ModFile, Backup, Absent };
enum class Presence { Missing, Regular, Unusable };
enum class RecordMatch { NoEntry, Matches, Differs };
enum class Comparison { Unknown, Same, Different, SourceMissing };

struct GameFileFacts {
    ExpectedSource expected = ExpectedSource::Backup;
    Presence presence = Presence::Regular;
    RecordMatch record = RecordMatch::NoEntry;
    Comparison expected_file = Comparison::Unknown;  // the game file against what it should be
    Comparison backup = Comparison::Unknown;         // against the shared backup (ModFile only)
    Comparison other_mods = Comparison::Unknown;     // against every other installed mod's version
};

enum class Probe { None, ExpectedFile, Backup, OtherMods };

struct Verdict {
    Probe probe = Probe::None;  // not None: compare this and classify again
    GameFileState state = GameFileState::AsExpected;
};

Verdict classify(const GameFileFacts& facts);

// ---- the disk -----------------------------------------------------------------------------------------

struct ExaminedFile {
    std::string key;             // path key
    std::filesystem::path rel;
    GameFileState state = GameFileState::AsExpected;
    std::optional<FileStamp> stamp;     // of the game file as it was examined, when it is a regular file
    bool read_by_content = false;
    std::uint64_t mod_id = 0;           // differing files: the mod that should supply it; 0: none
    std::uint64_t found_mod_id = 0;     // OtherModFile: the mod whose version is there
    std::filesystem::path found_root;   // OtherModFile: that mod's 0000 folder
    std::string detail;                 // Unreadable: what went wrong
};

struct ExamineInput {
    std::filesystem::path root;       // program directory
    std::filesystem::path game_0000;  // game_user_dir/0000
    const TargetState* desired = nullptr;
    const GameStateRecord* record = nullptr;
    // The manifests of every installed mod; called only when another mod's version must be compared.
    std::function<const ManifestIndex&()> index;
};

// Examines the files of `keys` (keys of *input.desired), in that order. Never throws for one file's
// problem (that file is Unreadable); throws when the game folder itself cannot be opened.
std::vector<ExaminedFile> examine_game_files(const ExamineInput& input, const std::vector<std::string>& keys);

// ---- the check ------------------------------------------------------------------------------------------

struct GameFileFinding {
    std::filesystem::path rel;
    GameFileState state = GameFileState::AsExpected;
    std::uint64_t mod_id = 0;        // the mod that should supply the file; 0: the original or nothing
    std::uint64_t found_mod_id = 0;  // OtherModFile: the mod whose version is there
    std::string detail;              // Unreadable: what went wrong
};

struct GameFolderReport {
    bool ok = false;       // the check ran; when false, `message` says why
    std::string message;   // the failure, or a one-line summary
    std::size_t checked = 0;          // game files the desired state covers
    std::size_t read_by_content = 0;  // of those, compared by content (the record did not vouch for them)
    std::array<std::size_t, kGameFileStateCount> counts{};  // by GameFileState
    std::vector<GameFileFinding> differences;              // every file not AsExpected, sorted by path

    std::size_t count(GameFileState state) const { return counts[static_cast<std::size_t>(state)]; }
    bool consistent() const { return ok && differences.empty(); }
};

// Checks the game folder against the store, under the installed-mods lock; changes nothing. Never
// throws. Failures: the store's read errors, "game_user_dir/0000 不存在或不是目录". Summary on success:
// "游戏文件均与 Mod 状态一致（N 个文件）" or "检测到游戏文件在 Plexo 之外被更改（可能是游戏更新）：" and
// the counts (difference_counts_text).
GameFolderReport check_game_folder(const std::filesystem::path& root, const std::filesystem::path& game_dir);

// "被游戏更新 2 个，缺少 Mod 文件 1 个": the non-zero counts of the differing kinds, in kind order.
std::string difference_counts_text(const GameFolderReport& report);

}  // namespace plexo::mods
