// libFuzzer target for package inspection: the ZIP reader is the program's widest door, since packages come
// from the internet. Each input is a ZIP file's bytes, written to one file on a memory-backed folder
// ($PLEXO_FUZZ_DIR, else /dev/shm) and handed to inspect_package, which opens the archive, applies the size
// caps, scans the entries against the folder index and reads mod.json. "No crash, no leak, no sanitizer
// report", and inspect_package never throws. Build and run with tests/mods/fuzz/run_package.sh; not part of
// the test suite.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "mods/package_preflight.h"

namespace {

namespace fs = std::filesystem;

const fs::path& work_dir() {
    static const fs::path dir = [] {
        const char* base = std::getenv("PLEXO_FUZZ_DIR");
        fs::path path = fs::path(base != nullptr ? base : "/dev/shm") / ("plexo-package-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(path / "data");
        std::ofstream(path / "data/folder_index.txt") << "0000\n3a\nb7\nff\n";
        return path;
    }();
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path package = work_dir() / "input.zip";
    {
        std::ofstream out(package, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const plexo::mods::PackageInspection inspection =
        plexo::mods::inspect_package(package, work_dir() / "data/folder_index.txt", work_dir() / "preview");
    (void)inspection;
    std::error_code ec;
    fs::remove_all(work_dir() / "preview", ec);
    return 0;
}
