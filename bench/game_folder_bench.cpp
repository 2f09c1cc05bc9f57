// Game files changed outside Plexo, against the targets:
// 1. check of 5,000 managed files with nothing changed: under 50 ms (the record vouches for every file);
// 2. the same check with 100 files updated by the game (each read and compared), and their repair: printed;
// 3. enable and disable of a 5,000-file mod with the check of the changed files, next to the same
//    transaction without it (recovery, snapshot, plan, journal, execute, marker: the transaction as it
//    was before the check existed), alternating in the same run: each at most 3 % slower. Both run the
//    steps of set_enabled from the public pieces, so the guard's own share (examining the files before,
//    writing the record after) is also timed directly: on a shared machine the spread of whole
//    transactions is far wider than 3 %, the guard's own time is not.
//
// Usage: game_folder_bench [files] [KiB per file] [rounds] [work folder]
// The work folder defaults to the temporary directory; it should be on the disk the game would use.

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "mods/apply_execute.h"
#include "mods/enabled_state.h"
#include "mods/game_folder_check.h"
#include "mods/game_folder_repair.h"
#include "mods/install_transaction.h"
#include "mods/mod_actions.h"
#include "mods/store_recovery.h"
#include "mods/store_snapshot.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::bench;
using namespace plexo::mods;

// The steps of set_enabled; `guard` null leaves out the check of changed files and the record.
// `guard` receives the time spent in the guard before and after the change.
struct GuardTiming {
    double prepare = 0;
    double commit = 0;
};
bool toggle(const fs::path& program, const fs::path& game_user_dir, std::uint64_t id, Activation activation,
            bool guarded, GuardTiming& guard_time) {
    guard_time = {};
    if (!recover_store(program, game_user_dir).ok()) return false;
    const StoreSnapshot store = read_snapshot(program);
    ModIdSet next = store.enabled;
    if (activation == Activation::Enable) {
        next.insert(id);
    } else {
        next.erase(id);
    }
    ApplyPlan plan = build_plan(program, store.order, store.enabled, store.order, next);
    GameFolderGuard guard(program, game_user_dir);
    if (guarded) {
        const auto start = Clock::now();
        guard.prepare(plan, store.order, CheckScope::ChangedFiles);
        guard_time.prepare = seconds_since(start);
    }
    if (!plan.changed.empty()) begin_activation(program, plan);
    if (!execute(game_user_dir, plan, PlanSide::After).failures.empty()) return false;
    if (activation == Activation::Enable) {
        write_enabled(program, id);
    } else if (!clear_enabled(program, id)) {
        return false;
    }
    if (guarded) {
        const auto start = Clock::now();
        guard.commit(plan);
        guard_time.commit = seconds_since(start);
    }
    return end_activation(program);
}

// Seconds of CPU time this process has used. On a machine shared with other work the wall time of a
// check mostly measures the wait for a core; its CPU time is what an idle machine would take.
double cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct CheckTiming {
    double wall = 0;  // medians, seconds
    double cpu = 0;
};

CheckTiming time_check(const fs::path& program, const fs::path& game_user_dir, int rounds, GameFolderReport& report) {
    std::vector<double> wall, cpu;
    for (int round = 0; round < rounds; ++round) {
        const double cpu_start = cpu_seconds();
        const auto start = Clock::now();
        report = check_game_folder(program, game_user_dir);
        wall.push_back(seconds_since(start));
        cpu.push_back(cpu_seconds() - cpu_start);
    }
    return {median(wall), median(cpu)};
}

