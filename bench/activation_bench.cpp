// Activation timings, each against its target:
// 1. enabling and then disabling an installed mod of 5,000 files x 64 KiB that replace existing game
//    files, next to the plain baseline measured in the same run: `cp` of the same 5,000 files over
//    the game files followed by `sync`. Prints the medians and the ratios (target: each <= 1.3).
// 2. listing 1,000 installed mods, each with its manifest (target: under 100 ms).
//
// Usage: activation_bench [files] [KiB per file] [rounds] [work folder]
// The work folder defaults to the temporary directory; it should be on the disk the game would use.

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mods/install_transaction.h"
#include "mods/installed_mods.h"
#include "mods/mod_actions.h"
#include "mods/records.h"
#include "mods/store_layout.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace plexo::mods;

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

// prefix + decimal id, built by appending (GCC 12 warns falsely about `"literal" + std::to_string(n)`).
std::string numbered(const char* prefix, std::size_t id) {
    std::string text = prefix;
    text += std::to_string(id);
    return text;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

    // The game's layout: two-hex-digit folders holding files with eight-hex-digit names.
    char name[32];
    for (std::size_t i = 0; i < file_count; ++i) {
        std::snprintf(name, sizeof name, "%02zx/%08zx", i % 256, i * 2654435761u % 0xffffffffu);
        write_file(game / name, file_size, 'g');
        write_file(package / "0000" / name, file_size, 'm');
    }
    std::ofstream(package / "mod.json") << R"({"name": "bench", "txt": ""})";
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
        run_command({"sync"});
        start = Clock::now();
        const int cp = run_command({"cp", "-r", (mod_files / ".").string(), game.string()});
        const auto sync_start = Clock::now();
        const int sync = run_command({"sync"});
        baseline.push_back(seconds_since(start));
        sync_part.push_back(seconds_since(sync_start));
        if (cp != 0 || sync != 0) {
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
    std::printf("  enable  median %.3f s, ratio %.2f (target <= 1.30)\n", median(enable), median(enable) / b);
    std::printf("  disable median %.3f s, ratio %.2f (target <= 1.30)\n", median(disable), median(disable) / b);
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
        write_file(dir / "0000" / "card" / numbered("f", id), 64, 'x');
        write_mod_info(dir / "mod.json", numbered("Mod ", id), "描述");
        if (id % 3 == 0) write_file(dir / "mod.png", 32, 'p');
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
    const std::size_t file_count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 5000;
    const std::size_t file_size = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64) * 1024;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const fs::path base = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path();

    std::string pattern = (base / "activation-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    int status = 1;
    try {
        status = bench_listing(work, 1000);
        if (status == 0) status = bench_toggle(work, file_count, file_size, rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
