// One instance per data folder: hand-over of arguments, a socket left by a killed instance, peers of
// another user, and the store watch that tells the window about changes made by other programs.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_watch.h"
#include "platform/single_instance.h"
#include "tests/support/restricted_child.h"
#include "tests/support/skip_policy.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using plexo::testing::TempDir;
using Arguments = std::vector<std::string>;

// What the listener of a test received, waited for from the test's thread.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Arguments> requests;

    platform::InstanceListener::Handler handler() {
        return [this](Arguments arguments) {
            std::lock_guard lock(mutex);
            requests.push_back(std::move(arguments));
            arrived.notify_all();
        };
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return requests.size();
    }
};

// Restores an environment variable the test changes.
struct SavedVariable {
    std::string name;
    std::optional<std::string> value;
    explicit SavedVariable(std::string variable) : name(std::move(variable)) {
        if (const char* v = std::getenv(name.c_str())) value = v;
    }
    ~SavedVariable() {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
};

TEST(SingleInstance, TheSocketBelongsToTheDataFolderAndTheUser) {
    const SavedVariable saved("XDG_RUNTIME_DIR");
    TempDir runtime, data, other;
    ::chmod(runtime.path().c_str(), 0700);
    fs::create_directory(data / "sub");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    const fs::path socket = platform::instanceSocketPath(data.path());
    EXPECT_EQ(socket.parent_path(), runtime.path());
    EXPECT_EQ(platform::instanceSocketPath(data.path() / "sub" / ".."), socket) << "however the folder is spelled";
    EXPECT_NE(platform::instanceSocketPath(other.path()), socket) << "another data folder runs beside it";

    ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
    EXPECT_EQ(platform::instanceSocketPath(data.path()), fs::weakly_canonical(data.path()) / ".plexo.sock");
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(platform::instanceSocketPath(data.path()), fs::weakly_canonical(data.path()) / ".plexo.sock");
}

TEST(SingleInstance, ALaterStartHandsItsArgumentsToTheFirst) {
    TempDir dir;
    const fs::path socket = dir / "plexo.sock";
    Received first;
    platform::InstanceClaim primary = platform::claimInstance(socket, {"ignored"}, first.handler());
    ASSERT_EQ(primary.role, platform::InstanceRole::Primary);
    ASSERT_NE(primary.listener, nullptr) << primary.problem;
    struct ::stat st {};
    ASSERT_EQ(::lstat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "owner-only";

    const Arguments handed = {"/home/deck/下载/蓝眼 卡图.zip", "", "line\nbreak", "/tmp/folder"};
    const auto started = std::chrono::steady_clock::now();
    platform::InstanceClaim second = platform::claimInstance(socket, handed, {});
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_EQ(second.role, platform::InstanceRole::HandedOff);
    EXPECT_EQ(second.listener, nullptr);
    ASSERT_EQ(first.count(), 1u);
    EXPECT_EQ(first.requests[0], handed);
    EXPECT_EQ(first.requests[0][1], "") << "an empty argument survives";

    // A start without arguments still reaches the first (which raises its window).
    EXPECT_EQ(platform::claimInstance(socket, {}, {}).role, platform::InstanceRole::HandedOff);
    ASSERT_EQ(first.count(), 2u);
    EXPECT_TRUE(first.requests[1].empty());

    primary.listener.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the socket goes with its listener";
}

TEST(SingleInstance, ASocketLeftByAKilledInstanceIsReplaced) {
    TempDir dir;
    const fs::path socket = dir / "plexo.sock";
    {  // bound and closed without removal: what a killed listener leaves
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
    }
    ASSERT_TRUE(fs::is_socket(socket));
    Received received;
    platform::InstanceClaim claim = platform::claimInstance(socket, {}, received.handler());
    ASSERT_EQ(claim.role, platform::InstanceRole::Primary);
    ASSERT_NE(claim.listener, nullptr) << claim.problem;
    EXPECT_TRUE(platform::sendToInstance(socket, {"/x.zip"}));
    EXPECT_EQ(received.count(), 1u);

    // A file that is not a socket is not ours to remove: the program runs alone and says why.
    TempDir other;
    std::ofstream(other / "plexo.sock") << "not a socket";
    platform::InstanceClaim alone = platform::claimInstance(other / "plexo.sock", {}, {});
    EXPECT_EQ(alone.role, platform::InstanceRole::Primary);
    EXPECT_EQ(alone.listener, nullptr);
    EXPECT_NE(alone.problem.find("plexo.sock"), std::string::npos) << alone.problem;
    EXPECT_TRUE(fs::is_regular_file(other / "plexo.sock"));
}

TEST(SingleInstance, AnotherUsersProcessIsRefused) {
    // Straight under /tmp, so that the other user can reach the socket at all.
    std::string pattern = "/tmp/plexo-instance-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{dir};
    ::chmod(dir.c_str(), 0777);
    const fs::path socket = dir / "plexo.sock";
    Received received;
    platform::InstanceClaim claim = platform::claimInstance(socket, {}, received.handler());
    ASSERT_NE(claim.listener, nullptr) << claim.problem;
    // Opened to everyone here, so that only the peer check stands between the other user and the window.
    ::chmod(socket.c_str(), 0666);
    const plexo::testing::ChildOutcome outcome = plexo::testing::runUnprivileged([&]() -> std::string {
        if (::geteuid() == 0) return "still root";
        // A well-formed request written by hand: the client side's own check of the listener's user
        // would otherwise stop it before the listener's check is reached.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::string("cannot reach the socket: ") + std::strerror(errno);
        const std::string request("plexo-open 1\n/tmp/evil.zip\0", 27);
        // MSG_NOSIGNAL: the listener may close before the write, which must fail, not kill the child.
        const bool sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
        ::shutdown(fd, SHUT_WR);
        char answer[8] = {};
        const ssize_t got = ::read(fd, answer, sizeof answer);
        ::close(fd);
        if (sent && got > 0) return "the listener answered: " + std::string(answer, static_cast<std::size_t>(got));
        return platform::sendToInstance(socket, {"/tmp/evil.zip"}, 2000) ? "the window took the request" : "";
    });
    if (!outcome.ran) GTEST_SKIP() << outcome.detail;
    EXPECT_EQ(outcome.detail, "");
    EXPECT_EQ(received.count(), 0u);
    EXPECT_TRUE(platform::sendToInstance(socket, {"/tmp/mine.zip"})) << "the listener still serves its own user";
}

// Each report names what its burst changed, so the test waits for the report of a known change
// instead of for a span of time.
TEST(FolderWatch, CoalescesBurstsWatchesFoldersThatAppearLaterAndSkipsDotFiles) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::set<std::string>> reports;
    const fs::path store = dir / "mods";
    platform::FolderWatch watch({dir.path(), store, store / "enabled"}, [&](const std::set<std::string>& names) {
        std::lock_guard lock(mutex);
        reports.push_back(names);
        changed.notify_all();
    }, 100);
    ASSERT_TRUE(watch.active());
    // Waits until a report named `name`; returns the reports made up to and including it.
    const auto reportsUntil = [&](const std::string& name) -> std::optional<std::vector<std::set<std::string>>> {
        std::unique_lock lock(mutex);
        std::size_t seen = 0;
        const bool arrived = changed.wait_for(lock, 10s, [&] {
            for (; seen < reports.size(); ++seen)
                if (reports[seen].count(name) != 0) return true;
            return false;
        });
        if (!arrived) return std::nullopt;
        std::vector<std::set<std::string>> upTo(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(seen) + 1);
        reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(seen) + 1);
        return upTo;
    };

