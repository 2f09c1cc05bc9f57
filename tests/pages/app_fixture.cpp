/*
 * Builds fake program and drive folders inside a temporary directory and fills them with Steam
 * library layouts, a start.ini and installed mods. It hands the App options whose scan looks only
 * at that drive. ScopedVariable saves one environment variable and restores it after a test.
 * drainUntil and drainFor run background job completions on the calling thread for as long as a
 * test asks.
 */
#include "tests/pages/app_fixture.h"

#include <thread>

#include <stdlib.h>

#include <stdexcept>

#include "core/dsl/background_jobs.h"
#include "mods/install_transaction.h"
#include "tests/support/zip_builder.h"

namespace plexo::testing {

namespace fs = std::filesystem;

FakeMachine::FakeMachine() {
    fs::create_directories(program());
    fs::create_directories(drive());
}

fs::path FakeMachine::addLibrary(const std::string& library, const std::vector<std::string>& users) {
    // The game folder sits where a Steam library keeps it. masterduel.exe only has to exist, so
    // two bytes of content are enough.
    const fs::path game = drive() / library / "steamapps/common" / kGameFolder;
    const fs::path localData = game / "LocalData";
    fs::create_directories(localData);
    for (const std::string& user : users) fs::create_directories(localData / user / "0000");
    writeFile(game / "masterduel.exe", "MZ");
    return localData;
}

void FakeMachine::configure(const fs::path& user) const {
    writeFile(startIni(), "steam_dir=" + (drive() / "Steam").string() + "\nsteam_dir_scanned=true\ngame_user_dir=" +
                              user.string() + "\n");
    // Both files are written whole, replacing any start.ini already there.
    writeFile(program() / "data/folder_index.txt", "3a\n2d\n");
}

std::uint64_t FakeMachine::installMod(const fs::path& user, const std::string& name, const std::string& file,
                                      const std::string& bytes) const {
    const fs::path zip = drive() / "pkg" / (name + ".zip");
    // The package holds one Mod folder with mod.json (name set, txt empty) and the given file
    // under 0000. A failed install throws, so the test stops at that cause instead of failing
    // later.
    writeZip(zip, {zipFile("Mod/mod.json", R"({"name": ")" + name + R"(", "txt": ""})"), zipFile("Mod/0000/" + file, bytes)});
    const mods::InstallResult installed = mods::install_package(zip, user, program(), {});
    if (!installed.success) throw std::runtime_error("install of " + name + " failed: " + installed.message);
    return installed.id;
}

pages::AppOptions FakeMachine::options() const {
    pages::AppOptions options;
    options.programDir = program();
    options.scanRoots = game::ScanRoots{{drive()}, {}};
    // Set to an empty list, so the legacy import starts with no candidate folders.
    options.legacyCandidates = std::vector<fs::path>{};
    return options;
}

ScopedVariable::ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // Records whether the variable existed, so the destructor can unset it again instead of
    // leaving it set.
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
}

ScopedVariable::~ScopedVariable() {
    if (old_) {
        setenv(name_, old_->c_str(), 1);
    } else {
        unsetenv(name_);
    }
}

bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // done is checked before the deadline, so a condition already true returns true even with a
    // zero limit. The 2 ms sleep happens only when drainCompletions reports nothing ran, so
    // pending completions are run back to back.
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
