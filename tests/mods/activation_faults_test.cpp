// Rollback of the activation transactions under real faults, and crash safety of an enable.
//
// Faults: the engine's injected-error seam (which the executor's own copy, rename and delete steps
// consult too), a game file made immutable, a read-only mount over part of the game folder. Crashes:
// the test program is started again as a child that runs one enable and is killed with SIGKILL at
// chosen steps or after chosen delays. A re-executed child starts with fresh threads, which a plain
// fork of this multi-threaded test process would not have.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

#include "core/util/hash.h"
#include "mods/game_folder_repair.h"
#include "mods/mod_actions.h"
#include "mods/store_layout.h"
#include "mods/mod_replace/fault_injection.h"
#include "tests/mods/activation_fixture.h"
#include "tests/support/restricted_child.h"
#include "tests/support/skip_policy.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using mod_replace::FailureStage;
using plexo::testing::ActivationFixture;
using plexo::testing::FileMap;
using plexo::testing::readFile;

// ---- child mode -----------------------------------------------------------------------------------

// "<program>\n<game>\n<id>\n<stage>\n<k>\n<action>"
constexpr const char* kChildVariable = "PLEXO_ACTIVATION_CHILD";
constexpr int kCannotRestrict = 77;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs in the re-executed test program before main: one enable (or uninstall, or repair), killed by itself at
// the k-th step of the given stage when one is named. Prints "1 message" or "0 message".
[[noreturn]] void run_child(const char* request) {
    const std::vector<std::string> args = split_lines(request);
    const int stage = std::stoi(args.at(3));
    const int k = std::stoi(args.at(4));
    if (stage >= 0) {
        auto count = std::make_shared<std::atomic<int>>(0);
        mod_replace::testing::set_fault_hook([=](FailureStage at, const fs::path&) {
            if (static_cast<int>(at) == stage && ++*count == k) ::kill(::getpid(), SIGKILL);
            return 0;
        });
    }
    const std::uint64_t id = std::stoull(args.at(2));
    const std::string& action = args.at(5);
    const ModActionResult result = action == "uninstall" ? uninstall(args.at(0), args.at(1), id)
                                   : action == "repair"  ? repair_game_folder(args.at(0), args.at(1))
                                                         : set_enabled(args.at(0), args.at(1), id, Activation::Enable);
    const std::string line = (result.ok ? "1 " : "0 ") + result.message;
    if (::write(1, line.data(), line.size()) < 0) ::_exit(2);
    ::_exit(0);
}

const bool kIsChild = [] {
    if (const char* request = std::getenv(kChildVariable)) run_child(request);
    return false;
}();

struct ChildRun {
    bool restricted = true;  // false: the read-only mount could not be made
    bool killed = false;
    std::string output;
};

struct ChildOptions {
    int kill_stage = -1;          // FailureStage, or -1
    int kill_at = 0;              // the k-th step of that stage
    int kill_after_us = -1;       // kill from outside after this delay, or -1
    fs::path read_only_folder;    // mounted read-only for the child, when set
    std::string action = "enable";  // or "uninstall", "repair"
};

ChildRun run_in_child(const ActivationFixture& store, std::uint64_t id, const ChildOptions& options) {
    const std::string request = store.program_dir().string() + "\n" + store.game_dir().string() + "\n" +
                                std::to_string(id) + "\n" + std::to_string(options.kill_stage) + "\n" +
                                std::to_string(options.kill_at) + "\n" + options.action;
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildVariable) + "=" + request);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), nullptr};
    const fs::path& folder = options.read_only_folder;

    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        if (!folder.empty()) {
            int error = 0;
            switch (plexo::testing::mountFolderReadOnly(folder, error)) {
            case plexo::testing::Restriction::Made: break;
            case plexo::testing::Restriction::NotPermitted: ::_exit(kCannotRestrict);
            case plexo::testing::Restriction::Failed: {
                // Not a missing capability: the output, compared by the test, says what went wrong.
                const std::string why = std::string("mounting the folder read-only failed: ") + std::strerror(error);
                if (::write(1, why.data(), why.size()) < 0) {
                }
                ::_exit(1);
            }
            }
        }
        ::execve("/proc/self/exe", argv, envp.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (options.kill_after_us >= 0) {
        ::usleep(static_cast<useconds_t>(options.kill_after_us));
        ::kill(pid, SIGKILL);
    }
    ChildRun run;
    char buffer[512];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.killed = WIFSIGNALED(status);
    run.restricted = !(WIFEXITED(status) && WEXITSTATUS(status) == kCannotRestrict);
    return run;
}

