// How to make a task's new files durable before their renames, measured on the files a replacement
// writes (default 5,000 x 64 KiB, game-like names):
//   syncfs      write every temporary file, one syncfs() of the file system, rename, fsync each folder
//   range+data  write every temporary file starting its write-back at once (sync_file_range WRITE), then
//               fdatasync each one, spread over 4 threads; rename, fsync each folder
// Both keep the rule the store relies on: no rename before its data is durable. Rounds alternate the
// two, each on a fresh folder after a sync, and the medians are printed. syncfs also flushes whatever
// else is dirty on the same file system, so it is measured on a machine with other work running.
//
//   sync_strategy_bench [files] [KiB per file] [rounds] [work folder]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"

namespace fs = std::filesystem;
using plexo::bench::Clock;

namespace {

enum class Strategy { SyncFs, RangeAndDataSync };

// Writes one temporary file; returns its open descriptor (or -1).
int write_temporary(const fs::path& path, const std::string& bytes, Strategy strategy) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    if (strategy == Strategy::RangeAndDataSync) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    return fd;
}

// One task: every file written, made durable, renamed, each folder synced. Seconds, or -1 on failure.
double run_task(const fs::path& root, const std::vector<fs::path>& names, const std::string& bytes, Strategy strategy) {
    std::set<fs::path> folders;
    for (const fs::path& name : names) folders.insert((root / name).parent_path());
    for (const fs::path& folder : folders) fs::create_directories(folder);

    const Clock::time_point start = Clock::now();
    std::vector<int> fds(names.size(), -1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        fs::path temporary = root / names[i];
        temporary += ".tmp";
        fds[i] = write_temporary(temporary, bytes, strategy);
        if (fds[i] < 0) return -1;
    }
    bool ok = true;
    if (strategy == Strategy::SyncFs) {
        ok = ::syncfs(fds.front()) == 0;
    } else {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([&] {
                for (std::size_t i = next++; i < fds.size(); i = next++) {
                    if (::fdatasync(fds[i]) != 0) failed = true;
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        ok = !failed;
    }
    for (int fd : fds) ::close(fd);
    if (!ok) return -1;
    for (const fs::path& name : names) {
        fs::path temporary = root / name;
        temporary += ".tmp";
        if (::rename(temporary.c_str(), (root / name).c_str()) != 0) return -1;
    }
    for (const fs::path& folder : folders) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) ok = false;
        if (fd >= 0) ::close(fd);
    }
    return ok ? plexo::bench::seconds_since(start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const plexo::bench::BenchArguments arguments = plexo::bench::parse_arguments(argc, argv, 5000);
    const fs::path work = plexo::bench::make_work_folder(arguments.base, "plexo-sync-bench-");
    if (work.empty()) return 1;
    const std::vector<fs::path> names = plexo::bench::game_like_names(arguments.files);
    const std::string bytes(arguments.file_size, 'm');

    std::vector<double> syncfs_times;
    std::vector<double> range_times;
    for (int round = 0; round < arguments.rounds; ++round) {
        for (const Strategy strategy : {Strategy::SyncFs, Strategy::RangeAndDataSync}) {
            const fs::path root = work / ("round" + std::to_string(round) + (strategy == Strategy::SyncFs ? "a" : "b"));
            ::sync();
            const double seconds = run_task(root, names, bytes, strategy);
            if (seconds < 0) {
                std::fprintf(stderr, "sync_strategy_bench: a write, sync or rename failed below %s\n", root.c_str());
                fs::remove_all(work);
                return 1;
            }
            (strategy == Strategy::SyncFs ? syncfs_times : range_times).push_back(seconds);
            std::error_code ec;
            fs::remove_all(root, ec);
        }
    }
    fs::remove_all(work);
    const double a = plexo::bench::median(syncfs_times);
    const double b = plexo::bench::median(range_times);
    std::printf("%zu files x %zu KiB, %d rounds, median seconds\n", arguments.files, arguments.file_size / 1024,
                arguments.rounds);
    std::printf("  syncfs once                %.3f\n", a);
    std::printf("  sync_file_range+fdatasync  %.3f  (%.2f x syncfs)\n", b, a > 0 ? b / a : 0.0);
    return 0;
}
