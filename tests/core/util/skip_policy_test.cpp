// The rule the test programs' main applies to skipped tests (tests/support/skip_policy.h).

#include "tests/support/skip_policy.h"

#include "tests/support/restricted_child.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

using plexo::testing::lacks;
using plexo::testing::skipAllowed;
using plexo::testing::skipCapability;

// lacks builds "lacks <capability>: <reason>", and skipCapability reads the name back. Leading
// spaces are allowed; the name is one word with no space and ends at a colon. A message with no
// name, two words, no colon, or nothing at all yields an empty capability.
TEST(SkipPolicy, ASkipNamesItsCapabilityFirst) {
    EXPECT_EQ(lacks("display", "no X display"), "lacks display: no X display");
    const struct {
        const char* message;
        const char* capability;
    } cases[] = {
        {"lacks display: no X display (run under xvfb-run)", "display"},
        {"  lacks mount: no right to mount a tmpfs here", "mount"},
        {"lacks unprivileged-user: permission bits do not stop root", "unprivileged-user"},
        {"no X display (run under xvfb-run)", ""},
        {"lacks: nothing named", ""},
        {"lacks two words: a name holds no space", ""},
        {"lacks display without a colon", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(skipCapability(c.message), c.capability) << c.message;
}

// Outside CI every skip is allowed. In CI the message must name a capability that is a whole entry
// of the comma-separated ci_lacks list: spaces around entries and empty entries are ignored, and
// "mount" does not match "mountain". A message naming no capability is never allowed in CI.
TEST(SkipPolicy, InCiOnlyASkipForADeclaredMissingCapabilityIsAllowed) {
    const struct {
        const char* message;
        bool in_ci;
        const char* ci_lacks;
        bool allowed;
    } cases[] = {
        {"anything at all", false, "", true},
        {"lacks display: no X display", false, "", true},
        {"lacks display: no X display", true, "", false},
        {"lacks display: no X display", true, "mount", false},
        {"lacks display: no X display", true, "mount, display", true},
        {"lacks mount: no right", true, "mount,display", true},
        {"lacks mount: no right", true, "mountain", false},
        {"the function under test returned nothing", true, "display,mount", false},
        {"lacks fonts: fonts-noto-cjk is not installed", true, ",,fonts,", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(skipAllowed(c.message, c.in_ci, c.ci_lacks), c.allowed)
            << c.message << " / CI " << c.in_ci << " / " << c.ci_lacks;
}

}  // namespace

// A restriction the machine refuses is a missing capability (ran = false, a skip); one that fails for
// any other reason, such as a folder that is not there, is a failure of the run with its reason.
TEST(SkipPolicy, ARestrictionThatFailsForAnotherReasonIsNoSkip) {
    // The first run, in an existing folder, probes whether this machine lets the test mount a
    // small disk; if not, the test itself is a skip naming mount. The run on a missing folder must
    // then report ran and carry the system's error text.
    const plexo::testing::TempDir temp;
    const auto body = [] { return std::string(); };
    if (!plexo::testing::runWithTinyDisk(temp.path(), body).ran)
        GTEST_SKIP() << plexo::testing::lacks("mount", "no right to mount a tmpfs here");
    const plexo::testing::ChildOutcome missing = plexo::testing::runWithTinyDisk(temp / "missing", body);
    EXPECT_TRUE(missing.ran) << "a folder that is not there was taken for a missing capability";
    EXPECT_NE(missing.detail.find("No such file or directory"), std::string::npos) << missing.detail;
}