int run(const fs::path& work, std::size_t file_count, std::size_t file_size, int rounds) {
    const fs::path program = work / "program";
    const fs::path game_user_dir = work / "game";
    const fs::path game = game_user_dir / "0000";
    const fs::path package = work / "package";
    const std::vector<fs::path> names = game_like_names(file_count);
    write_game_and_mod_files(game, package / "0000", names, file_size);
    write_file(package / "mod.json", R"({"name": "bench", "txt": ""})");
    fs::create_directories(program);
    const InstallResult installed = install_package(package, game_user_dir, program, InstallCompletion{});
    if (!installed.success) {
        std::fprintf(stderr, "install failed: %s\n", installed.message.c_str());
        return 1;
    }
    const std::uint64_t id = installed.id;

    // 3. toggles, alternating the two kinds so that disk and cache drift hits both alike. The unchecked
    //    toggles leave the record behind (every file rewritten without it), which never happens in use;
    //    an untimed repair brings it up to date before the checked ones, else they would read every file.
    std::vector<double> enable, disable, enable_unchecked, disable_unchecked, enable_guard, disable_guard;
    std::vector<double> guard_before, guard_after;
    const auto timed = [&](std::vector<double>& times, std::vector<double>* guard_times, Activation activation) {
        run_command({"sync"});
        GuardTiming guard_time;
        const auto start = Clock::now();
        const bool ok = toggle(program, game_user_dir, id, activation, guard_times != nullptr, guard_time);
        times.push_back(seconds_since(start));
        if (guard_times != nullptr) {
            guard_times->push_back(guard_time.prepare + guard_time.commit);
            guard_before.push_back(guard_time.prepare);
            guard_after.push_back(guard_time.commit);
        }
        return ok;
    };
    for (int round = 0; round < rounds; ++round) {
        const bool ok = timed(enable_unchecked, nullptr, Activation::Enable) &&
                        timed(disable_unchecked, nullptr, Activation::Disable) &&
                        repair_game_folder(program, game_user_dir).ok &&
                        timed(enable, &enable_guard, Activation::Enable) &&
                        timed(disable, &disable_guard, Activation::Disable);
        if (!ok) {
            std::fprintf(stderr, "a toggle failed\n");
            return 1;
        }
        std::printf("round %d: enable %.3f s (guard %.1f ms) / %.3f s unchecked, disable %.3f s (guard %.1f ms) / "
                    "%.3f s unchecked\n",
                    round + 1, enable.back(), enable_guard.back() * 1000, enable_unchecked.back(), disable.back(),
                    disable_guard.back() * 1000, disable_unchecked.back());
    }
    std::printf("toggle of %zu files x %zu KiB, %d rounds (target: checked <= 1.03 x unchecked)\n", file_count,
                file_size / 1024, rounds);
    std::printf("  enable  median %.3f s, unchecked %.3f s, ratio %.3f; guard median %.1f ms = %.2f %% of unchecked\n",
                median(enable), median(enable_unchecked), median(enable) / median(enable_unchecked),
                median(enable_guard) * 1000, 100 * median(enable_guard) / median(enable_unchecked));
    std::printf("  disable median %.3f s, unchecked %.3f s, ratio %.3f; guard median %.1f ms = %.2f %% of unchecked\n",
                median(disable), median(disable_unchecked), median(disable) / median(disable_unchecked),
                median(disable_guard) * 1000, 100 * median(disable_guard) / median(disable_unchecked));
    std::printf("  guard medians: %.1f ms before the change (examining), %.1f ms after it (the record)\n",
                median(guard_before) * 1000, median(guard_after) * 1000);

    // 1. nothing changed, the mod enabled (the record written by this enable).
    if (!set_enabled(program, game_user_dir, id, Activation::Enable).ok) return 1;
    GameFolderReport report;
    const CheckTiming clean = time_check(program, game_user_dir, 15, report);
    std::printf("check of %zu managed files, nothing changed: median %.1f ms (CPU %.1f ms), %zu read (target < 50 ms)\n",
                report.checked, clean.wall * 1000, clean.cpu * 1000, report.read_by_content);
    if (!report.consistent()) return 1;

    // 2. 100 files updated by the game, the way Steam writes them.
    const std::size_t updated = std::min<std::size_t>(100, names.size());
    for (std::size_t i = 0; i < updated; ++i) {
        const fs::path file = game / names[i * (names.size() / updated)];
        const fs::path temporary = file.parent_path() / (file.filename().string() + ".steam");
        write_filled_file(temporary, file_size, 'u');
        fs::rename(temporary, file);
    }
    const CheckTiming changed = time_check(program, game_user_dir, 5, report);
    std::printf("check with %zu files updated by the game: median %.1f ms (CPU %.1f ms), %zu read, %zu updated found\n",
                updated, changed.wall * 1000, changed.cpu * 1000, report.read_by_content,
                report.count(GameFileState::UpdatedByGame));
    const auto start = Clock::now();
    const ModActionResult repaired = repair_game_folder(program, game_user_dir);
    std::printf("repair of them: %.3f s (%s)\n", seconds_since(start), repaired.message.c_str());
    return repaired.ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments = parse_arguments(argc, argv, 5000);
    const fs::path work = make_work_folder(arguments.base, "game-folder-bench-");
    if (work.empty()) return 1;
    int status = 1;
    try {
        status = run(work, arguments.files, arguments.file_size, arguments.rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
