#include "tests/pages/app_fixture.h"

#include <thread>

#include "core/dsl/background_jobs.h"

namespace plexo::testing {

namespace fs = std::filesystem;

FakeMachine::FakeMachine() {
    fs::create_directories(program());
    fs::create_directories(drive());
}

fs::path FakeMachine::addLibrary(const std::string& library, const std::vector<std::string>& users) {
    const fs::path game = drive() / library / "steamapps/common" / kGameFolder;
    const fs::path localData = game / "LocalData";
    fs::create_directories(localData);
    for (const std::string& user : users) fs::create_directories(localData / user / "0000");
    writeFile(game / "masterduel.exe", "MZ");
    return localData;
}

pages::AppOptions FakeMachine::options() const {
    pages::AppOptions options;
    options.programDir = program();
    options.scanRoots = game::ScanRoots{{drive()}, {}};
    options.legacyCandidates = std::vector<fs::path>{};
    return options;
}

bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!core::dsl::drainCompletions()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void drainFor(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!core::dsl::drainCompletions()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace plexo::testing
