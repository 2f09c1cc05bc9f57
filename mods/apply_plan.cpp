/*
 * Turns mod manifests and two load-order settings into the set of game files a change must
 * rewrite. build_plan reads each manifest once through build_index, then derive_state works out,
 * per path key, where each file should come from for the old and for the new settings. A file's
 * source is the shared backup, nothing, or the winning mod's 0000 folder. Keys whose source root
 * differs go into `changed`. for_each_supplied_file is the one load-order walk that derive_state
 * and the conflict report share, and created_folders lists mod-added folders deepest first.
 */
#include "mods/apply_plan.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "mods/file_kind.h"
#include "mods/mod_replace/path_key.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// Anything file_kind does not report as a directory, or a lookup that sets ec, throws before any
// manifest below that folder is read.
void require_backup_folder(const fs::path& folder) {
    std::error_code ec;
    if (file_kind(folder, ec) != FileKind::Directory || ec) throw std::runtime_error("共享备份目录不安全");
}

// An empty root compares equal only to an empty root.
std::string root_key(const fs::path& root) { return root.empty() ? std::string() : mod_replace::path_key(root); }

// Counts path elements, so depth("a/b/c") is 3; it is used only to order folders deepest first.
std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

}  // namespace

ManifestIndex build_index(const fs::path& root, const ModIdList& old_order, const ModIdList& new_order) {
    const StoreLayout layout{root};
    ManifestIndex index;
    // With both orders empty there is nothing to read, so the backup folders are not even checked.
    if (old_order.empty() && new_order.empty()) return index;
    require_backup_folder(layout.backup_root());
    require_backup_folder(layout.shared_files_dir());
    require_backup_folder(layout.shared_root());
    // The old order is read first, then the new one; an id in both is read once, so a mod added or
    // dropped by the change has its manifest for both states.
    for (const ModIdList* order : {&old_order, &new_order})
        for (const std::uint64_t id : *order)
            if (index.find(id) == index.end()) index.emplace(id, read_manifest(layout.manifest_path(id), id));
    return index;
}

TargetState derive_state(const fs::path& root, const ModIdList& order, const ModIdSet& enabled,
                         const ManifestIndex& index) {
    const StoreLayout layout{root};
    const fs::path shared_root = layout.shared_root();

    // Pass 1: game paths that some installed mod added rather than replaced.
    std::unordered_set<std::string> created;
    for (const auto& [id, parsed] : index)
        for (const fs::path& rel : parsed.manifest.created_files) created.insert(mod_replace::path_key(rel));

    // Pass 2: every touched file as the unmodded game has it — its backup, or absent when the game
    // lacks it (a created file without a backup).
    TargetState state;
    for (const auto& [id, parsed] : index) {
        for (const fs::path& rel : parsed.manifest.files) {
            std::string key = mod_replace::path_key(rel);
            // Only the first manifest to list a key, in ascending id order, sets its rel spelling.
            if (state.count(key) != 0) continue;
            fs::path source = shared_root;
            if (created.count(key) != 0) {
                std::error_code ec;
                // A created file counts as absent from the unmodded game only when its backup is
                // confirmed missing; if a backup exists or the lookup fails, the backup stays the
                // source.
                if (file_kind(shared_root / rel, ec) == FileKind::Missing && !ec) source.clear();
            }
            state.emplace(std::move(key), TargetEntry{rel, std::move(source)});
        }
    }

    // Pass 3: the winner of each file supplies it.
    std::uint64_t current = 0;
    fs::path mod_files;
    for_each_supplied_file(order, enabled, index, [&](const SuppliedFile& file) {
        if (!file.wins) return;
        // Caches the mod's folder while consecutive files come from one mod; the empty check
        // covers the first file, because id 0 could be a real id.
        if (mod_files.empty() || file.id != current) {
            current = file.id;
            mod_files = layout.mod_dir(file.id) / "0000";
        }
        // Every winning key was already added in pass 2, since the walk throws for any enabled id
        // not in index; operator[] here only overwrites the source.
        state[file.key].source_root = mod_files;
    });
    return state;
}

void for_each_supplied_file(const ModIdList& order, const ModIdSet& enabled, const ManifestIndex& index,
                            const std::function<void(const SuppliedFile&)>& visit) {
    std::unordered_map<std::string, std::size_t> claimed;  // path key → file number
    for (const std::uint64_t id : order) {
        if (enabled.count(id) == 0) continue;
        const auto found = index.find(id);
        if (found == index.end()) throw std::runtime_error("Mod 清单不存在");
        for (const fs::path& rel : found->second.manifest.files) {
            // try_emplace keeps a key's first number. Say mod 7 lists a/x and b/y, then mod 3
            // lists A/X: a/x gets 0 and b/y gets 1, while A/X reuses 0 with first false, so mod 7
            // wins it.
            const auto [entry, first] = claimed.try_emplace(mod_replace::path_key(rel), claimed.size());
            // The references point into the manifest and into the keys of `claimed`, which stay in
            // place across rehashes, so they remain valid for the whole call.
            visit(SuppliedFile{id, rel, entry->first, entry->second, first});
        }
    }
}

ApplyPlan build_plan(const fs::path& root, const ModIdList& old_order, const ModIdSet& old_enabled,
                     const ModIdList& new_order, const ModIdSet& new_enabled) {
    const ManifestIndex index = build_index(root, old_order, new_order);
    ApplyPlan plan;
    plan.before = derive_state(root, old_order, old_enabled, index);
    plan.after = derive_state(root, new_order, new_enabled, index);

    // Both states hold the same keys because they come from the same index. root_key lets two
    // spellings of one root match and lets an empty root match only another empty one. For
    // example, a file won by mod 5 before that falls back to its backup after is counted as
    // changed.
    for (const auto& [key, entry] : plan.before) {
        const auto after = plan.after.find(key);
        if (after == plan.after.end() || root_key(after->second.source_root) != root_key(entry.source_root))
            plan.changed.push_back(entry.rel);
    }
    std::sort(plan.changed.begin(), plan.changed.end());

    // Folders come from every indexed manifest, old or new, whether or not that mod is enabled.
    plan.created_dirs = created_folders(index);
    return plan;
}

std::vector<fs::path> created_folders(const ManifestIndex& index) {
    std::vector<fs::path> folders;
    std::unordered_set<std::string> seen;
    for (const auto& [id, parsed] : index)
        for (const fs::path& folder : parsed.manifest.created_directories)
            if (seen.insert(mod_replace::path_key(folder)).second) folders.push_back(folder);
    std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
        const std::size_t da = depth(a), db = depth(b);
        // Deeper folders sort first, then by path: a/b/c (depth 3) comes before a/b (2), which
        // comes before a, so a child is listed ahead of its parent.
        return da != db ? da > db : a < b;
    });
    return folders;
}

}  // namespace plexo::mods
