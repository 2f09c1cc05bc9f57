// Replacing 5,000 existing files of 64 KiB with mod_replace against the plain baseline, in the same
// run: `cp` of the same files over the game files followed by `sync`. Prints the medians and the
// ratio (engine / baseline; the target is at most 1.3).
//
// Usage: mod_replace_bench [files] [KiB per file] [rounds] [work folder]
// The work folder defaults to the temporary directory; it should be on the disk the game would use.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/mod_replace/replace_files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write_file(const fs::path& path, std::size_t size, char fill) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, fill);
    for (std::size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i / 4096);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

int run_command(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t file_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const std::size_t file_size = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64) * 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path base = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path();

    std::string pattern = (base / "mod-replace-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    const fs::path game = work / "game" / "0000";
    const fs::path mod = work / "mod" / "0000";

    // The game's layout: two-hex-digit folders holding files with eight-hex-digit names.
    std::vector<fs::path> files;
    char name[32];
    for (std::size_t i = 0; i < file_count; ++i) {
        std::snprintf(name, sizeof name, "%02zx/%08zx", i % 256, i * 2654435761u % 0xffffffffu);
        files.emplace_back(name);
        write_file(game / files.back(), file_size, 'g');
        write_file(mod / files.back(), file_size, 'm');
    }
    run_command({"sync"});

    std::vector<double> engine, baseline, sync_part;
    for (int round = 0; round < rounds; ++round) {
        run_command({"sync"});
        auto start = Clock::now();
        const auto result = mod_replace::replace_files(game, mod, files, 4)->wait();
        engine.push_back(seconds_since(start));
        if (!result.failures.empty() || result.replaced != file_count) {
            std::fprintf(stderr, "engine: %zu failures, %llu replaced\n", result.failures.size(),
                         static_cast<unsigned long long>(result.replaced));
            return 1;
        }

        run_command({"sync"});
        start = Clock::now();
        const int cp = run_command({"cp", "-r", (mod / ".").string(), game.string()});
        const auto sync_start = Clock::now();
        const int sync = run_command({"sync"});
        baseline.push_back(seconds_since(start));
        sync_part.push_back(seconds_since(sync_start));
        if (cp != 0 || sync != 0) {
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
