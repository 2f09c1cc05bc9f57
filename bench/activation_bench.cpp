// Activation timings, each against its target:
// 1. enabling and then disabling an installed mod of 5,000 files x 64 KiB that replace existing game
//    files, next to the plain baseline measured in the same run: `cp` of the same 5,000 files over
//    the game files followed by `sync`. Prints the medians and the ratios (target: each <= 1.1).
// 2. listing 1,000 installed mods, each with its manifest (target: under 100 ms).
//
// Usage: activation_bench [files] [KiB per file] [rounds] [work folder]
// The work folder defaults to the temporary directory; it should be on the disk the game would use.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "mods/install_transaction.h"
#include "mods/installed_mods.h"
#include "mods/mod_actions.h"
#include "mods/records.h"
#include "mods/store_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::bench;
using namespace plexo::mods;

// prefix + decimal id, built by appending (GCC 12 warns falsely about `"literal" + std::to_string(n)`).
std::string numbered(const char* prefix, std::size_t id) {
    std::string text = prefix;
    text += std::to_string(id);
    return text;
}

bool toggle(const fs::path& program, const fs::path& game_user_dir, std::uint64_t id, Activation activation,
            std::vector<double>& times) {
    run_command({"sync"});
    const auto start = Clock::now();
    const ModActionResult result = set_enabled(program, game_user_dir, id, activation);
    times.push_back(seconds_since(start));
    if (!result.ok) std::fprintf(stderr, "toggle failed: %s\n", result.message.c_str());
    return result.ok;
}

int bench_toggle(const fs::path& work, std::size_t file_count, std::size_t file_size, int rounds) {
    const fs::path program = work / "program";
    const fs::path game_user_dir = work / "game";
    const fs::path game = game_user_dir / "0000";
    const fs::path package = work / "package";

    write_game_and_mod_files(game, package / "0000", game_like_names(file_count), file_size);
    write_file(package / "mod.json", R"({"name": "bench", "txt": ""})");
    fs::create_directories(program);

    auto start = Clock::now();
    const InstallResult installed = install_package(package, game_user_dir, program, InstallCompletion{});
    if (!installed.success) {
        std::fprintf(stderr, "install failed: %s\n", installed.message.c_str());
        return 1;
    }
    std::printf("install of %zu files: %.3f s (setup, not a target)\n", file_count, seconds_since(start));
    const fs::path mod_files = StoreLayout{program}.mod_dir(installed.id) / "0000";

    std::vector<double> enable, disable, baseline, sync_part;
    for (int round = 0; round < rounds; ++round) {
        const CopyTiming copy = time_copy_and_sync(mod_files, game);
        baseline.push_back(copy.total);
        sync_part.push_back(copy.sync);
        if (!copy.ok) {
            std::fprintf(stderr, "cp or sync failed\n");
            return 1;
        }
        if (!toggle(program, game_user_dir, installed.id, Activation::Enable, enable) ||
            !toggle(program, game_user_dir, installed.id, Activation::Disable, disable))
            return 1;
        std::printf("round %d: enable %.3f s, disable %.3f s, cp + sync %.3f s (sync %.3f s)\n", round + 1,
                    enable.back(), disable.back(), baseline.back(), sync_part.back());
    }

    const double b = median(baseline);
    std::printf("toggle: %zu files x %zu KiB replacing game files, %d rounds\n", file_count, file_size / 1024, rounds);
    std::printf("  enable  median %.3f s, ratio %.2f (target <= 1.10)\n", median(enable), median(enable) / b);
    std::printf("  disable median %.3f s, ratio %.2f (target <= 1.10)\n", median(disable), median(disable) / b);
    std::printf("  cp + sync baseline median %.3f s (of which sync %.3f s)\n", b, median(sync_part));
    return 0;
}

int bench_listing(const fs::path& work, std::size_t mod_count) {
    const fs::path program = work / "listing";
    const StoreLayout layout{program};
    fs::create_directories(layout.mod_root());
    fs::create_directories(layout.shared_root());
    for (std::size_t id = 1; id <= mod_count; ++id) {
        const fs::path dir = layout.mod_dir(id);
        write_filled_file(dir / "0000" / "card" / numbered("f", id), 64, 'x');
        write_mod_info(dir / "mod.json", numbered("Mod ", id), "描述");
        if (id % 3 == 0) write_filled_file(dir / "mod.png", 32, 'p');
        Manifest manifest;
        manifest.id = id;
        manifest.files = {fs::path("card") / numbered("f", id), "common/shared.bytes"};
        manifest.size_bytes = 1000 + id;
        write_manifest(layout.manifest_path(id), manifest);
    }

    std::vector<double> times;
    std::size_t listed = 0;
    for (int round = 0; round < 15; ++round) {
        const auto start = Clock::now();
        listed = list_installed(program).size();
        times.push_back(seconds_since(start));
    }
    std::printf("listing %zu installed mods with manifests: median %.1f ms (target < 100 ms)\n", listed,
                median(times) * 1000);
    return listed == mod_count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments = parse_arguments(argc, argv, 5000);
    const fs::path work = make_work_folder(arguments.base, "activation-bench-");
    if (work.empty()) return 1;
    // Both ends of the run: a ratio taken while the load rose is no evidence for the targets.
    std::printf("load average at start: %s\n", load_average().c_str());
    int status = 1;
    try {
        status = bench_listing(work, 1000);
        if (status == 0) status = bench_toggle(work, arguments.files, arguments.file_size, arguments.rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::printf("load average at end: %s\n", load_average().c_str());
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
