/*
 * Builds the store scenarios the crash tests replay: a small game folder of original files, three
 * ZIP packages that overlap on some paths, and a list of set-up commands plus one operation for
 * each scenario. SetUp writes the originals and the ZIPs once and keeps a copy of the untouched
 * LocalData in `initial`. prepare rebuilds from that copy, runs the set-up through plexoctl, saves
 * the before-state to `saved`, runs the operation once to record the after-state, then restores
 * the before-state. expected_game derives the whole game folder from a recorded mod list, and both
 * recorded states are checked against it. neither_before_nor_after and leftovers report mixed
 * files and debris, and both rely on prepare having filled install_order and the snapshots.
 */
#include "tests/app/plexoctl/store_scenarios.h"

#include <cstdlib>
#include <optional>

#include "mods/installed_mods.h"
#include "mods/json.h"

namespace plexo::testing {

namespace fs = std::filesystem;

// Paths are relative to the 0000 folder. A package path that is not listed here is a file a mod
// adds, and the model expects it to be removed again once no enabled mod provides it.
const GameFiles kScenarioOriginals = {
    {"3a/3a1f0c", "original 3a1f0c"}, {"3a/3a77b2", "original 3a77b2"}, {"b7/b70001", "never"}};

// a.zip and b.zip both write 3a/3a1f0c, and b.zip and c.zip both write 3a/3a77b2, so load order
// decides which content wins. The 3a/new and c1/deep paths create folders that must disappear when
// their mod is disabled.
const std::map<std::string, GameFiles> kScenarioPackages = {
    {"a.zip", {{"3a/3a1f0c", "A 3a1f0c"}, {"3a/new/added.bin", "A added"}}},
    {"b.zip", {{"3a/3a1f0c", "B 3a1f0c"}, {"3a/3a77b2", "B 3a77b2"}}},
    {"c.zip", {{"3a/3a77b2", "C 3a77b2"}, {"b7/b70001", "C b70001"}, {"c1/deep/c.bin", "C new"}}},
};

// Each entry is a name, its set-up commands and its operation, with an optional set of system call
// names for `every`. Numeric arguments are mod IDs, and ID n is the n-th package installed.
const std::vector<StoreScenario> kStoreScenarios = {
    {"enable",
     {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}},
     {"enable", "2"}},
    {"disable",
     {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}, {"enable", "2"}},
     {"disable", "1"}},
    {"order",
     {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}, {"enable", "2"}},
     {"order", "2", "1"}},
    {"uninstall",
     {{"install", "a.zip", "--name", "A"}, {"install", "b.zip", "--name", "B"}, {"enable", "1"}},
     {"uninstall", "1"}},
    {"install", {{"install", "a.zip", "--name", "A"}, {"enable", "1"}}, {"install", "c.zip", "--name", "C"}},
    // Two markers and the order change at once, and three game files change hands.
    {"profile apply",
     {{"install", "a.zip", "--name", "A"},
      {"install", "b.zip", "--name", "B"},
      {"install", "c.zip", "--name", "C"},
      {"enable", "1"},
      {"enable", "3"},
      {"profile", "save", "one"},
      {"disable", "1"},
      {"enable", "2"},
      {"order", "2", "3", "1"}},
     {"profile", "apply", "one"},
     {"rename", "unlink"}},
};

