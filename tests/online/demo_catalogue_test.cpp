// scripts/demo-catalogue, the catalogue anyone can run, against the real client and flow.

#include "online/catalogue.h"
#include "online/online_downloads.h"

#include "mods/installed_mods.h"
#include "tests/online/online_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// `environ` is declared so that `posix_spawn` hands the child the test's own environment.
extern char** environ;

namespace plexo::online {
namespace {

using plexo::testing::zipFile;

// The script on a folder, ended by the destructor.
class DemoCatalogue {
public:
    // Spawns the script with its stdout on a pipe and its stderr on /dev/null, then reads one line
    // from the pipe. If the line starts with `PLEXO_CATALOGUE_ORIGIN=`, the rest of it becomes
    // `origin_`. If the pipe or the spawn fails, `origin_` stays empty and the test's first ASSERT
    // reports it.
    explicit DemoCatalogue(const std::filesystem::path& folder) {
        int out[2];
        // `O_CLOEXEC` keeps both pipe ends out of the child; the dup2 action gives the child only
        // its stdout copy of the write end.
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // The distribution's interpreter: a python3 earlier on PATH may be a slow version-manager shim.
        std::vector<std::string> argv{"/usr/bin/python3", "-I", PLEXO_DEMO_CATALOGUE_SCRIPT, folder.string(), "--port", "0"};
        std::vector<char*> args;
        for (std::string& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        std::string line;
        char c = 0;
        pollfd pfd{out[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&pfd, 1, 20000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
        ::close(out[0]);
        const std::string prefix = "PLEXO_CATALOGUE_ORIGIN=";
        if (line.starts_with(prefix)) origin_ = line.substr(prefix.size());
    }
    // SIGTERM and then `waitpid`, so the child is reaped before the test ends; nothing is done if
    // it never started.
    ~DemoCatalogue() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    DemoCatalogue(const DemoCatalogue&) = delete;  // owns the child process
    DemoCatalogue& operator=(const DemoCatalogue&) = delete;

    const std::string& origin() const { return origin_; }

private:
    // -1 means there is no child to end.
    pid_t pid_ = -1;
    std::string origin_;
};

class DemoCatalogueTest : public plexo::testing::OnlineFixture {};

TEST_F(DemoCatalogueTest, ServesTheModsOfAFolderThroughTheApi) {
    const std::filesystem::path folder = temp_.path() / "shelf";
    // Only this archive has a `mod.json`. So the name query finds one item, while the unfiltered
    // query below finds both archives.
    plexo::testing::writeZip(folder / "blue-eyes.zip",
                             {zipFile("mod.json", R"({"name":"青眼白龙 新卡图","txt":"高清"})"), zipFile("mod.png", "PNG"),
                              zipFile("0000/3a/card.bin", "blue card")});
    plexo::testing::writeZip(folder / "field pack.zip", {zipFile("0000/3a/extra.bin", "field")});
    DemoCatalogue demo(folder);
    ASSERT_TRUE(demo.origin().starts_with("http://127.0.0.1:")) << demo.origin();
    // Points the real client at the spawned script for the rest of the test.
    plexo::testing::ScopedEnv origin(std::string(kCatalogueOriginVariable), demo.origin());

    OnlineQuery query;
    query.name = "青眼";
    const OnlinePage page = fetch_page(query, nullptr);
    ASSERT_TRUE(page.ok) << page.error;
    ASSERT_EQ(page.items.size(), 1u);
    const OnlineMod& mod = page.items[0];
    EXPECT_EQ(mod.name, "青眼白龙 新卡图");
    EXPECT_EQ(mod.txt, "高清");
    EXPECT_EQ(mod.preview_url, demo.origin() + "/mods/preview/" + mod.id + ".png");
    EXPECT_EQ(fetch_page(OnlineQuery{}, nullptr).items.size(), 2u);

    const SavedFile saved = download_package(page.items[0], downloads(), {}, nullptr);
    ASSERT_TRUE(saved.ok) << saved.error;
    // The saved name is the archive's own file name, not one derived from the mod's display name.
    EXPECT_EQ(saved.path.filename(), "blue-eyes.zip");  // the server's name wins
    // Removed so the downloads folder holds nothing before the full flow runs.
    std::filesystem::remove(saved.path);

    // The flow gets the program folder, a callback yielding the game folder, and default hooks.
    // `drainUntil` pumps until the entry's key is no longer active.
    OnlineDownloads flow(program(), [this] { return game(); }, {});
    flow.request_download(mod);
    ASSERT_TRUE(drainUntil([&] { return !flow.is_active(entry_key(mod)); }));
    EXPECT_EQ(flow.progress(entry_key(mod))->state.load(), DownloadState::Done) << flow.progress(entry_key(mod))->message;
    // The installed mod carries the name and txt from the archive's `mod.json`.
    const auto installed = plexo::mods::list_installed(program());
    ASSERT_EQ(installed.size(), 1u);
    EXPECT_EQ(installed[0].name, "青眼白龙 新卡图");
    EXPECT_EQ(installed[0].txt, "高清");
}

}  // namespace
}  // namespace plexo::online
