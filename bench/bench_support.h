#pragma once
// What the storage benchmarks share: timing and medians, the command-line baselines they are measured
// against, their arguments and work folder, and the game-like files they work on.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::bench {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start);

double median(std::vector<double> values);

// The first three fields of /proc/loadavg ("1.52 0.98 0.61"), or "unknown": printed beside every figure,
// since on a shared machine a timing means little without the load it was taken under.
std::string load_average();

// Runs `args` (the program looked up in PATH) and waits for it. Its exit status, or -1 when it could
// not be started or did not exit normally.
int run_command(std::vector<std::string> args);

// `[files] [KiB per file] [rounds] [work folder]`, each optional.
struct BenchArguments {
    std::size_t files = 0;
    std::size_t file_size = 0;  // bytes
    int rounds = 0;
    std::filesystem::path base;  // defaults to the temporary directory
};
BenchArguments parse_arguments(int argc, char** argv, std::size_t default_files);

// A fresh folder `<prefix>XXXXXX` below `base`. Prints the error and returns an empty path on failure.
std::filesystem::path make_work_folder(const std::filesystem::path& base, const std::string& prefix);

// Writes `bytes` to `path`, creating its folders. Throws on failure.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// `size` bytes of `fill`, the first byte of every 4 KiB block replaced by the block's number.
void write_filled_file(const std::filesystem::path& path, std::size_t size, char fill);

// `count` paths laid out like the game's files: two-hex-digit folders holding files with
// eight-hex-digit names.
std::vector<std::filesystem::path> game_like_names(std::size_t count);

// For every name: `size` bytes of 'g' below `game` and `size` bytes of 'm' below `mod`.
void write_game_and_mod_files(const std::filesystem::path& game, const std::filesystem::path& mod,
                              const std::vector<std::filesystem::path>& names, std::size_t size);

struct CopyTiming {
    double total = 0;  // cp and sync, seconds
    double sync = 0;   // the sync alone
    bool ok = false;
};

// The plain baseline of a replacement: after a `sync`, `cp -r <from>/. <to>` followed by `sync`.
CopyTiming time_copy_and_sync(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plexo::bench