// ---- helpers --------------------------------------------------------------------------------------

bool is_temporary(const std::string& rel) {
    return rel.find(".modapply.tmp") != std::string::npos || rel.find(".modreplace.") != std::string::npos;
}

// A short stand-in for a file's bytes, so that failures print readably.
std::string digest(const std::string& bytes) {
    return std::to_string(bytes.size()) + ":" + std::to_string(core::util::fnv1a64(bytes));
}

// Every regular file below `folder` by relative path, as digests.
std::map<std::string, std::string> file_contents(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).generic_string()] = digest(readFile(entry.path()));
    return files;
}

void remove_temporaries(const fs::path& folder) {
    for (const auto& [rel, content] : file_contents(folder))
        if (is_temporary(rel)) fs::remove(folder / rel);
}

std::map<std::string, std::string> without_temporaries(std::map<std::string, std::string> files) {
    for (auto it = files.begin(); it != files.end();) it = is_temporary(it->first) ? files.erase(it) : std::next(it);
    return files;
}

// A game with files in a/ and b/, and a mod replacing them all and adding two files.
struct FaultScene {
    ActivationFixture store;
    FileMap mod_files;
    std::uint64_t mod = 0;
    std::uint64_t other = 0;  // enabled, supplies b/0.bytes too, below the mod in the order
    std::map<std::string, std::string> before;
    std::map<std::string, std::string> after;  // contents once the mod is enabled

    explicit FaultScene(int files_per_folder = 4, std::size_t file_size = 1024) {
        for (int i = 0; i < files_per_folder; ++i) {
            for (const char* folder : {"a", "b"}) {
                const std::string rel = std::string(folder) + "/" + std::to_string(i) + ".bytes";
                store.game_file(rel, std::string(file_size, static_cast<char>('0' + i)) + "game " + rel);
                mod_files[rel] = std::string(file_size, static_cast<char>('A' + i)) + "mod " + rel;
            }
        }
        mod_files["a/added.bytes"] = "mod adds a file";
        mod_files["new/folder/added.bytes"] = "mod adds a folder";
        mod = store.install(mod_files);  // above `other` in the default order
        other = store.install({{"b/0.bytes", "other mod"}});
        expect_ok(set_enabled(store.program_dir(), store.game_dir(), other, Activation::Enable));
        before = file_contents(store.game_0000());
        after = before;
        for (const auto& [rel, content] : mod_files) after[rel] = digest(content);
    }

    static void expect_ok(const ModActionResult& result) { EXPECT_TRUE(result.ok) << result.message; }

    ModActionResult enable() { return set_enabled(store.program_dir(), store.game_dir(), mod, Activation::Enable); }
    ModActionResult disable() { return set_enabled(store.program_dir(), store.game_dir(), mod, Activation::Disable); }
};

// Removes a hook installed for one test, whatever happens in it.
struct HookGuard {
    explicit HookGuard(mod_replace::testing::FaultHook hook) { mod_replace::testing::set_fault_hook(std::move(hook)); }
    ~HookGuard() { mod_replace::testing::set_fault_hook({}); }
};

