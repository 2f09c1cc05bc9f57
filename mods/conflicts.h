#pragma once
// Which enabled mods supply the same game file, and which of them the game gets. Computed from the
// store's own records only (the manifests, the enabled set, the load order), with the rule the apply
// plan uses (for_each_supplied_file, apply_plan.h): the topmost enabled supplier wins. No file content
// is read, so the answer costs a few milliseconds for a thousand mods and is what the next activation
// would write.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mods/apply_plan.h"

namespace plexo::mods {

enum class ConflictKind {
    None,       // no file of the mod is supplied by another enabled mod
    WinsAll,    // it shares files, and wins every one of them
    LosesSome,  // a mod above it wins some of its files
    LosesAll,   // mods above it win every file it has: enabled, yet the game sees nothing of it
};

struct ContestedFile {
    std::filesystem::path rel;         // below the game folder's 0000, as the winner's manifest spells it
    std::vector<std::uint64_t> mods;   // the enabled mods supplying it, in load order; front() wins
    std::uint64_t winner() const { return mods.front(); }
};

struct ModConflicts {
    std::uint64_t id = 0;
    ConflictKind kind = ConflictKind::None;
    std::size_t files = 0;               // game files the mod supplies (its manifest's "files")
    std::size_t lost = 0;                // of those, the ones a mod above it wins
    std::vector<std::size_t> contested;  // its files another enabled mod supplies too: indices into
                                         // ConflictReport::files, by path
    std::vector<std::uint64_t> rivals;   // the other enabled mods it shares a file with, in load order
};

struct ConflictReport {
    std::vector<ModConflicts> mods;    // every enabled mod of the order, in load order
    std::vector<ContestedFile> files;  // every file two or more enabled mods supply, sorted by path

    const ModConflicts* find(std::uint64_t id) const;  // nullptr for a mod that is not enabled
    bool any() const { return !files.empty(); }
};

// The conflicts among the enabled mods of `order`. Throws "Mod 清单不存在" when an enabled mod of the
// order has no manifest in `index`.
ConflictReport find_conflicts(const ModIdList& order, const ModIdSet& enabled, const ManifestIndex& index);

// The marker text of a kind: "" (None), "全部生效", "部分被覆盖", "被完全覆盖".
std::string_view conflict_label(ConflictKind kind);

// A stable name for scripts: "none", "wins_all", "loses_some", "loses_all".
std::string_view conflict_key(ConflictKind kind);

// One line for a tooltip: "与 2 个 Mod 冲突，1 个文件被覆盖"; "与 1 个 Mod 冲突，文件均未被覆盖" when it
// wins all; "与 2 个 Mod 冲突，全部 3 个文件被覆盖" when it loses all; "" without conflicts.
std::string conflict_summary(const ModConflicts& mod);

struct ConflictQuery {
    bool ok = false;
    std::string message;  // the failure, for the user
    ConflictReport report;
};

// Reads the load order, the enabled set and the enabled mods' manifests under the installed-mods lock
// and computes their conflicts. Never throws: a failing read is a result with `ok` false and the
// store's message.
ConflictQuery read_conflicts(const std::filesystem::path& root);

}  // namespace plexo::mods
