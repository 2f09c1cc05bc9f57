/*
 * Tests the install queue's whole lifecycle: turning dropped paths into rows, inspecting packages
 * in the background, removing and completing rows, running install batches on a background thread,
 * and refusing changes while a batch runs or after exit. Each test's InstallQueue gets a wake
 * callback that snapshots every row's state and rounded percentage, so tests can count how often
 * the window would be woken. Tests poll `snapshot()` instead of sleeping for fixed times. They
 * follow the order add, wait for inspection, `start_batch`, wait for the batch's end, then
 * `shutdown` to join the background threads.
 */
#include "pages/install_queue.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include "core/util/path_utf8.h"
#include "mods/installed_mods_lock.h"
#include "mods/json.h"
#include "tests/mods/install_fixture.h"
#include "tests/support/skip_policy.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tree_snapshot.h"
#include "tests/support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::installer;
using namespace plexo::testing;
using plexo::mods::InstallCompletion;

// A mod.json with both name and description, so a package that carries it needs no completion by
// the user.
const std::string kModJson = R"({"name": "青眼白龙 新卡图", "txt": "简介"})";

// A package in the "Mod/" layout with one file under 0000; the default target 3a/x.bin is the game
// file SetUp creates, so inspection finds a file to replace.
std::vector<ZipEntryInput> ready_package(const std::string& file = "3a/x.bin") {
    return {zipFile("Mod/mod.json", kModJson), zipFile("Mod/0000/" + file, "mod data")};
}

// No mod.json, so inspection leaves the item needing completion; the png at the top is what the
// completion dialog shows as a preview.
std::vector<ZipEntryInput> package_without_mod_json() {
    return {zipFile("0000/3a/x.bin", "mod data"), zipFile("mod.png", "PNG bytes")};
}

// On Linux, getpriority with PRIO_PROCESS and a thread id reads that one thread's nice value,
// which is how background threads are told apart from the test thread.
int thread_niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// Everything the window shows of one item: state and percentage.
using Shown = std::tuple<ItemState, int>;

// Each test gets its own temporary game folder and program folder, plus a queue that reports every
// wake-up to record_wake.
class InstallQueueTest : public ::testing::Test {
protected:
    TempDir dir;
    InstallFixture f{dir.path()};
    std::mutex wake_mutex;
    // Guarded by wake_mutex, because wakes arrive from the inspection and batch threads.
    std::vector<std::vector<Shown>> wakes;  // what the items showed at each wake-up
    std::vector<int> wake_niceness;         // the nice value of each waking background thread
    // Captured when the fixture is built, so record_wake can leave the test thread's own wakes out
    // of wake_niceness.
    const std::thread::id test_thread = std::this_thread::get_id();
    // Declared after the members its callback touches, so they exist before it and are destroyed
    // after it; any background thread still waking during its destruction finds them alive.
    InstallQueue queue{[this] { record_wake(); }};

    // Gives ready_package's default target an original in the game folder.
    void SetUp() override { f.game_file("3a/x.bin", "game x"); }

    // Rounds progress to whole percent, as the row shows it, so two wakes compare equal exactly
    // when nothing visible changed; progress 0.374 becomes 37.
    void record_wake() {
        const QueueSnapshot s = queue.snapshot();
        std::vector<Shown> shown;
        for (const InstallItem& item : s.items)
            shown.emplace_back(item.state, static_cast<int>(std::lround(item.progress * 100.0f)));
        // Read before taking the lock, on whichever thread is waking.
        const int niceness = thread_niceness();
        std::lock_guard lock(wake_mutex);
        wakes.push_back(std::move(shown));
        if (std::this_thread::get_id() != test_thread) wake_niceness.push_back(niceness);
    }

    AddOutcome add(const std::vector<fs::path>& paths) { return queue.add_sources(paths, f.program()); }