// Fails the k-th step of `stage` (counting the engine's and the executor's steps alike), or every
// step of `stage` on a target below `folder`.
mod_replace::testing::FaultHook fail_kth(FailureStage stage, int k) {
    auto count = std::make_shared<std::atomic<int>>(0);
    return [=](FailureStage at, const fs::path&) { return at == stage && ++*count == k ? EIO : 0; };
}

mod_replace::testing::FaultHook fail_below(FailureStage stage, std::string folder) {
    return [=](FailureStage at, const fs::path& target) {
        return at == stage && target.parent_path().filename() == folder ? EIO : 0;
    };
}

// ---- rollback -------------------------------------------------------------------------------------

TEST(ActivationRollback, FailedEnableRestoresTheGameByteForByte) {
    const struct {
        const char* name;
        FailureStage stage;
        int k;                  // 0: every file below b/
        const char* message;
    } cases[] = {
        {"first new-file copy", FailureStage::copy, 1, "替换 Mod 文件失败（1 个文件）"},
        {"second new file's rename", FailureStage::replace, 2, "替换 Mod 文件失败（1 个文件）"},
        {"first replacement", FailureStage::replace, 3, "替换 Mod 文件失败（1 个文件）"},
        {"a replacement in mid-batch", FailureStage::copy, 6, "替换 Mod 文件失败（1 个文件）"},
        {"the last replacement", FailureStage::replace, 10, "替换 Mod 文件失败（1 个文件）"},
        {"a temporary file", FailureStage::temp_create, 5, "替换 Mod 文件失败（1 个文件）"},
        {"every file below b/", FailureStage::replace, 0, "替换 Mod 文件失败（4 个文件）"},
    };
    FaultScene scene;
    const auto game = scene.store.snapshot_game();
    const auto markers = scene.store.snapshot_markers();
    const std::string order = scene.store.order_text();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModActionResult result;
        {
            HookGuard guard(c.k == 0 ? fail_below(c.stage, "b") : fail_kth(c.stage, c.k));
            result = scene.enable();
        }
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, c.message);
        EXPECT_EQ(scene.store.snapshot_game(), game);
        EXPECT_EQ(scene.store.snapshot_markers(), markers);
        EXPECT_EQ(scene.store.order_text(), order);
        // Nothing is stuck: the same enable works once the fault is gone.
        FaultScene::expect_ok(scene.enable());
        EXPECT_EQ(file_contents(scene.store.game_0000()), scene.after);
        FaultScene::expect_ok(scene.disable());
        ASSERT_EQ(scene.store.snapshot_game(), game);
    }
}

TEST(ActivationRollback, FailedDisableAndReorderKeepTheEnabledState) {
    FaultScene scene;
    const fs::path P = scene.store.program_dir(), G = scene.store.game_dir();
    FaultScene::expect_ok(scene.enable());
    const auto game = scene.store.snapshot_game();
    const auto markers = scene.store.snapshot_markers();
    {
        HookGuard guard(fail_kth(FailureStage::replace, 4));  // two deletions, then restores from the backup
        const ModActionResult result = scene.disable();
        EXPECT_EQ(result.message, "替换 Mod 文件失败（1 个文件）");
    }
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_EQ(scene.store.snapshot_markers(), markers);

    {
        HookGuard guard(fail_kth(FailureStage::copy, 1));
        const ModActionResult result = save_load_order(P, G, {scene.other, scene.mod});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.message, "替换 Mod 文件失败（1 个文件）");
    }
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_EQ(scene.store.order_text(), "") << "the order file keeps the old order";

    // A rollback that fails as well is reported as such: a/1.bytes fails on the way forward, and every
    // file touched a second time (by the rollback) fails too.
    {
        auto touched = std::make_shared<std::map<fs::path, int>>();
        auto mutex = std::make_shared<std::mutex>();
        HookGuard guard([=](FailureStage at, const fs::path& target) {
            if (at != FailureStage::replace) return 0;
            std::lock_guard lock(*mutex);
            return target.filename() == "1.bytes" && target.parent_path().filename() == "a" ? EIO
                   : ++(*touched)[target] > 1                                            ? EIO
                                                                                         : 0;
        });
        const ModActionResult result = scene.disable();
        EXPECT_EQ(result.message, "替换 Mod 文件失败（1 个文件）；恢复操作前状态未完成");
    }
    EXPECT_EQ(scene.store.snapshot_markers(), markers) << "the marker stays after a failed disable";
}

