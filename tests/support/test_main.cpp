// The main of every test program. Besides running the tests, it holds the rule that a test skips only
// for a capability the machine lacks (skip_policy.h): with CI=true, a skipped test that does not name
// a capability the CI machine is declared to lack fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tests/support/skip_policy.h"

namespace {

std::string skipMessage(const ::testing::TestResult& result) {
    for (int i = 0; i < result.total_part_count(); ++i) {
        const ::testing::TestPartResult& part = result.GetTestPartResult(i);
        if (part.type() == ::testing::TestPartResult::kSkip) return part.message();
    }
    return {};
}

// Turns a skip that breaks the rule into a failure of its test, with the reason. It must be a failure of
// the test itself, not only of the program: ctest counts any output with "[  SKIPPED ]" as a skip
// whatever the exit status, and a failed test prints "[  FAILED  ]" instead.
class ForbiddenSkips : public ::testing::EmptyTestEventListener {
public:
    ForbiddenSkips(bool inCi, std::string ciLacks) : inCi_(inCi), ciLacks_(std::move(ciLacks)) {}

    // Runs before the printer's OnTestEnd (end events go to the listeners in reverse order) and while
    // the test is still the current one, so the failure is the test's and is printed as such.
    void OnTestEnd(const ::testing::TestInfo& info) override {
        if (!info.result()->Skipped()) return;
        const std::string message = skipMessage(*info.result());
        if (plexo::testing::skipAllowed(message, inCi_, ciLacks_)) return;
        ADD_FAILURE() << "skipped in CI without naming a capability this machine lacks (PLEXO_CI_LACKS=\"" << ciLacks_
                      << "\"): " << message;
    }

private:
    bool inCi_;
    std::string ciLacks_;
};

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
    const char* ci = std::getenv("CI");
    const char* ciLacks = std::getenv("PLEXO_CI_LACKS");
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new ForbiddenSkips(ci != nullptr && std::string(ci) == "true", ciLacks != nullptr ? ciLacks : ""));
    const PrivateTempFolder temp;
    return RUN_ALL_TESTS();
}
