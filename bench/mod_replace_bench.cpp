// Replacing 5,000 existing files of 64 KiB with mod_replace against the plain baseline, in the same
// run: `cp` of the same files over the game files followed by `sync`. Prints the medians and the
// ratio (engine / baseline; the target is at most 1.3).
//
// Usage: mod_replace_bench [files] [KiB per file] [rounds] [work folder]
// The work folder defaults to the temporary directory; it should be on the disk the game would use.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "mods/mod_replace/replace_files.h"

namespace fs = std::filesystem;
using namespace plexo::bench;

int main(int argc, char** argv) {
    const BenchArguments arguments = parse_arguments(argc, argv, 5000);
    const std::size_t file_count = arguments.files;
    const std::size_t file_size = arguments.file_size;
    const int rounds = arguments.rounds;
    const fs::path work = make_work_folder(arguments.base, "mod-replace-bench-");
    if (work.empty()) return 1;
    const fs::path game = work / "game" / "0000";
    const fs::path mod = work / "mod" / "0000";

    const std::vector<fs::path> files = game_like_names(file_count);
    write_game_and_mod_files(game, mod, files, file_size);
    run_command({"sync"});

    std::vector<double> engine, baseline, sync_part;
    for (int round = 0; round < rounds; ++round) {
        run_command({"sync"});
        const auto start = Clock::now();
        const auto result = mod_replace::replace_files(game, mod, files, 4)->wait();
        engine.push_back(seconds_since(start));
        if (!result.failures.empty() || result.replaced != file_count) {
            std::fprintf(stderr, "engine: %zu failures, %llu replaced\n", result.failures.size(),
                         static_cast<unsigned long long>(result.replaced));
            return 1;
        }

        const CopyTiming copy = time_copy_and_sync(mod, game);
        baseline.push_back(copy.total);
        sync_part.push_back(copy.sync);
        if (!copy.ok) {
            std::fprintf(stderr, "cp or sync failed\n");
            return 1;
        }
        std::printf("round %d: engine %.3f s, cp + sync %.3f s (sync %.3f s)\n", round + 1, engine.back(),
                    baseline.back(), sync_part.back());
    }

    const double e = median(engine), b = median(baseline);
    std::printf("mod_replace: %zu files x %zu KiB, %d rounds\n", file_count, file_size / 1024, rounds);
    std::printf("  engine (replace_files, max_parallel 4) median %.3f s\n", e);
    std::printf("  cp + sync baseline                      median %.3f s (of which sync %.3f s)\n", b,
                median(sync_part));
    std::printf("  ratio engine / baseline %.2f (target <= 1.30)\n", e / b);

    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
