// Conflicts and profiles, each against its target:
// 1. the conflicts of 1,000 installed mods x 50 files each, half of them enabled, every mod sharing a
//    few files with others: find_conflicts over the manifests in memory (target <= 20 ms), and
//    read_conflicts with the store read from disk (printed, not a target).
//
// 2. a profile switch that enables 10 more of 1,000 installed mods (500 enabled, 3 files of 16 KiB each:
//    two the mod adds, one it replaces), against enabling the same 10 one by one, alternating in the
//    same run: the medians and their ratio (target <= 1.0).
//
// Every figure is printed with the load average, since the machine may be shared.
//
// Usage: conflicts_profiles_bench [work folder]   (defaults to the temporary directory; it should be on
// the disk the game would use)

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "mods/conflicts.h"
#include "mods/load_order.h"
#include "mods/mod_actions.h"
#include "mods/profiles.h"
#include "mods/records.h"
#include "mods/store_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::bench;
using namespace plexo::mods;

constexpr std::size_t kMods = 1000;
constexpr std::size_t kFilesPerMod = 50;
constexpr std::size_t kSharedPerMod = 5;   // of the 50, files drawn from a pool many mods replace
constexpr std::size_t kSharedPool = 250;

// Game-like names ("3f/0001a2c4"): each mod's own files, and the pool of popular files.
fs::path own_file(std::size_t mod, std::size_t k) {
    char name[32];
    std::snprintf(name, sizeof name, "%02zx/%08zx", (mod * 7 + k) % 256, mod * kFilesPerMod + k);
    return name;
}
fs::path shared_file(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "card/%06zx", n);
    return name;
}

// Seconds of CPU time this process has used: on a shared machine the wall time also holds the wait for
// a core.
double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

Manifest manifest_of(std::uint64_t id) {
    Manifest manifest;
    manifest.id = id;
    for (std::size_t k = 0; k < kFilesPerMod - kSharedPerMod; ++k) manifest.files.push_back(own_file(id, k));
    for (std::size_t k = 0; k < kSharedPerMod; ++k) manifest.files.push_back(shared_file((id * 7 + k * 31) % kSharedPool));
    std::sort(manifest.files.begin(), manifest.files.end());
    manifest.size_bytes = kFilesPerMod * 1024;
    return manifest;
}

int bench_conflicts(const fs::path& work) {
    ModIdList order;
    ModIdSet enabled;
    ManifestIndex index;
    for (std::uint64_t id = 1; id <= kMods; ++id) {
        order.push_back(id);
        if (id % 2 == 0) enabled.insert(id);
        index.emplace(id, ParsedManifest{manifest_of(id), kFilesPerMod * 1024});
    }

    std::vector<double> times, cpu;
    ConflictReport report;
    for (int round = 0; round < 21; ++round) {
        const auto start = Clock::now();
        const double cpu_start = cpu_seconds();
        report = find_conflicts(order, enabled, index);
        cpu.push_back(cpu_seconds() - cpu_start);
        times.push_back(seconds_since(start));
    }
    std::size_t conflicting = 0;
    for (const ModConflicts& mod : report.mods) conflicting += mod.kind != ConflictKind::None;
    std::printf("conflicts of %zu mods x %zu files, %zu enabled: %zu contested files, %zu mods in conflict\n", kMods,
                kFilesPerMod, enabled.size(), report.files.size(), conflicting);
    std::printf("  find_conflicts median %.2f ms (target <= 20 ms; CPU time %.2f ms), load average %s\n",
                median(times) * 1000, median(cpu) * 1000, load_average().c_str());

    // The same store on disk, read under the lock as the page's background job does.
    const fs::path program = work / "conflicts";
    const StoreLayout layout{program};
    fs::create_directories(layout.shared_root());
    fs::create_directories(layout.enabled_root());
    for (const std::uint64_t id : order) {
        fs::create_directories(layout.mod_dir(id));
        write_mod_info(layout.mod_dir(id) / "mod.json", "Mod " + std::to_string(id), "");
        write_manifest(layout.manifest_path(id), index.at(id).manifest);
        if (enabled.count(id) != 0) write_file(layout.enabled_marker(id), std::to_string(id) + "\n");
    }
    save_order(program, order);
    times.clear();
    for (int round = 0; round < 7; ++round) {
        const auto start = Clock::now();
        const ConflictQuery query = read_conflicts(program);
        times.push_back(seconds_since(start));
        if (!query.ok || query.report.files.size() != report.files.size()) {
            std::fprintf(stderr, "read_conflicts failed: %s\n", query.message.c_str());
            return 1;
        }
    }
    std::printf("  read_conflicts (store read from disk) median %.1f ms, load average %s\n", median(times) * 1000,
                load_average().c_str());
    return 0;
}