    // Polls the queue until `done` holds; fails the test after 30 s instead of hanging it.
    QueueSnapshot wait_until(const std::function<bool(const QueueSnapshot&)>& done) {
        // Polls every 2 ms; a state that never comes costs at most 30 s.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            QueueSnapshot s = queue.snapshot();
            if (done(s)) return s;
            if (std::chrono::steady_clock::now() > deadline) {
                // Non-fatal, and the last snapshot is returned, so the caller's own checks still
                // report what the queue actually showed.
                ADD_FAILURE() << "queue never reached the expected state";
                return s;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Also true for an empty queue, since no row is then still Inspecting.
    QueueSnapshot wait_inspected() {
        return wait_until([](const QueueSnapshot& s) {
            for (const InstallItem& item : s.items)
                if (item.state == ItemState::Inspecting) return false;
            return true;
        });
    }

    QueueSnapshot wait_batch_end() {
        return wait_until([](const QueueSnapshot& s) { return !s.installing; });
    }

    // Row states in queue order, for comparing a whole snapshot at once.
    std::vector<ItemState> states(const QueueSnapshot& s) {
        std::vector<ItemState> out;
        for (const InstallItem& item : s.items) out.push_back(item.state);
        return out;
    }

    // Files and folders below P/mods/mod.
    std::set<std::string> mod_folder_names() {
        // Mods are stored in numbered folders, so the names show how many installs finished and
        // whether a temporary folder was left behind.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(f.store() / "mod")) names.insert(e.path().filename().string());
        return names;
    }
};

// Adding

TEST_F(InstallQueueTest, DroppedPathsBecomeOneItemPerFileOrFolder) {
    const fs::path zip = f.zip("卡图 包.zip", ready_package());
    const fs::path upper = f.zip("A.zip", ready_package());
    const fs::path lower = f.zip("a.zip", ready_package());
    const fs::path capital_extension = f.zip("B.ZIP", ready_package());
    writeFile(dir / "pkg/x.rar", "rar");
    writeFile(dir / "pkg/readme.txt", "text");
    fs::create_directories(dir / "folder/Mod/0000/3a");
    writeFile(dir / "folder/Mod/0000/3a/x.bin", "folder data");
    // A second route to the same ZIP through a linked folder, for the duplicate cases below.
    fs::create_directory_symlink(dir / "pkg", dir / "linked");

    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        std::size_t added;
    };
    // The cases run in order against one queue, so later ones see earlier additions: the ZIP added
    // in the first case is refused when it comes again through the link or through "..". a.zip and
    // A.zip count as two files because the filesystem tells case apart.
    const Case cases[] = {
        {"the same ZIP twice", {zip, zip}, 1},
        {"once more, through a linked folder", {dir / "linked" / zip.filename()}, 0},
        {"once more, through a second spelling", {dir / "pkg/../pkg" / zip.filename()}, 0},
        {"a.zip and A.zip are two files", {lower, upper}, 2},
        {"a .ZIP extension in capitals", {capital_extension}, 1},
        {"a folder, with the separator a file manager may append", {core::util::pathFromUtf8(
                                                                       core::util::pathToUtf8(dir / "folder") + "/")},
         1},
        {"not a ZIP, or missing", {dir / "pkg/x.rar", dir / "pkg/readme.txt", dir / "pkg/none.zip"}, 0},
    };
    // Sums each case's expected additions; it must equal the row count once inspection ends.
    std::size_t total = 0;
    for (const Case& c : cases) {
        const AddOutcome outcome = add(c.paths);
        EXPECT_FALSE(outcome.refused) << c.what;
        EXPECT_EQ(outcome.added, c.added) << c.what;
        total += c.added;
    }
    // Rows keep the order in which they were added: the first ZIP leads, and the folder is last
    // because the final case adds nothing.
    const QueueSnapshot s = wait_inspected();
    ASSERT_EQ(s.items.size(), total);
    EXPECT_EQ(s.items[0].source, zip);
    EXPECT_EQ(s.items[0].size, fs::file_size(zip));
    const InstallItem& folder = s.items.back();
    EXPECT_EQ(folder.source, dir / "folder");
    EXPECT_TRUE(folder.is_folder);
    // 11 is the length of "folder data", the folder's only file.
    EXPECT_EQ(folder.size, std::uint64_t{11});  // summed on the inspection thread
    EXPECT_EQ(folder.state, ItemState::NeedsCompletion) << folder.message;  // no mod.json
}

// A folder nested deeper than a path may be long: every file in it is real, but walking it by path
// fails. Built and taken apart with short paths only.
class DeepFolder {
public:
    // Builds the deepest level first at a short path, then renames each level into its parent
    // under a 200-character name. f/25 with x.bin becomes f/24/ddd…, and so on up to f/0, which is
    // renamed to top. No path used at any step exceeds the limit.
    DeepFolder(const fs::path& parent, const fs::path& top) : parent_(parent), top_(top) {
        const std::string level(200, 'd');
        fs::create_directories(parent_ / "f" / std::to_string(kLevels));
        writeFile(parent_ / "f" / std::to_string(kLevels) / "x.bin", "deep");
        for (int i = kLevels - 1; i >= 0; --i) {
            fs::create_directories(parent_ / "f" / std::to_string(i));
            fs::rename(parent_ / "f" / std::to_string(i + 1), parent_ / "f" / std::to_string(i) / level);
        }
        fs::rename(parent_ / "f/0", top_);
    }
    ~DeepFolder() {
        // Flattened again level by level, so the temporary folder can be removed by path.
        std::error_code ec;
        fs::path current = top_;
        // Each pass moves the next nested level out to f/flatN. At the innermost level no
        // 200-character child exists, so the rename fails and the loop ends; every directory is
        // then reachable by a short path.
        for (int i = 0; fs::is_directory(current, ec); ++i) {
            const fs::path child = current / std::string(200, 'd');
            const fs::path flat = parent_ / "f" / ("flat" + std::to_string(i));
            fs::rename(child, flat, ec);
            if (ec) break;
            current = flat;
        }
    }

private:
    // 25 levels of a 200-character name plus a separator come to 5025 bytes, above Linux's 4096.
    static constexpr int kLevels = 25;  // 25 × 201 bytes > PATH_MAX
    fs::path parent_;
    fs::path top_;
};

// The size walk fails, so the row fails during inspection, with no size and a full progress bar
// like any failed row.
TEST_F(InstallQueueTest, AFolderWhoseSizeCannotBeReadFailsItsRow) {
    const DeepFolder deep(dir.path(), dir / "deep");
    ASSERT_EQ(add({dir / "deep"}).added, 1u);
    const QueueSnapshot s = wait_inspected();
    ASSERT_EQ(s.items.size(), 1u);
    EXPECT_EQ(s.items[0].state, ItemState::Failed);
    EXPECT_FALSE(s.items[0].size.has_value());
    EXPECT_NE(s.items[0].message.find("无法计算 Mod 大小"), std::string::npos) << s.items[0].message;
    EXPECT_EQ(s.items[0].progress, 1.0f);
}

// Symlinks to a folder or to the file itself resolve to one key, while a name differing only in
// case is another file. A path that does not exist keeps its UTF-8 spelling as its key.
TEST(InstallItemKey, OneFileHasOneKeyWhateverItsSpelling) {
    TempDir dir;
    writeFile(dir / "real/a.zip", "zip");
    fs::create_directory_symlink(dir / "real", dir / "link");
    fs::create_symlink(dir / "real/a.zip", dir / "direct-link.zip");
    const std::string key = item_key(dir / "real/a.zip");
    EXPECT_EQ(item_key(dir / "link/a.zip"), key);
    EXPECT_EQ(item_key(dir / "direct-link.zip"), key);
    writeFile(dir / "real/A.zip", "zip");
    EXPECT_NE(item_key(dir / "real/A.zip"), key);
    EXPECT_EQ(item_key(dir / "gone/b.zip"), core::util::pathToUtf8(dir / "gone/b.zip"));
}

// Inspection

TEST_F(InstallQueueTest, InspectionSortsPackagesIntoReadyNeedsCompletionAndFailed) {
    struct Case {
        const char* name;
        std::vector<ZipEntryInput> entries;
        ItemState state;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"ready.zip", ready_package(), ItemState::Ready, 0, "可以安装"},
        {"needs.zip", package_without_mod_json(), ItemState::NeedsCompletion, 0, "需要补全 Mod 信息"},
        {"no-game-folder.zip", {zipFile("Mod/mod.json", kModJson), zipFile("Mod/zz/x.bin", "x")}, ItemState::Failed,
         1, "未找到游戏目录"},
        {"escape.zip", {zipFile("0000/3a/x.bin", "x"), zipFile("../evil.bin", "x")}, ItemState::Failed, 4, ""},
    };
    std::vector<fs::path> paths;
    for (const Case& c : cases) paths.push_back(f.zip(c.name, c.entries));
    ASSERT_EQ(add(paths).added, cases.size());
    const QueueSnapshot s = wait_inspected();
    ASSERT_EQ(s.items.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const InstallItem& item = s.items[i];
        EXPECT_EQ(item.state, cases[i].state) << cases[i].name << ": " << item.message;
        EXPECT_EQ(item.code, cases[i].code) << cases[i].name;
        if (!cases[i].message.empty()) {
            EXPECT_EQ(item.message, cases[i].message) << cases[i].name;
        }
        EXPECT_FALSE(item.message.empty()) << cases[i].name;
        // Failed rows show a full bar, and every other state an empty one.
        EXPECT_EQ(item.progress, item.state == ItemState::Failed ? 1.0f : 0.0f) << cases[i].name;
    }
    // The package without mod.json shows its image in the completion dialog.
    EXPECT_TRUE(fs::is_regular_file(s.items[1].inspection.preview_path));
}

