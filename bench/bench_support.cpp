/*
 * Helpers for the storage benchmarks: timing, medians, the load average, child processes,
 * arguments, a work folder and generated files. run_command starts each child with posix_spawnp
 * and waits for it, and time_copy_and_sync builds its cp and sync baseline from those calls. The
 * file writers stack on write_file, which creates parent folders and throws on a failed write.
 */
#include "bench/bench_support.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

// The current environment, passed to every spawned child.
extern char** environ;

namespace plexo::bench {

namespace fs = std::filesystem;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Sorted copy; with an even count it averages the middle pair, so {3,1,2,4} gives (2+3)/2 = 2.5.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    if (!(in >> one >> five >> fifteen)) return "unknown";
    return one + " " + five + " " + fifteen;
}

int run_command(std::vector<std::string> args) {
    std::vector<char*> argv;
    // argv points into the strings of `args`, which live until the child has been started.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchArguments parse_arguments(int argc, char** argv, std::size_t default_files) {
    BenchArguments arguments;
    arguments.files = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : default_files;
    // The size is given in KiB and turned into bytes here, so the default of 64 becomes 65536.
    arguments.file_size = (argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 64) * 1024;
    arguments.rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    arguments.base = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path();
    return arguments;
}

fs::path make_work_folder(const fs::path& base, const std::string& prefix) {
    std::string pattern = (base / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X characters in place, so `pattern` then holds the folder it
    // created.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return {};
    }
    return pattern;
}

void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_filled_file(const fs::path& path, std::size_t size, char fill) {
    std::string bytes(size, fill);
    // Stamps each block with its number, so blocks differ: 10000 bytes get 0, 1 and 2 at offsets
    // 0, 4096 and 8192.
    for (std::size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>(i / 4096);
    write_file(path, bytes);
}

std::vector<fs::path> game_like_names(std::size_t count) {
    std::vector<fs::path> names;
    names.reserve(count);
    char name[32];
    for (std::size_t i = 0; i < count; ++i) {
        // The folder is i modulo 256, so names cycle through 256 folders; i = 0 gives
        // "00/00000000".
        std::snprintf(name, sizeof name, "%02zx/%08zx", i % 256, i * 2654435761u % 0xffffffffu);
        names.emplace_back(name);
    }
    return names;
}

void write_game_and_mod_files(const fs::path& game, const fs::path& mod, const std::vector<fs::path>& names,
                              std::size_t size) {
    for (const fs::path& name : names) {
        write_filled_file(game / name, size, 'g');
        write_filled_file(mod / name, size, 'm');
    }
}

CopyTiming time_copy_and_sync(const fs::path& from, const fs::path& to) {
    // Flushes earlier writes first so they are not counted in this timing.
    run_command({"sync"});
    const auto start = Clock::now();
    // Copying `from/.` puts its contents into `to` instead of creating a subfolder there.
    const int cp = run_command({"cp", "-r", (from / ".").string(), to.string()});
    const auto sync_start = Clock::now();
    const int sync = run_command({"sync"});
    CopyTiming timing;
    timing.total = seconds_since(start);
    timing.sync = seconds_since(sync_start);
    timing.ok = cp == 0 && sync == 0;
    return timing;
}

}  // namespace plexo::bench