TEST(ActivationRollback, MarkerThatCannotBeWrittenRollsTheGameBack) {
    FaultScene scene;
    const auto game = scene.store.snapshot_game();
    // A folder where the marker's temporary file would go makes writing the marker fail after the
    // game files were changed.
    fs::create_directories(scene.store.program_dir() / "mods/enabled" / (std::to_string(scene.mod) + ".tmp/x"));
    const ModActionResult result = scene.enable();
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.message.starts_with("无法保存 Mod 启用状态：" + (scene.store.program_dir() / "mods/enabled").string()))
        << result.message;
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_FALSE(fs::exists(scene.store.program_dir() / "mods/enabled" / std::to_string(scene.mod)));
}

// Sets or clears the immutable flag; false where the file system does not support it.
// Sets or clears the file's immutable flag; 0 or the failing call's errno.
int set_immutable(const fs::path& file, bool on) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int flags = 0;
    int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    if (error == 0) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) error = errno;
    }
    ::close(fd);
    return error;
}

TEST(ActivationRollback, ImmutableGameFileFailsTheEnable) {
    FaultScene scene;
    const fs::path locked = scene.store.game_0000() / "b/2.bytes";
    const int error = set_immutable(locked, true);
    // The file system has no such flag (ENOTTY, EOPNOTSUPP, EINVAL), or the process may not set it
    // (EPERM without CAP_LINUX_IMMUTABLE): a missing capability. Anything else fails the test.
    if (error == ENOTTY || error == EOPNOTSUPP || error == EINVAL || error == EPERM)
        GTEST_SKIP() << plexo::testing::lacks("immutable-flag", "this file system has no immutable flag (or no right to set it)");
    ASSERT_EQ(error, 0) << "making " << locked << " immutable: " << std::strerror(error);
    const auto game = scene.store.snapshot_game();
    const ModActionResult result = scene.enable();
    ASSERT_EQ(set_immutable(locked, false), 0) << "the immutable flag could not be cleared again";
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "替换 Mod 文件失败（1 个文件）");
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_TRUE(scene.store.snapshot_markers().size() == 1u);
}

TEST(ActivationRollback, ReadOnlyMountOverPartOfTheGame) {
    FaultScene scene;
    const auto game = scene.store.snapshot_game();
    const auto markers = scene.store.snapshot_markers();
    ChildOptions options;
    options.read_only_folder = scene.store.game_0000() / "b";
    const ChildRun run = run_in_child(scene.store, scene.mod, options);
    if (!run.restricted) GTEST_SKIP() << plexo::testing::lacks("mount", "no right to make a private read-only mount here");
    EXPECT_EQ(run.output, "0 替换 Mod 文件失败（4 个文件）");
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_EQ(scene.store.snapshot_markers(), markers);
    EXPECT_EQ(scene.store.order_text(), "");
}

