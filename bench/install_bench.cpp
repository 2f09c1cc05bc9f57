// Installing a ZIP of 2,000 files of 64 KiB (deflated, random-ish text) whose every file replaces an
// existing game file, into a fresh store, against the plain baseline in the same run: `unzip -q` of
// the same ZIP plus `cp -r` of the 2,000 game files into a folder on the same disk. Prints the
// medians and the ratio (install / baseline; the target is at most 1.5). The install also flushes the
// store's file system before its commit, which the baseline does not; the baseline followed by `sync`
// is printed for comparison.
//
// Usage: install_bench [files] [KiB per file] [rounds] [work folder]

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "mods/install_transaction.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::bench;

// Text-like bytes: words from a small vocabulary, so deflate has real work and a real ratio (~3:1).
std::string random_text(std::mt19937& rng, std::size_t size) {
    static const char* const kWords[] = {"card", "duel", "monster", "spell", "trap", "deck", "field", "link",
                                         "fusion", "xyz", "synchro", "ritual", "pendulum", "token", "chain",
                                         "summon", "graveyard", "banish", "attack", "defense", "level", "rank"};
    std::string out;
    out.reserve(size + 16);
    std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> digit(0, 9999);
    while (out.size() < size) {
        out += kWords[word(rng)];
        out += std::to_string(digit(rng));
        out += ' ';
    }
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const BenchArguments arguments = parse_arguments(argc, argv, 2000);
    const int files = static_cast<int>(arguments.files);
    const std::size_t kib = arguments.file_size / 1024;
    const int rounds = arguments.rounds;
    const fs::path work = arguments.base / "plexo-install-bench";
    if (run_command({"sh", "-c", "command -v unzip >/dev/null"}) != 0) {
        std::fprintf(stderr, "unzip is needed for the baseline (apt-get install unzip)\n");
        return 1;
    }
    fs::remove_all(work);
    const fs::path game = work / "game";
    const fs::path zip = work / "package.zip";

    // The game's files and a package replacing every one of them (20 folders of the game's layout).
    std::mt19937 rng(1449850);
    std::vector<plexo::testing::ZipEntryInput> entries;
    entries.push_back(plexo::testing::zipFile("mod.json", R"({"name": "bench", "txt": ""})"));
    for (int i = 0; i < files; ++i) {
        char relative[64];
        std::snprintf(relative, sizeof relative, "%02x/d%03d/file%05d.bin", i % 20, i / 100, i);
        write_file(game / "0000" / relative, random_text(rng, kib * 1024));
        entries.push_back(plexo::testing::zipFile(std::string("0000/") + relative, random_text(rng, kib * 1024)));
    }
    plexo::testing::writeZip(zip, entries);
    entries.clear();
    std::printf("package: %d files x %zu KiB, %.1f MiB compressed\n", files, kib,
                static_cast<double>(fs::file_size(zip)) / (1 << 20));

    std::vector<double> install_times;
    std::vector<double> baseline_times;
    std::vector<double> baseline_sync_times;
    for (int round = 0; round < rounds; ++round) {
        const fs::path program = work / ("program-" + std::to_string(round));
        write_file(program / "data/folder_index.txt", "00\n");
        ::sync();  // nothing left over from the previous round for either side to pay for
        auto start = Clock::now();
        const plexo::mods::InstallResult result = plexo::mods::install_package(zip, game, program, {}, {});
        install_times.push_back(seconds_since(start));
        if (!result.success) {
            std::fprintf(stderr, "install failed: %s\n", result.message.c_str());
            return 1;
        }

        const fs::path unzipped = work / ("unzip-" + std::to_string(round));
        const fs::path copied = work / ("copy-" + std::to_string(round));
        ::sync();
        start = Clock::now();
        if (run_command({"unzip", "-q", zip.string(), "-d", unzipped.string()}) != 0 ||
            run_command({"cp", "-r", (game / "0000").string(), copied.string()}) != 0) {
            std::fprintf(stderr, "baseline failed\n");
            return 1;
        }
        baseline_times.push_back(seconds_since(start));
        ::sync();
        baseline_sync_times.push_back(seconds_since(start));

        fs::remove_all(program);
        fs::remove_all(unzipped);
        fs::remove_all(copied);
    }
    fs::remove_all(work);

    const double install = median(install_times);
    const double baseline = median(baseline_times);
    std::printf("install_package:        median %.3f s over %d rounds\n", install, rounds);
    std::printf("unzip -q + cp -r:       median %.3f s\n", baseline);
    std::printf("unzip -q + cp -r + sync: median %.3f s (reference)\n", median(baseline_sync_times));
    std::printf("ratio install / baseline: %.2f (target <= 1.5)\n", install / baseline);
    return 0;
}
