// The main of every test program. Besides running the tests, it holds the rule that a test skips only
// for a capability the machine lacks (skip_policy.h): with CI=true, a skipped test that does not name
// a capability the CI machine is declared to lack makes the program fail.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/support/skip_policy.h"

namespace {

std::string skipMessage(const ::testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.type() == ::testing::TestPartResult::kSkip) return part.message();
    }
    return {};
}

constexpr const char* kSkipMarker = "plexo-test-allowed-skip";  // SKIP_REGULAR_EXPRESSION in PlexoTargets.cmake

// Skips that break the rule, each reported on stderr; their count. Allowed skips are marked on stdout.
int forbiddenSkips(bool inCi, const char* ciLacks) {
    int forbidden = 0;
    const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
    for (int s = 0; s < tests.total_test_suite_count(); ++s) {
        const ::testing::TestSuite& suite = *tests.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const ::testing::TestInfo& info = *suite.GetTestInfo(t);
            if (!info.should_run() || !info.result()->Skipped()) continue;
            const std::string message = skipMessage(*info.result());
            if (plexo::testing::skipAllowed(message, inCi, ciLacks != nullptr ? ciLacks : "")) {
                // ctest counts a test as skipped only by this line (kSkipMarker), never by gtest's own
                // "[  SKIPPED ]": a forbidden skip must fail its ctest entry through the exit status.
                std::printf("%s %s.%s\n", kSkipMarker, suite.name(), info.name());
                continue;
            }
            ++forbidden;
            std::fprintf(stderr,
                         "[  FAILED  ] %s.%s was skipped in CI without naming a capability this machine lacks "
                         "(PLEXO_CI_LACKS=\"%s\"): %s\n",
                         suite.name(), info.name(), ciLacks != nullptr ? ciLacks : "", message.c_str());
        }
    }
    return forbidden;
}

// Each test program gets a temporary folder of its own: the picture and download caches live in the
// temporary folder, and a test that clears them must not delete files a test of another program,
// run in parallel by ctest, is reading. Children started by the tests inherit it.
class PrivateTempFolder {
public:
    PrivateTempFolder() {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) return;
        std::string pattern = (base / "plexo-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) return;
        folder_ = pattern;
        ::setenv("TMPDIR", folder_.c_str(), 1);
    }
    ~PrivateTempFolder() {
        if (folder_.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;

private:
    std::filesystem::path folder_;
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const PrivateTempFolder temp;
    const int status = RUN_ALL_TESTS();
    const char* ci = std::getenv("CI");
    const bool inCi = ci != nullptr && std::string(ci) == "true";
    if (forbiddenSkips(inCi, std::getenv("PLEXO_CI_LACKS")) > 0) return 1;
    return status;
}
