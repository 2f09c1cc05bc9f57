// Throughput of a 200 MiB download from a loopback server: downloadToFile against the curl
// command-line tool fetching the same URL in the same run. Target: at least 0.8 x curl.
//
// Usage: network_download_bench [rounds]   (default 3; the best and the median round are shown)

#include "core/network/download.h"
#include "tests/support/http_server.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// 200 shifted left by 20 gives 209,715,200 bytes. Each download must produce exactly this many
// bytes, and mibPerSecond divides it back down to 200 MiB.
constexpr std::uint64_t kSize = 200ull << 20;
using Clock = std::chrono::steady_clock;

void writeTestFile(const std::filesystem::path& file) {
    // The fixed seed makes the source file the same on every run, filled with pseudo-random words
    // rather than a repeated pattern.
    std::mt19937_64 random(42);
    // One 1 MiB block of 131,072 64-bit words, refilled with fresh words and written 200 times.
    std::vector<std::uint64_t> block((1 << 20) / sizeof(std::uint64_t));
    std::ofstream out(file, std::ios::binary);
    for (std::uint64_t written = 0; written < kSize; written += 1 << 20) {
        for (auto& word : block) word = random();
        out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
    // A failed write leaves the stream's fail state set, so this single check after the loop
    // covers every block.
    if (!out) throw std::runtime_error("cannot write the test file");
}

double runCurl(const std::string& url, const std::filesystem::path& out) {
    // The strings stay alive in this vector so that the char* pointers collected in args remain
    // valid through the spawn.
    std::vector<std::string> argv{"curl", "-s", "-o", out.string(), url};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    // posix_spawnp expects a null-terminated argument array.
    args.push_back(nullptr);
    // The clock starts before the spawn, so curl's own process start-up counts against it.
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) throw std::runtime_error("cannot run curl");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A round counts only if curl exited with status 0 and wrote exactly kSize bytes. Anything
    // else throws and ends the whole bench with status 1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::filesystem::file_size(out) != kSize) {
        throw std::runtime_error("curl failed");
    }
    return seconds;
}

double runOurs(const std::string& url, const std::filesystem::path& out) {
    const auto start = Clock::now();
    // Only the call itself is timed. Its result and the file size are checked after the clock
    // stops.
    const bool ok = core::network::downloadToFile(url, out, {}, 120, nullptr);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ok || std::filesystem::file_size(out) != kSize) throw std::runtime_error("downloadToFile failed");
    return seconds;
}

// For example, a round of 0.5 s gives 200 / 0.5 = 400 MiB/s.
double mibPerSecond(double seconds) { return static_cast<double>(kSize) / (1 << 20) / seconds; }

}  // namespace

int main(int argc, char** argv) {
    // A non-numeric, zero or negative argument makes atoi yield 0 or less, which is raised to 1
    // round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable string.
    // Afterwards it holds the created folder's path.
    std::string pattern = (std::filesystem::temp_directory_path() / "plexo-net-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const std::filesystem::path dir = pattern;
    int rc = 0;
    try {
        writeTestFile(dir / "source.bin");
        // The server lives only inside the try block and serves the test file from disk at
        // /big.bin.
        plexo::testing::HttpServer server;
        plexo::testing::HttpResponse response;
        response.bodyFile = dir / "source.bin";
        server.setRoute("/big.bin", response);
        const std::string url = server.url("/big.bin");

        std::vector<double> curlTimes;
        std::vector<double> ourTimes;
        for (int round = 0; round < rounds; ++round) {
            // Alternate the order so neither side always meets a warm or a cold page cache.
            if (round % 2 == 0) {
                curlTimes.push_back(runCurl(url, dir / "curl.bin"));
                ourTimes.push_back(runOurs(url, dir / "ours.bin"));
            } else {
                ourTimes.push_back(runOurs(url, dir / "ours.bin"));
                curlTimes.push_back(runCurl(url, dir / "curl.bin"));
            }
            // Both outputs are deleted each round, so every download creates a new file and at
            // most one copy of each exists.
            std::filesystem::remove(dir / "curl.bin");
            std::filesystem::remove(dir / "ours.bin");
            std::printf("round %d: curl %.0f MiB/s, downloadToFile %.0f MiB/s\n", round + 1, mibPerSecond(curlTimes.back()),
                        mibPerSecond(ourTimes.back()));
        }
        // Sorting ascending by time puts the fastest round first (best). Index size/2 is the
        // median, or the upper middle for an even count: with 4 rounds, index 2 is the third
        // fastest.
        std::sort(curlTimes.begin(), curlTimes.end());
        std::sort(ourTimes.begin(), ourTimes.end());
        const double curlBest = mibPerSecond(curlTimes.front());
        const double oursBest = mibPerSecond(ourTimes.front());
        const double curlMedian = mibPerSecond(curlTimes[curlTimes.size() / 2]);
        const double oursMedian = mibPerSecond(ourTimes[ourTimes.size() / 2]);
        std::printf("200 MiB over loopback, %d rounds\n", rounds);
        std::printf("  curl -s -o      best %7.0f MiB/s   median %7.0f MiB/s\n", curlBest, curlMedian);
        std::printf("  downloadToFile  best %7.0f MiB/s   median %7.0f MiB/s\n", oursBest, oursMedian);
        // The target is met when the ratio is 0.80 or more, for example 800 / 1000 MiB/s = 0.80.
        std::printf("  ratio (ours / curl): best %.2f, median %.2f (target >= 0.80)\n", oursBest / curlBest,
                    oursMedian / curlMedian);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "network_download_bench: %s\n", e.what());
        rc = 1;
    }
    // The non-throwing overload lets cleanup run on both the success and the error path without an
    // exception escaping main.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return rc;
}