TEST(InstallQueueFailureText, EmptyMessagesTakeTheTextOfTheirCode) {
    // Codes 4 and 0 both fall back to the generic text; a non-empty message always wins over its
    // code's text.
    const std::pair<int, const char*> cases[] = {
        {1, "Mod 含有游戏不存在的文件"}, {2, "游戏文件不存在"}, {3, "权限不足，请用管理员启动"}, {4, "未知错误"}, {0, "未知错误"}};
    for (const auto& [code, text] : cases) EXPECT_EQ(failure_text(code, ""), text) << code;
    EXPECT_EQ(failure_text(3, "无法创建目录"), "无法创建目录");
}

// Removing and completing

TEST_F(InstallQueueTest, RemovingAndClearingDeleteThePreviewCopies) {
    const fs::path first = f.zip("one.zip", package_without_mod_json());
    const fs::path second = f.zip("two.zip", package_without_mod_json());
    add({first, second});
    QueueSnapshot s = wait_inspected();
    ASSERT_EQ(s.items.size(), 2u);
    const fs::path preview_one = s.items[0].inspection.preview_path;
    const fs::path preview_two = s.items[1].inspection.preview_path;
    ASSERT_TRUE(fs::exists(preview_one));
    ASSERT_TRUE(fs::exists(preview_two));

    // Removing one item deletes only that item's preview copy.
    EXPECT_TRUE(queue.remove_item(first));
    EXPECT_FALSE(fs::exists(preview_one));
    EXPECT_TRUE(fs::exists(preview_two));
    EXPECT_FALSE(queue.remove_item(first));  // gone already

    // After removal the same file is accepted again instead of being taken for a duplicate.
    EXPECT_EQ(add({first}).added, 1u);  // its key was released
    wait_inspected();
    EXPECT_TRUE(queue.clear_items());
    EXPECT_TRUE(queue.snapshot().items.empty());
    EXPECT_FALSE(fs::exists(preview_one));
    EXPECT_FALSE(fs::exists(preview_two));
}

