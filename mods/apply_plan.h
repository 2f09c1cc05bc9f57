#pragma once
// Deciding what the game folder must look like. The state of every game file that any installed mod
// lists is derived, never remembered: it comes from the topmost enabled mod (in load order) that
// supplies it, else from the shared backup of the unmodded file, else — for a file the unmodded game
// does not have — it must not exist. A transaction derives the state before and after its change
// and rewrites only the files whose source differs. Files that no installed mod lists are never
// touched.
//
// Paths are compared by their path key (mod_replace::path_key: UTF-8, '\' as '/', ASCII letters
// lowered), so two manifests spelling one game file differently still mean the same file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mods/backup_manifest.h"

namespace plexo::mods {

using ModIdList = std::vector<std::uint64_t>;  // a load order, top first
using ModIdSet = std::set<std::uint64_t>;      // the enabled mods

// Parsed manifests of the mods a transaction involves, by id.
using ManifestIndex = std::map<std::uint64_t, ParsedManifest>;

// Where one game file comes from.
struct TargetEntry {
    std::filesystem::path rel;          // game-relative path, the first spelling met
    std::filesystem::path source_root;  // the file is source_root / rel; empty: the file must not exist
};

// The desired state of every touched game file, by path key.
using TargetState = std::map<std::string, TargetEntry>;

struct ApplyPlan {
    TargetState before;
    TargetState after;
    std::vector<std::filesystem::path> changed;       // rels whose source differs, sorted by path
    std::vector<std::filesystem::path> created_dirs;  // folders mods added to the game, deepest first
};

// One file of an enabled mod, as the load-order rule meets it.
struct SuppliedFile {
    std::uint64_t id = 0;
    const std::filesystem::path& rel;  // as the mod's manifest spells it
    const std::string& key;            // its path key
    std::size_t file = 0;              // the file's number, counting distinct path keys from 0 as met
    bool wins = false;                 // the mod is the topmost enabled supplier of the file
};

// The load-order rule: the files of the enabled mods of `order`, top first and in manifest order, each
// passed to `visit`; the first mod met with a path key wins that file. Throws "Mod 清单不存在" when an
// enabled mod of the order has no manifest in `index`.
void for_each_supplied_file(const ModIdList& order, const ModIdSet& enabled, const ManifestIndex& index,
                            const std::function<void(const SuppliedFile&)>& visit);

// Reads the manifest of every distinct id of `old_order` then `new_order`. When either order is not
// empty, P/mods/backup, its files and files/0000 must be real directories ("共享备份目录不安全").
// Any manifest error is thrown as it is.
ManifestIndex build_index(const std::filesystem::path& root, const ModIdList& old_order, const ModIdList& new_order);

// The desired state for `order` with the `enabled` mods. Throws "Mod 清单不存在" when an enabled mod
// of the order has no manifest in `index`.
TargetState derive_state(const std::filesystem::path& root, const ModIdList& order, const ModIdSet& enabled,
                         const ManifestIndex& index);

// The change from (old order, old enabled) to (new order, new enabled).
ApplyPlan build_plan(const std::filesystem::path& root, const ModIdList& old_order, const ModIdSet& old_enabled,
                     const ModIdList& new_order, const ModIdSet& new_enabled);

// The folders the indexed mods added to the game, each once, deepest first.
std::vector<std::filesystem::path> created_folders(const ManifestIndex& index);

}  // namespace plexo::mods