TEST(ActivationRollback, UninstallUndoesItsStoreStepsWhenTheManifestCannotMove) {
    FaultScene scene;
    const fs::path P = scene.store.program_dir();
    FaultScene::expect_ok(scene.enable());
    FaultScene::expect_ok(save_load_order(P, scene.store.game_dir(), {scene.other, scene.mod}));
    const auto game = scene.store.snapshot_game();
    const auto markers = scene.store.snapshot_markers();
    const auto mods = plexo::testing::snapshotTree(P / "mods/mod", plexo::testing::TreeDetail::ContentAndAccess);
    const std::string order = scene.store.order_text();

    ChildOptions options;
    options.action = "uninstall";
    options.read_only_folder = P / "mods/backup";  // the game files change, then the manifest cannot be renamed
    const ChildRun run = run_in_child(scene.store, scene.mod, options);
    if (!run.restricted) GTEST_SKIP() << plexo::testing::lacks("mount", "no right to make a private read-only mount here");
    EXPECT_EQ(run.output.rfind("0 ", 0), 0u) << run.output;
    EXPECT_NE(run.output.find("rename"), std::string::npos) << run.output;
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_EQ(scene.store.snapshot_markers(), markers);
    EXPECT_EQ(plexo::testing::snapshotTree(P / "mods/mod", plexo::testing::TreeDetail::ContentAndAccess), mods) << "the mod folder is back in place";
    EXPECT_EQ(scene.store.order_text(), order);
    FaultScene::expect_ok(uninstall(P, scene.store.game_dir(), scene.mod));
}

// ---- crashes --------------------------------------------------------------------------------------

TEST(ActivationCrash, EveryTouchedFileIsWhollyOldOrNewAfterAKill) {
    struct Point {
        const char* name;
        ChildOptions options;
    };
    const auto at_step = [](FailureStage stage, int k) {
        ChildOptions o;
        o.kill_stage = static_cast<int>(stage);
        o.kill_at = k;
        return o;
    };
    const auto after_delay = [](int us) {
        ChildOptions o;
        o.kill_after_us = us;
        return o;
    };
    const Point points[] = {
        {"before the first new file", at_step(FailureStage::copy, 1)},
        {"new file written, not renamed", at_step(FailureStage::replace, 1)},
        {"second new file written", at_step(FailureStage::replace, 2)},
        {"replacements being copied", at_step(FailureStage::copy, 9)},
        {"replacements being renamed", at_step(FailureStage::replace, 12)},
        {"the last rename", at_step(FailureStage::replace, 2 + 16)},
        {"after 3 ms", after_delay(3000)},
        {"after 12 ms", after_delay(12000)},
        {"after 30 ms", after_delay(30000)},
    };
    FaultScene scene(8, 32 * 1024);
    for (const Point& point : points) {
        SCOPED_TRACE(point.name);
        const ChildRun run = run_in_child(scene.store, scene.mod, point.options);
        if (point.options.kill_stage >= 0) {
            EXPECT_TRUE(run.killed) << "the child was to die at this step: " << run.output;
        } else if (!run.killed) {
            EXPECT_EQ(run.output, "1 Mod 已开启") << "a child that was not killed finished the enable";
        }

        const auto now = file_contents(scene.store.game_0000());
        std::set<std::string> seen;
        for (const auto& [rel, content] : now) {
            if (is_temporary(rel)) continue;
            seen.insert(rel);
            const auto old_version = scene.before.find(rel);
            const bool is_old = old_version != scene.before.end() && old_version->second == content;
            EXPECT_TRUE(is_old || scene.after.at(rel) == content) << rel << " is neither version";
        }
        for (const auto& [rel, content] : scene.before)
            EXPECT_EQ(seen.count(rel), 1u) << rel << " vanished";

        // After the restart the mod can be enabled and disabled cleanly; a leftover new-file
        // temporary blocks that one file until it is removed, and the failed enable rolls back.
        ModActionResult again = scene.enable();
        if (!again.ok) {
            EXPECT_EQ(again.message, "替换 Mod 文件失败（1 个文件）");
            EXPECT_EQ(without_temporaries(file_contents(scene.store.game_0000())), scene.before);
            remove_temporaries(scene.store.game_0000());
            again = scene.enable();
        }
        EXPECT_TRUE(again.ok) << again.message;
        EXPECT_EQ(without_temporaries(file_contents(scene.store.game_0000())), scene.after);
        FaultScene::expect_ok(scene.disable());
        remove_temporaries(scene.store.game_0000());  // crash leftovers beside the replaced files
        ASSERT_EQ(file_contents(scene.store.game_0000()), scene.before) << "back where the next point starts";
    }
}