TEST_F(InstallQueueTest, CompletionIsAcceptedOnlyForAnItemThatNeedsIt) {
    const fs::path needs = f.zip("needs.zip", package_without_mod_json());
    const fs::path ready = f.zip("ready.zip", ready_package());
    add({needs, ready});
    const QueueSnapshot s = wait_inspected();
    const fs::path preview = s.items[0].inspection.preview_path;

    // Rejected for a Ready item and for a path the queue never held.
    EXPECT_FALSE(queue.complete_item(ready, named("名字")));
    EXPECT_FALSE(queue.complete_item(dir / "pkg/unknown.zip", named("名字")));
    EXPECT_TRUE(queue.complete_item(needs, named("决斗场景包", "说明")));
    EXPECT_FALSE(queue.complete_item(needs, named("again")));  // ready now
    // Completion deletes the preview copy, since the dialog no longer needs it.
    EXPECT_FALSE(fs::exists(preview));

    const InstallItem item = queue.snapshot().items[0];
    EXPECT_EQ(item.state, ItemState::Ready);
    EXPECT_EQ(item.completion.name, "决斗场景包");
}

// Batches

TEST_F(InstallQueueTest, ABatchInstallsTheReadyItemsAndLeavesTheOthers) {
    const fs::path game_before_marker = f.game_0000() / "3a/x.bin";
    // The batch only adds mods to the store, so the game folder must come out identical.
    const TreeSnapshot game_before = snapshotTree(f.game());
    std::vector<fs::path> paths = {f.zip("a.zip", ready_package()), f.zip("b.zip", ready_package("3a/new.bin")),
                                   f.zip("needs.zip", package_without_mod_json()),
                                   f.zip("c 卡图.zip", ready_package())};
    add(paths);
    wait_inspected();
    int after_batch_calls = 0;
    // after_batch must run once for a batch that installed something.
    ASSERT_TRUE(queue.start_batch(f.game(), f.program(), [&] { ++after_batch_calls; }));
    const QueueSnapshot s = wait_batch_end();
    // Checking the counter is only sound after shutdown has joined the batch thread.
    queue.shutdown();  // joins the batch thread, so after_batch has run

    EXPECT_EQ(states(s), (std::vector<ItemState>{ItemState::Installed, ItemState::Installed,
                                                 ItemState::NeedsCompletion, ItemState::Installed}));
    for (std::size_t i : {0u, 1u, 3u}) {
        EXPECT_EQ(s.items[i].message, "安装成功");
        EXPECT_EQ(s.items[i].progress, 1.0f);
    }
    EXPECT_EQ(after_batch_calls, 1);
    // The three ready items got mod folders 1 to 3; the item that needs completion was skipped and
    // keeps its state.
    EXPECT_EQ(mod_folder_names(), (std::set<std::string>{"1", "2", "3"}));
    EXPECT_EQ(treeDiff(game_before, snapshotTree(f.game())), "");
    // After shutdown the queue accepts no new batch.
    EXPECT_FALSE(queue.start_batch(f.game(), f.program()));  // shut down
}