// With -E, ASAN_OPTIONS keeps the caller's options and appends detect_leaks=0. For example
// "halt_on_error=1" becomes "halt_on_error=1:detect_leaks=0", and an unset variable gives just
// "detect_leaks=0". -f also traces forked children.
std::vector<std::string> strace_with(const std::vector<std::string>& arguments) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> command = {
        kStrace, "-f", "-qq", "-E",
        std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0"};
    // The caller's arguments, normally the plexoctl command line, come after the shared strace
    // options.
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

// Only a bare file name is matched, never a path: by suffix, by prefix, or against two exact
// journal names.
bool is_temporary_name(const std::string& name) {
    return name.ends_with(".tmp") || name.ends_with(".previous") || name.starts_with(".installing-") ||
           name.starts_with(".uninstall-") || name == "activation.journal" || name == "activation.target" ||
           name.starts_with(".modreplace.");
}

// Snapshot entries are either "dir" or "file:<content>". Only file entries are kept, with the five
// characters of "file:" removed, so "file:A added" becomes "A added".
GameFiles game_files(const TreeSnapshot& snapshot) {
    GameFiles files;
    for (const auto& [path, kind] : snapshot)
        if (kind.starts_with("file:") && !is_temporary_name(fs::path(path).filename().string()))
            files[path] = kind.substr(5);
    return files;
}

void StoreScenarioTest::SetUp() {
    // game_0000 is the root that every snapshot and GameFiles path below is relative to.
    sandbox.make_game({"765432"});
    game_0000 = sandbox.local_data() / "765432" / "0000";
    for (const auto& [path, content] : kScenarioOriginals) writeFile(game_0000 / path, content);
    for (const auto& [zip, files] : kScenarioPackages) {
        std::map<std::string, std::string> entries;
        // Package entries are stored below "0000/" inside the ZIP, so "3a/3a1f0c" in a.zip becomes
        // "0000/3a/3a1f0c".
        for (const auto& [path, content] : files) entries["0000/" + path] = content;
        write_zip(sandbox.work_dir() / zip, entries);
    }
    // plexoctl has to be pointed at the sandbox's LocalData, or none of the scenario commands can
    // find the game.
    const CtlRun located = sandbox.run({"locate", "--set", sandbox.local_data().string()});
    ASSERT_EQ(located.exit_code, 0) << located.err;
    saved = sandbox.program_dir().parent_path() / "saved";
    initial = sandbox.program_dir().parent_path() / "initial";
    // This copy of the unmodded LocalData is what reset copies back, so every scenario starts from
    // a fresh game without running SetUp again.
    fs::copy(sandbox.local_data(), initial, fs::copy_options::recursive);
}

// Removes the whole store and all game data before copying the originals back, so set-up always
// starts with no mods installed.
void StoreScenarioTest::reset() {
    fs::remove_all(sandbox.program_dir() / "mods");
    fs::remove_all(sandbox.local_data());
    fs::copy(initial, sandbox.local_data(), fs::copy_options::recursive);
}

// The old save is removed first so that nothing from an earlier scenario survives. copy_symlinks
// copies links as links instead of following them.
void StoreScenarioTest::save() {
    fs::remove_all(saved);
    fs::create_directories(saved);
    fs::copy(sandbox.program_dir() / "mods", saved / "mods",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(sandbox.local_data(), saved / "LocalData", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Removing first means no file written by an interrupted run survives next to the files copied
// back from the save.
void StoreScenarioTest::restore() {
    fs::remove_all(sandbox.program_dir() / "mods");
    fs::remove_all(sandbox.local_data());
    fs::copy(saved / "mods", sandbox.program_dir() / "mods",
             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::copy(saved / "LocalData", sandbox.local_data(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

// Goes through plexoctl, so this listing includes its recovery. A failed run records a test
// failure and returns an empty state instead of parsing the output.
StoreScenarioTest::Recorded StoreScenarioTest::recorded() {
    const CtlRun listed = sandbox.run({"list", "--json"});
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    Recorded state;
    if (listed.exit_code != 0) return state;
    const auto document = plexo::json::parse_object(listed.out, "no JSON");
    for (const auto& mod : plexo::json::find(document, "mods")->array)
        state.mods.emplace_back(plexo::json::get_uint64(mod, "id"), plexo::json::find(mod, "enabled")->boolean);
    return state;
}

// If list_installed throws, the message goes into `error` and any mods already read are dropped,
// so a half-read store never equals a real state.
StoreScenarioTest::Recorded StoreScenarioTest::listed(std::string& error) const {
    Recorded state;
    try {
        for (const mods::InstalledMod& mod : mods::list_installed(sandbox.program_dir()))
            state.mods.emplace_back(mod.id, mod.enabled);
    } catch (const std::exception& e) {
        error = e.what();
        state.mods.clear();
    }
    return state;
}

// install_order is rebuilt from the set-up's installs and the operation's own install, because
// expected_game(after) needs files_of for the ID the operation creates. In the "install" scenario
// this gives {a.zip, c.zip}, so ID 2 maps to c.zip.
void StoreScenarioTest::prepare(const StoreScenario& scenario) {
    reset();
    install_order.clear();
    for (const auto& command : scenario.setup) {
        const CtlRun run = sandbox.run(command);
        ASSERT_EQ(run.exit_code, 0) << command.front() << ": " << run.err;
        if (command.front() == "install") install_order.push_back(command[1]);
    }
    if (scenario.operation.front() == "install") install_order.push_back(scenario.operation[1]);
    save();
    std::string error;
    before = listed(error);
    ASSERT_EQ(error, "");
    before_game = snapshotTree(game_0000);
    // The before-state must already match the model, otherwise every later comparison would use a
    // wrong baseline.
    ASSERT_EQ(before_game, expected_game(before));
    const CtlRun done = sandbox.run(scenario.operation);
    ASSERT_EQ(done.exit_code, 0) << done.err;
    after = listed(error);
    ASSERT_EQ(error, "");
    after_game = snapshotTree(game_0000);
    ASSERT_EQ(after_game, expected_game(after));
    // Every scenario must change the mod list; if it did not, the before- and after-states could
    // not be told apart.
    ASSERT_NE(before, after);
    // The after-state is only recorded here; the before-state is put back so each interruption
    // point starts from it.
    restore();
}

// ID n maps to install_order[n - 1]. at() throws for ID 0, whose index wraps around, and for IDs
// beyond the recorded installs.
const GameFiles& StoreScenarioTest::files_of(std::uint64_t id) const {
    return kScenarioPackages.at(install_order.at(id - 1));
}

// Mods are listed top first, so the first enabled mod that has a path wins. With ID 1 = a.zip and
// ID 2 = b.zip, the state [2+ 1+] gives "B 3a1f0c", "B 3a77b2" and "A added", and b7/b70001 stays
// "never".
TreeSnapshot StoreScenarioTest::expected_game(const Recorded& state) const {
    GameFiles files = kScenarioOriginals;
    std::set<std::string> touched;
    // Only paths that some package touches can differ from the originals; every other path keeps
    // the content copied into `files`.
    for (const auto& [zip, package] : kScenarioPackages)
        for (const auto& [path, content] : package) touched.insert(path);
    for (const std::string& path : touched) {
        std::optional<std::string> content;
        for (const auto& [id, enabled] : state.mods) {
            if (!enabled) continue;
            const GameFiles& package = files_of(id);
            if (const auto it = package.find(path); it != package.end()) {
                content = it->second;
                break;
            }
        }
        // When no enabled mod provides a path, an original path gets its original content back,
        // and an added path such as c1/deep/c.bin is erased.
        if (!content && kScenarioOriginals.count(path) != 0) content = kScenarioOriginals.at(path);
        if (content) {
            files[path] = *content;
        } else {
            files.erase(path);
        }
    }
    TreeSnapshot snapshot;
    for (const auto& [path, content] : files) {
        snapshot[path] = "file:" + content;
        // Each ancestor folder of a file is recorded as "dir", so c1/deep/c.bin adds c1/deep and
        // c1. A folder that holds no remaining file is absent, which means the model expects it to
        // be removed.
        for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path())
            snapshot[folder.string()] = "dir";
    }
    return snapshot;
}

// Paths are collected from all three maps, so a file that exists now but in neither state is
// reported, and so is one that is missing now. For example, if 3a/3a1f0c went from "A 3a1f0c" to
// "B 3a1f0c", finding "original 3a1f0c" yields "3a/3a1f0c is original 3a1f0c".
std::vector<std::string> StoreScenarioTest::neither_before_nor_after(const GameFiles& files) const {
    const GameFiles old_files = game_files(before_game), new_files = game_files(after_game);
    std::set<std::string> paths;
    for (const GameFiles* f : {&files, &old_files, &new_files})
        for (const auto& [path, content] : *f) paths.insert(path);
    std::vector<std::string> mixed;
    for (const std::string& path : paths) {
        const auto version = [&](const GameFiles& f) {
            const auto it = f.find(path);
            return it == f.end() ? std::string("<absent>") : it->second;
        };
        const std::string now = version(files);
        if (now != version(old_files) && now != version(new_files)) mixed.push_back(path + " is " + now);
    }
    return mixed;
}

// Scans the store and the folder that holds 0000. The transactions folder counts as a leftover
// only when it is not empty.
std::vector<std::string> StoreScenarioTest::leftovers() const {
    std::vector<std::string> found;
    for (const fs::path& root : {sandbox.program_dir() / "mods", game_0000.parent_path()})
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (is_temporary_name(entry.path().filename().string()) ||
                entry.path().filename().string().ends_with(".modapply.tmp"))
                found.push_back(entry.path().string());
    const fs::path transactions = sandbox.program_dir() / "mods/backup/.transactions";
    if (fs::exists(transactions) && !fs::is_empty(transactions)) found.push_back(transactions.string());
    return found;
}

// The mods (2, enabled) and (1, disabled) give "[2+ 1-]", and no mods give "[]". The size check
// puts a space before every entry except the first.
std::string StoreScenarioTest::describe(const Recorded& state) {
    std::string text = "[";
    for (const auto& [id, enabled] : state.mods)
        text += (text.size() > 1 ? " " : "") + std::to_string(id) + (enabled ? "+" : "-");
    return text + "]";
}

}  // namespace plexo::testing