// ---- repair ---------------------------------------------------------------------------------------

// The scene with its mod enabled, then changed outside Plexo in every way a repair handles: two
// files updated by the game, the file the mod creates replaced by one of the game's, a file deleted,
// one put back to the original.
struct RepairScene : FaultScene {
    RepairScene() : FaultScene(4, 16) {
        expect_ok(enable());
        const fs::path game = store.game_0000();
        for (const char* rel : {"a/0.bytes", "a/1.bytes"}) write_by_rename(game / rel, std::string("game update of ") + rel);
        write_by_rename(game / "a/added.bytes", "the game's own added.bytes");
        fs::remove(game / "b/1.bytes");
        write_by_rename(game / "b/2.bytes", std::string(16, '2') + "game b/2.bytes");
    }

    static void write_by_rename(const fs::path& file, const std::string& content) {
        plexo::testing::writeFile(sibling(file), content);
        fs::rename(sibling(file), file);
    }
    static fs::path sibling(const fs::path& file) { return file.parent_path() / (file.filename().string() + ".new"); }

    plexo::testing::TreeSnapshot backup() const {
        return plexo::testing::snapshotTree(store.program_dir() / "mods/backup", plexo::testing::TreeDetail::ContentAndAccess);
    }
    ModActionResult repair() { return repair_game_folder(store.program_dir(), store.game_dir()); }
};

TEST(RepairRollback, EveryFailedWriteRollsBackGameAndBackup) {
    for (const FailureStage stage : {FailureStage::copy, FailureStage::replace}) {
        RepairScene scene;
        const auto game = scene.store.snapshot_game();
        const auto backup = scene.backup();
        ModActionResult result;
        int k = 1;
        for (; k < 40; ++k) {
            SCOPED_TRACE("failing step " + std::to_string(k) + " of stage " + std::to_string(static_cast<int>(stage)));
            {
                HookGuard hook(fail_kth(stage, k));
                result = scene.repair();
            }
            if (result.ok) break;
            EXPECT_EQ(scene.store.snapshot_game(), game);
            EXPECT_EQ(scene.backup(), backup) << "the old backup and the manifests are intact";
        }
        EXPECT_GT(k, 3) << "the backup refresh and the game writes were each made to fail";
        EXPECT_EQ(result.message, "已修复 5 个游戏文件（其中 3 个为游戏更新后的新版本，已更新备份）");
        EXPECT_EQ(plexo::testing::readFile(scene.store.game_0000() / "a/added.bytes"), "mod adds a file");
        EXPECT_EQ(plexo::testing::readFile(StoreLayout{scene.store.program_dir()}.shared_root() / "a/0.bytes"),
                  "game update of a/0.bytes");
        EXPECT_TRUE(check_game_folder(scene.store.program_dir(), scene.store.game_dir()).consistent());
    }
}