TEST_F(InstallQueueTest, ACompletedItemIsInstalledUnderTheNameTheUserGave) {
    const fs::path needs = f.zip("needs.zip", package_without_mod_json());
    add({needs});
    wait_inspected();
    // The name is stored exactly as given, with its spaces, as mod.json shows below.
    ASSERT_TRUE(queue.complete_item(needs, named("  决斗 场景包 ", "一行简介")));
    ASSERT_TRUE(queue.start_batch(f.game(), f.program()));
    const QueueSnapshot s = wait_batch_end();
    ASSERT_EQ(s.items[0].state, ItemState::Installed) << s.items[0].message;
    const plexo::json::Value info =
        plexo::json::parse_object(readFile(f.store() / "mod/1/mod.json"), "bad mod.json");
    EXPECT_EQ(plexo::json::find(info, "name")->string, "  决斗 场景包 ");
    EXPECT_EQ(plexo::json::find(info, "txt")->string, "一行简介");
    EXPECT_TRUE(fs::exists(f.store() / "mod/1/mod.png"));  // the package's own image
}

TEST_F(InstallQueueTest, AFailedInstallFailsItsRowAndTheBatchGoesOn) {
    add({f.zip("a.zip", ready_package()), f.zip("b.zip", ready_package())});
    wait_inspected();
    // Removed after inspection succeeded, so the failure comes from the install itself; both rows
    // fail and the batch does not stop at the first.
    fs::remove_all(f.game_0000());
    int after_batch_calls = 0;
    ASSERT_TRUE(queue.start_batch(f.game(), f.program(), [&] { ++after_batch_calls; }));
    const QueueSnapshot s = wait_batch_end();
    queue.shutdown();
    for (const InstallItem& item : s.items) {
        EXPECT_EQ(item.state, ItemState::Failed);
        EXPECT_EQ(item.message, "game_user_dir/0000 不存在或不是目录");
        EXPECT_EQ(item.progress, 1.0f);
        EXPECT_NE(item.code, 0);
    }
    // Not called when no item installed.
    EXPECT_EQ(after_batch_calls, 0);  // nothing was installed
}