    fs::create_directories(store / "enabled");  // neither was there when the watch began
    ASSERT_TRUE(reportsUntil("mods"));
    constexpr int kFiles = 10;
    for (int id = 1; id <= kFiles; ++id) std::ofstream(store / "enabled" / std::to_string(id)) << "";
    std::set<std::string> burst;
    std::size_t burstReports = 0;
    while (burst.size() < static_cast<std::size_t>(kFiles)) {
        const auto got = reportsUntil(std::to_string(kFiles));
        ASSERT_TRUE(got) << "a folder that appeared after the start is watched";
        for (const auto& report : *got) {
            ++burstReports;
            burst.insert(report.begin(), report.end());
        }
    }
    EXPECT_LT(burstReports, static_cast<std::size_t>(kFiles)) << "the events of one burst are reported together";

    // Dot files (the store's lock, opened for writing by every reader) are bookkeeping: the report that
    // names the next real change names none of them.
    for (int i = 0; i < 3; ++i) std::ofstream(dir / ".plexo.lock") << "";
    std::ofstream(store / ".activation.tmp") << "";
    std::ofstream(store / "order.txt") << "1\n";
    const auto got = reportsUntil("order.txt");
    ASSERT_TRUE(got);
    for (const auto& report : *got)
        for (const std::string& name : report) EXPECT_FALSE(name.starts_with('.')) << name;
}

}  // namespace