// A transaction rolls the game's own new files back exactly, and the backup too; the deleted file and
// the one a verify put back may return to the mod's version the store had them at (both are copies).
TEST(RepairRollback, FailedDisableOverGameChangesRestoresGameAndBackup) {
    RepairScene scene;
    const auto game = file_contents(scene.store.game_0000());
    auto store_state = game;
    for (const char* rel : {"b/1.bytes", "b/2.bytes"}) store_state[rel] = digest(scene.mod_files.at(rel));
    const auto backup = scene.backup();
    ModActionResult result;
    int k = 1;
    for (; k < 40; ++k) {
        SCOPED_TRACE("failing replace step " + std::to_string(k));
        {
            HookGuard hook(fail_kth(FailureStage::replace, k));
            result = scene.disable();
        }
        if (result.ok) break;
        const auto now = file_contents(scene.store.game_0000());
        for (const auto& [rel, content] : store_state) {
            const auto found = now.find(rel);
            const auto was = game.find(rel);
            const bool as_it_was = was == game.end() ? found == now.end() : found != now.end() && found->second == was->second;
            EXPECT_TRUE(as_it_was || (found != now.end() && found->second == content)) << rel;
        }
        EXPECT_LE(now.size(), store_state.size());
        EXPECT_EQ(scene.backup(), backup);
    }
    EXPECT_GT(k, 3);
    // The failed attempts already put the mod's b/1 and b/2 back; the game's three files remain.
    EXPECT_EQ(result.message, "Mod 已关闭（另有 3 个游戏文件在 Plexo 之外被更改，已一并修复；其中 3 个为游戏更新后的新版本，已更新备份）");
    EXPECT_EQ(plexo::testing::readFile(scene.store.game_0000() / "b/1.bytes"), std::string(16, '1') + "game b/1.bytes");
    EXPECT_EQ(plexo::testing::readFile(scene.store.game_0000() / "a/0.bytes"), "game update of a/0.bytes");
    EXPECT_EQ(plexo::testing::readFile(scene.store.game_0000() / "a/added.bytes"), "the game's own added.bytes");
    EXPECT_TRUE(check_game_folder(scene.store.program_dir(), scene.store.game_dir()).consistent());
}

TEST(RepairRollback, ReadOnlyMountOverPartOfTheGame) {
    RepairScene scene;
    const auto game = scene.store.snapshot_game();
    const auto backup = scene.backup();
    ChildOptions options;
    options.action = "repair";
    options.read_only_folder = scene.store.game_0000() / "b";
    const ChildRun run = run_in_child(scene.store, scene.mod, options);
    if (!run.restricted) GTEST_SKIP() << plexo::testing::lacks("mount", "no right to make a private read-only mount here");
    EXPECT_EQ(run.output.rfind("0 替换 Mod 文件失败", 0), 0u) << run.output;
    EXPECT_EQ(scene.store.snapshot_game(), game);
    EXPECT_EQ(scene.backup(), backup);
}

TEST(RepairCrash, BackupRefreshLeavesEachBackupWhollyOldOrNew) {
    // The refresh's own steps come first: three copies into the working folder, three renames.
    for (const auto& [stage, k] : {std::pair{FailureStage::copy, 2}, std::pair{FailureStage::replace, 1},
                                   std::pair{FailureStage::replace, 2}, std::pair{FailureStage::replace, 3}}) {
        SCOPED_TRACE("killed at step " + std::to_string(k) + " of stage " + std::to_string(static_cast<int>(stage)));
        RepairScene scene;
        const fs::path shared = StoreLayout{scene.store.program_dir()}.shared_root();
        const auto old_backup = file_contents(shared);
        const auto game = file_contents(scene.store.game_0000());
        ChildOptions options;
        options.action = "repair";
        options.kill_stage = static_cast<int>(stage);
        options.kill_at = k;
        EXPECT_TRUE(run_in_child(scene.store, scene.mod, options).killed);

        for (const auto& [rel, content] : file_contents(shared)) {
            const auto old_version = old_backup.find(rel);
            const bool is_old = old_version != old_backup.end() && old_version->second == content;
            const auto new_version = game.find(rel);
            const bool is_new = new_version != game.end() && new_version->second == content;
            EXPECT_TRUE(is_old || is_new) << rel << " is neither the old nor the new backup";
        }
        for (const auto& [rel, content] : old_backup) EXPECT_TRUE(fs::exists(shared / rel)) << rel << " vanished";

        const ModActionResult repaired = scene.repair();
        EXPECT_TRUE(repaired.ok) << repaired.message;
        EXPECT_EQ(plexo::testing::readFile(shared / "a/1.bytes"), "game update of a/1.bytes");
        EXPECT_TRUE(check_game_folder(scene.store.program_dir(), scene.store.game_dir()).consistent());
        EXPECT_FALSE(fs::exists(StoreLayout{scene.store.program_dir()}.backup_refresh_dir()));
    }
}

}  // namespace