TEST_F(InstallQueueTest, WakeUpsComeOnlyWithAChangeTheWindowShows) {
    std::vector<ZipEntryInput> entries = {zipFile("Mod/mod.json", kModJson)};
    // 200 files give the install hundreds of progress reports, far more than the row can show.
    for (int i = 0; i < 200; ++i) entries.push_back(zipFile("Mod/0000/3a/f" + std::to_string(i) + ".bin", "x"));
    add({f.zip("many.zip", entries)});
    wait_inspected();
    {
        std::lock_guard lock(wake_mutex);
        // Drops the inspection's wakes, so only the batch's wakes are counted.
        wakes.clear();
    }
    ASSERT_TRUE(queue.start_batch(f.game(), f.program()));
    const QueueSnapshot s = wait_batch_end();
    queue.shutdown();
    ASSERT_EQ(s.items[0].state, ItemState::Installed) << s.items[0].message;

    std::lock_guard lock(wake_mutex);
    // The install reports progress two or three times for each of its 200 files; the row shows at most 101
    // percentages and three states (plus the batch's start and end).
    EXPECT_LE(wakes.size(), 110u);
    // The lower bound shows progress was reported at all, and not only the final state.
    EXPECT_GE(wakes.size(), 10u);
    int repeats = 0;
    for (std::size_t i = 1; i < wakes.size(); ++i)
        if (wakes[i] == wakes[i - 1]) ++repeats;
    EXPECT_LE(repeats, 2) << "only the batch's start and end may wake without a row change";
}

// Background work runs 10 nice levels below the queuing thread, capped at 19: a thread at 0 gives
// 10, and one at 15 gives 19.
TEST_F(InstallQueueTest, InspectionAndInstallRunBelowThePriorityOfTheThreadThatQueued) {
    const int own = thread_niceness();
    // At 19 there is no lower priority to observe.
    if (own >= 19)
        GTEST_SKIP() << plexo::testing::lacks("lower-priority", "this process already runs at the lowest priority");
    add({f.zip("a.zip", ready_package())});
    wait_inspected();
    ASSERT_TRUE(queue.start_batch(f.game(), f.program()));
    wait_batch_end();
    queue.shutdown();
    std::lock_guard lock(wake_mutex);
    // At least three background wakes are expected: the inspection result, and the install's start
    // and end.
    ASSERT_GE(wake_niceness.size(), 3u);  // the inspection's result, the install's start and end
    for (const int niceness : wake_niceness) EXPECT_EQ(niceness, std::min(own + 10, 19));
}

// Refusals and exit while a batch runs. Holding the installed-mods lock keeps the batch's first
// install waiting at its start, so the test decides when it may go on.

