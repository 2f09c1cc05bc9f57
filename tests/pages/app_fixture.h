#pragma once
// A temporary program folder and a fake machine for the App: drive roots holding Steam libraries with
// the game, its LocalData user folders and masterduel.exe, and a way to let job completions run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pages/app.h"
#include "tests/support/temp_dir.h"

namespace plexo::testing {

inline constexpr const char* kGameFolder = "Yu-Gi-Oh!  Master Duel";

class FakeMachine {
public:
    FakeMachine();

    std::filesystem::path program() const { return dir_ / "program"; }
    std::filesystem::path drive() const { return dir_ / "drive"; }
    std::filesystem::path startIni() const { return program() / "start.ini"; }

    // <drive>/<library>/steamapps/common/<game>/LocalData with the given user folders (each with
    // 0000) and masterduel.exe in the game folder; returns LocalData.
    std::filesystem::path addLibrary(const std::string& library, const std::vector<std::string>& users);

    // start.ini naming `user` as the game's user folder (scan done), and the folder index installs need.
    void configure(const std::filesystem::path& user) const;
    // Installs a mod named `name` whose package replaces `file` (below 0000) with `bytes`; returns its id.
    std::uint64_t installMod(const std::filesystem::path& user, const std::string& name, const std::string& file,
                             const std::string& bytes) const;

    // Options whose Steam scan looks only at drive().
    pages::AppOptions options() const;

private:
    TempDir dir_;
};

// Sets an environment variable for the test's lifetime.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Runs job completions until `done` holds or `limit` passes; false on time-out.
bool drainUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

// Runs job completions for `span`.
void drainFor(std::chrono::milliseconds span);

}  // namespace plexo::testing
