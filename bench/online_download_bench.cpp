// A 200 MiB mod through the download-and-install flow (OnlineDownloads: link request, download into
// downloads/, install, package removal, completion on the calling thread) against the same work
// done directly in the same run: downloadWithResult of the package, then install_package, then
// removing the package. Target: flow time <= 1.1 x the direct time.
//
// Usage: online_download_bench [rounds]   (default 3; medians are compared)

#include "core/dsl/background_jobs.h"
#include "core/network/download.h"
#include "mods/install_transaction.h"
#include "online/endpoints.h"
#include "online/online_downloads.h"
#include "tests/support/http_server.h"
#include "tests/support/zip_builder.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 100;
// 2u << 20 is 2,097,152 bytes, and 100 of them make 200 MiB.
constexpr std::size_t kFileBytes = 2u << 20;  // 100 x 2 MiB = 200 MiB

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Takes the vector by value, so sorting leaves the caller's order intact. main raises rounds to at
// least 1, so the vector is never empty here. For an even count the upper middle is used.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(file, std::ios::binary) << text;
}

// Stored entries of varied bytes, like the game's already-compressed asset files.
void writePackage(const fs::path& zip) {
    std::vector<plexo::testing::ZipEntryInput> entries;
    // The state carries across the loop, so each of the 100 entries gets different bytes.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < kFiles; ++i) {
        std::string data(kFileBytes, '\0');
        // Fills whole 8-byte words only. 2 MiB is a multiple of 8, so every byte of each entry is
        // written.
        for (std::size_t k = 0; k + 8 <= data.size(); k += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(data.data() + k, &state, 8);
        }
        // Every entry lies under 0000/3a/, matching the 3a line in the folder index and the
        // 0000/3a folder that makeProgram creates.
        plexo::testing::ZipEntryInput entry = plexo::testing::zipFile("0000/3a/asset" + std::to_string(i) + ".bin", std::move(data));
        // Stored entries are not compressed, so the archive is close to the raw 200 MiB and
        // installing it needs no inflating.
        entry.method = plexo::testing::ZipEntryInput::Method::Stored;
        entries.push_back(std::move(entry));
    }
    plexo::testing::writeZip(zip, entries);
}

// A program folder with its folder index, and a game folder.
void makeProgram(const fs::path& program, const fs::path& game) {
    // The index lists three folder names. The game folder gets 0000/3a for the package's entries.
    writeText(program / "data/folder_index.txt", "3a\n2d\nsound\n");
    fs::create_directories(game / "0000/3a");
}

double runFlow(const fs::path& base, int round) {
    // Separate folders per side and per round keep the two sides from installing into the same
    // game folder or finding an earlier round's files.
    const fs::path program = base / ("flow" + std::to_string(round));
    const fs::path game = base / ("flow-game" + std::to_string(round));
    makeProgram(program, game);
    // The game folder is given as a lambda that returns a copy of the path.
    plexo::online::OnlineDownloads flow(program, [game] { return game; }, {});
    plexo::online::OnlineMod entry;
    entry.id = "big";
    entry.name = "大型 MOD " + std::to_string(round);
    // The clock starts before the request, so the flow's link request to api.php is part of its
    // time, while runDirect gets the URL directly.
    const auto start = Clock::now();
    flow.request_download(entry);
    // Completions are handled only when drainCompletions runs on this thread, so the flow is
    // polled until it stops being active. The 200 µs sleep keeps the delay this adds to the
    // measured time small.
    while (flow.is_active("big")) {
        core::dsl::drainCompletions();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = secondsSince(start);
    const auto progress = flow.progress("big");
    // Any end state other than Done throws with the flow's own message.
    if (progress->state.load() != plexo::online::DownloadState::Done) throw std::runtime_error("flow failed: " + progress->message);
    return seconds;
}

double runDirect(const fs::path& base, const std::string& url, int round) {
    const fs::path program = base / ("direct" + std::to_string(round));
    const fs::path game = base / ("direct-game" + std::to_string(round));
    makeProgram(program, game);
    plexo::mods::InstallCompletion completion;
    completion.provided = true;
    completion.has_name = true;
    completion.name = "大型 MOD " + std::to_string(round);
    // The package goes under downloads/ in the program folder, the same place the flow downloads
    // into.
    const fs::path package = program / "downloads" / "big.zip";
    fs::create_directories(package.parent_path());
    // Folder creation happens before the clock starts and is not timed.
    const auto start = Clock::now();
    const core::network::HttpResult download = core::network::downloadWithResult(url, package, 120, {}, nullptr);
    if (!download.ok) throw std::runtime_error("download failed");
    const plexo::mods::InstallResult install = plexo::mods::install_package(package, game, program, completion);
    if (!install.success) throw std::runtime_error("install failed: " + install.message);
    // Deleting the package is timed, to match the flow's package removal.
    fs::remove(package);
    return secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);
    std::string pattern = (fs::temp_directory_path() / "plexo-online-bench-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place. On failure main returns 1 without a message.
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path dir = pattern;
    int rc = 0;
    try {
        writePackage(dir / "package.zip");
        plexo::testing::HttpServer server;
        ::setenv(std::string(plexo::online::kCatalogueOriginVariable).c_str(), server.baseUrl().c_str(), 1);
        // Resolved against /mods/api.php, the relative link files/big.zip names
        // /mods/files/big.zip, which is the package route set below.
        server.setRoute("/mods/api.php", plexo::testing::HttpResponse::withBody(200, R"({"ok":true,"download_url":"files/big.zip"})"));
        plexo::testing::HttpResponse package;
        package.bodyFile = dir / "package.zip";
        server.setRoute("/mods/files/big.zip", package);

        std::vector<double> flowTimes;
        std::vector<double> directTimes;
        for (int round = 0; round < rounds; ++round) {
            // Alternate the order so neither side always meets a warm or a cold page cache.
            if (round % 2 == 0) {
                // The direct side is handed the package URL itself, with no link request.
                directTimes.push_back(runDirect(dir, server.url("/mods/files/big.zip"), round));
                flowTimes.push_back(runFlow(dir, round));
            } else {
                flowTimes.push_back(runFlow(dir, round));
                directTimes.push_back(runDirect(dir, server.url("/mods/files/big.zip"), round));
            }
            // Only the program folders are removed each round. The game folders stay until the
            // final remove_all of dir.
            fs::remove_all(dir / ("flow" + std::to_string(round)));
            fs::remove_all(dir / ("direct" + std::to_string(round)));
            std::printf("round %d: direct %.2f s, flow %.2f s\n", round + 1, directTimes.back(), flowTimes.back());
        }
        const double direct = median(directTimes);
        const double flow = median(flowTimes);
        // kFileBytes >> 20 prints the entry size in MiB, which is 2.
        std::printf("200 MiB mod (%d x %zu MiB, stored) over loopback, %d rounds\n", kFiles, kFileBytes >> 20, rounds);
        std::printf("  downloadWithResult + install_package   median %.2f s\n", direct);
        std::printf("  OnlineDownloads flow                   median %.2f s\n", flow);
        // For example, a 2.2 s flow against a 2.0 s direct run gives 1.100, just at the target.
        std::printf("  ratio (flow / direct): %.3f (target <= 1.10)\n", flow / direct);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "online_download_bench: %s\n", e.what());
        rc = 1;
    }
    // This runs on both the success and the error path, before the temporary folder is removed.
    core::dsl::shutdownJobs();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    return rc;
}