TEST_F(InstallQueueTest, WhileABatchRunsTheListCannotChange) {
    const fs::path a = f.zip("a.zip", ready_package());
    const fs::path needs = f.zip("needs.zip", package_without_mod_json());
    add({a, needs});
    wait_inspected();
    {
        // While the test holds this lock, the first install waits at its start, so the batch is
        // known to be running during the checks below.
        std::unique_lock store(plexo::mods::installed_mods_lock(f.program()));
        ASSERT_TRUE(queue.start_batch(f.game(), f.program()));
        wait_until([](const QueueSnapshot& s) { return s.items[0].state == ItemState::Installing; });

        const AddOutcome outcome = add({f.zip("late.zip", ready_package())});
        EXPECT_TRUE(outcome.refused);
        EXPECT_EQ(outcome.added, 0u);
        EXPECT_FALSE(queue.remove_item(needs));
        EXPECT_FALSE(queue.clear_items());
        EXPECT_FALSE(queue.complete_item(needs, named("名字")));
        // A second batch is refused while the first one runs.
        EXPECT_FALSE(queue.start_batch(f.game(), f.program()));
        EXPECT_EQ(queue.snapshot().items.size(), 2u);
    }
    // The lock is released at the end of the block above, so the waiting install can go on.
    const QueueSnapshot s = wait_batch_end();
    EXPECT_EQ(states(s), (std::vector<ItemState>{ItemState::Installed, ItemState::NeedsCompletion}));
    EXPECT_FALSE(add({f.zip("late.zip", ready_package())}).refused);  // accepted again afterwards
}

TEST_F(InstallQueueTest, ExitDuringABatchFinishesTheRunningInstallAndStartsNoOther) {
    add({f.zip("a.zip", ready_package()), f.zip("b.zip", ready_package()), f.zip("c.zip", ready_package())});
    wait_inspected();
    {
        std::unique_lock store(plexo::mods::installed_mods_lock(f.program()));
        ASSERT_TRUE(queue.start_batch(f.game(), f.program()));
        wait_until([](const QueueSnapshot& s) { return s.items[0].state == ItemState::Installing; });
        // The stop is requested while the first install is still waiting: that install finishes,
        // and b and c stay Ready.
        queue.request_stop();
    }
    // Called after the lock is released, so the waiting install can finish and the batch thread
    // can be joined.
    queue.shutdown();

    const QueueSnapshot s = queue.snapshot();
    EXPECT_FALSE(s.installing);
    EXPECT_EQ(states(s), (std::vector<ItemState>{ItemState::Installed, ItemState::Ready, ItemState::Ready}));
    EXPECT_EQ(mod_folder_names(), (std::set<std::string>{"1"}));  // no .installing- folder, no second mod
    // After shutdown, additions and clearing stay refused.
    EXPECT_TRUE(add({f.zip("d.zip", ready_package())}).refused);
    EXPECT_FALSE(queue.clear_items());
}

TEST_F(InstallQueueTest, ExitWhileInspectingLeavesNoThreadAndNoStrayPreview) {
    std::vector<fs::path> paths;
    // Twenty packages, so inspection is very likely still working when shutdown comes.
    for (int i = 0; i < 20; ++i) paths.push_back(f.zip("p" + std::to_string(i) + ".zip", package_without_mod_json()));
    add(paths);
    queue.shutdown();
    // Results delivered before the stop are kept; the one in hand at the stop is discarded with its
    // preview copy, and nothing else is read.
    const QueueSnapshot s = queue.snapshot();
    std::set<fs::path> kept;
    for (const InstallItem& item : s.items) {
        if (item.state == ItemState::NeedsCompletion) {
            kept.insert(item.inspection.preview_path);
        } else {
            EXPECT_EQ(item.state, ItemState::Inspecting);
        }
    }
    // Each preview copy still on disk must belong to a row that kept its inspection result.
    const fs::path previews = f.store() / ".preview-cache";
    if (fs::exists(previews)) {
        for (const auto& e : fs::directory_iterator(previews)) EXPECT_TRUE(kept.count(e.path())) << e.path();
    }
}

}  // namespace
