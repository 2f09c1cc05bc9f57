/*
 * Works out which game files two or more enabled mods of a load order supply, and how each mod
 * fares. find_conflicts takes one pass over the shared load-order walk, giving each distinct file
 * a slot and creating a supplier list only when a second mod turns up. It then sorts the contested
 * files and tallies each mod's contested files, losses and rivals to choose its kind. The label,
 * key and summary functions render a kind for display. read_conflicts does all this from the store
 * snapshot under the installed-mods lock, returning any error as a message rather than throwing.
 */
#include "mods/conflicts.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "mods/installed_mods_lock.h"
#include "mods/store_snapshot.h"

namespace plexo::mods {

namespace fs = std::filesystem;

// Linear search; returns null for an id that is not an enabled mod of the order.
const ModConflicts* ConflictReport::find(std::uint64_t id) const {
    const auto it = std::find_if(mods.begin(), mods.end(), [id](const ModConflicts& mod) { return mod.id == id; });
    return it == mods.end() ? nullptr : &*it;
}

ConflictReport find_conflicts(const ModIdList& order, const ModIdSet& enabled, const ManifestIndex& index) {
    ConflictReport report;
    std::unordered_map<std::uint64_t, std::size_t> position;  // enabled mod → its place in report.mods
    for (const std::uint64_t id : order) {
        // Disabled ids and repeated ids are skipped, so each enabled mod gets exactly one entry,
        // in load order.
        if (enabled.count(id) == 0 || !position.try_emplace(id, report.mods.size()).second) continue;
        report.mods.push_back(ModConflicts{id, ConflictKind::None, 0, 0, {}, {}});
    }

    // One slot per distinct file; a supplier list is made only for the few files a second mod supplies.
    constexpr std::size_t kAlone = static_cast<std::size_t>(-1);
    // `first` is the winning mod, and a supplier list runs in load order, top supplier first.
    struct Slot {
        const fs::path* rel;  // the first supplier's spelling, alive in `index`
        std::uint64_t first;
        std::size_t shared;   // its list in `suppliers`, or kAlone
    };
    std::vector<Slot> slots;
    std::vector<std::vector<std::uint64_t>> suppliers;
    std::uint64_t current = 0;
    ModConflicts* mod = nullptr;
    for_each_supplied_file(order, enabled, index, [&](const SuppliedFile& file) {
        if (mod == nullptr || file.id != current) {
            current = file.id;
            mod = &report.mods[position.at(file.id)];
        }
        // file.file equals slots.size() exactly when the key is met for the first time, since
        // numbers are handed out in order; that mod wins the file and counts it.
        if (file.file == slots.size()) {
            slots.push_back(Slot{&file.rel, file.id, kAlone});
            ++mod->files;
            return;
        }
        Slot& slot = slots[file.file];
        // Two spellings of one file in one manifest are still one file of that mod.
        if ((slot.shared == kAlone ? slot.first : suppliers[slot.shared].back()) == file.id) return;
        if (slot.shared == kAlone) {
            slot.shared = suppliers.size();
            // The winner's id goes into the new list first, keeping each list top supplier first.
            suppliers.push_back({slot.first});
        }
        suppliers[slot.shared].push_back(file.id);
        // `files` counts every distinct file a mod supplies, whether it wins or loses it.
        ++mod->files;
    });

    for (const Slot& slot : slots)
        if (slot.shared != kAlone) report.files.push_back(ContestedFile{*slot.rel, std::move(suppliers[slot.shared])});
    std::sort(report.files.begin(), report.files.end(),
              [](const ContestedFile& a, const ContestedFile& b) { return a.rel < b.rel; });

    // i is the file's place after sorting, so `contested` holds indices into report.files in path
    // order. For suppliers [2, 9, 5], mod 2 loses nothing, while 9 and 5 each lose one. Mod 2's
    // rivals gain 9 and 5.
    for (std::size_t i = 0; i < report.files.size(); ++i) {
        const std::vector<std::uint64_t>& suppliers = report.files[i].mods;
        for (std::size_t rank = 0; rank < suppliers.size(); ++rank) {
            ModConflicts& mod = report.mods[position.at(suppliers[rank])];
            mod.contested.push_back(i);
            if (rank > 0) ++mod.lost;
            for (const std::uint64_t other : suppliers)
                if (other != mod.id) mod.rivals.push_back(other);
        }
    }
    for (ModConflicts& mod : report.mods) {
        // Rivals are ordered by load-order position, which puts equal ids next to each other so
        // that unique can drop the repeats.
        std::sort(mod.rivals.begin(), mod.rivals.end(),
                  [&](std::uint64_t a, std::uint64_t b) { return position.at(a) < position.at(b); });
        mod.rivals.erase(std::unique(mod.rivals.begin(), mod.rivals.end()), mod.rivals.end());
        if (mod.contested.empty()) {
            mod.kind = ConflictKind::None;
        } else if (mod.lost == 0) {
            mod.kind = ConflictKind::WinsAll;
        } else {
            // A mod with 3 files that loses all 3 is LosesAll; if it loses 1 of its 3, it is
            // LosesSome.
            mod.kind = mod.lost == mod.files ? ConflictKind::LosesAll : ConflictKind::LosesSome;
        }
    }
    return report;
}

std::string_view conflict_label(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::None: return "";
        case ConflictKind::WinsAll: return "全部生效";
        case ConflictKind::LosesSome: return "部分被覆盖";
        case ConflictKind::LosesAll: return "被完全覆盖";
    }
    return "";
}

std::string_view conflict_key(ConflictKind kind) {
    switch (kind) {
        case ConflictKind::None: return "none";
        case ConflictKind::WinsAll: return "wins_all";
        case ConflictKind::LosesSome: return "loses_some";
        case ConflictKind::LosesAll: return "loses_all";
    }
    return "none";
}

std::string conflict_summary(const ModConflicts& mod) {
    // For a mod that loses 2 files to mods 3 and 8, the text gives 2 rivals and then 2 overwritten
    // files.
    if (mod.kind == ConflictKind::None) return {};
    std::string text = "与 ";
    text += std::to_string(mod.rivals.size());
    text += " 个 Mod 冲突，";
    switch (mod.kind) {
        case ConflictKind::None: break;
        case ConflictKind::WinsAll: text += "文件均未被覆盖"; break;
        case ConflictKind::LosesSome: text += std::to_string(mod.lost) + " 个文件被覆盖"; break;
        case ConflictKind::LosesAll: text += "全部 " + std::to_string(mod.lost) + " 个文件被覆盖"; break;
    }
    return text;
}

ConflictQuery read_conflicts(const fs::path& root) {
    ConflictQuery query;
    try {
        // The snapshot and the manifests are read during one hold of the lock.
        std::scoped_lock lock(installed_mods_lock(root));
        const StoreSnapshot store = read_snapshot(root);
        ModIdList enabled_mods;
        for (const std::uint64_t id : store.order)
            if (store.enabled.count(id) != 0) enabled_mods.push_back(id);
        // Only enabled mods' manifests are read, since find_conflicts never visits disabled ones;
        // with none enabled, build_index returns at once without checking the backup folders.
        query.report = find_conflicts(store.order, store.enabled, build_index(root, enabled_mods, {}));
        query.ok = true;
    } catch (const std::exception& e) {
        query.message = e.what();
    } catch (...) {
        query.message = "未知错误";
    }
    return query;
}

}  // namespace plexo::mods