// 1,000 mods written into a store by hand, as installs would leave them, with every odd one enabled and
// the game folder as the store records it.
constexpr std::size_t kSwitchFileSize = 16 * 1024;

void write_switch_store(const fs::path& program, const fs::path& game) {
    const StoreLayout layout{program};
    fs::create_directories(layout.shared_root());
    fs::create_directories(layout.enabled_root());
    fs::create_directories(game / "m");
    ModIdList order;
    for (std::uint64_t id = 1; id <= kMods; ++id) {
        order.push_back(id);
        const std::string n = std::to_string(id);
        const fs::path replaced = fs::path("r") / (n + ".bytes");
        const fs::path added_dir = fs::path("m") / n;
        Manifest manifest;
        manifest.id = id;
        manifest.files = {replaced, added_dir / "a.bytes", added_dir / "b.bytes"};
        manifest.created_files = {added_dir / "a.bytes", added_dir / "b.bytes"};
        manifest.created_directories = {added_dir};
        manifest.size_bytes = 3 * kSwitchFileSize;
        const bool enabled = id % 2 == 1;
        for (const fs::path& rel : manifest.files) {
            write_filled_file(layout.mod_dir(id) / "0000" / rel, kSwitchFileSize, 'm');
            if (enabled) write_filled_file(game / rel, kSwitchFileSize, 'm');
        }
        write_filled_file(layout.shared_root() / replaced, kSwitchFileSize, 'g');
        if (!enabled) write_filled_file(game / replaced, kSwitchFileSize, 'g');
        write_mod_info(layout.mod_dir(id) / "mod.json", "Mod " + n, "");
        write_manifest(layout.manifest_path(id), manifest);
        if (enabled) write_file(layout.enabled_marker(id), n + "\n");
    }
    save_order(program, order);
}

bool check(const ModActionResult& result, const char* what) {
    if (!result.ok) std::fprintf(stderr, "%s failed: %s\n", what, result.message.c_str());
    return result.ok;
}

int bench_switch(const fs::path& work) {
    const fs::path program = work / "switch";
    const fs::path game_user_dir = work / "game";
    write_switch_store(program, game_user_dir / "0000");
    std::vector<std::uint64_t> ten;
    for (std::uint64_t id = 2; id <= 20; id += 2) ten.push_back(id);

    if (!check(save_profile(program, "A", ExistingProfile::Refuse), "save A")) return 1;
    for (const std::uint64_t id : ten)
        if (!check(set_enabled(program, game_user_dir, id, Activation::Enable), "enable")) return 1;
    if (!check(save_profile(program, "B", ExistingProfile::Refuse), "save B")) return 1;
    const auto apply = [&](const char* name) {
        const ProfileApplyResult result = apply_profile(program, game_user_dir, name);
        return check({result.ok, result.message}, "apply");
    };
    if (!apply("A")) return 1;

    std::vector<double> one_by_one, switched;
    for (int round = 0; round < 5; ++round) {
        run_command({"sync"});
        auto start = Clock::now();
        for (const std::uint64_t id : ten)
            if (!check(set_enabled(program, game_user_dir, id, Activation::Enable), "enable")) return 1;
        one_by_one.push_back(seconds_since(start));
        if (!apply("A")) return 1;

        run_command({"sync"});
        start = Clock::now();
        if (!apply("B")) return 1;
        switched.push_back(seconds_since(start));
        if (!apply("A")) return 1;
        std::printf("round %d: switch %.3f s, ten enables %.3f s\n", round + 1, switched.back(), one_by_one.back());
    }
    std::printf("profile switch enabling 10 of %zu mods (%zu enabled, 3 files x %zu KiB each):\n", kMods, kMods / 2,
                kSwitchFileSize / 1024);
    std::printf("  switch median %.3f s, the same 10 enabled one by one median %.3f s, ratio %.2f (target <= 1.0)\n",
                median(switched), median(one_by_one), median(switched) / median(one_by_one));
    std::printf("  load average %s\n", load_average().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path base = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path work = make_work_folder(base, "conflicts-profiles-bench-");
    if (work.empty()) return 1;
    int status = 1;
    try {
        status = bench_conflicts(work);
        if (status == 0) status = bench_switch(work);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
