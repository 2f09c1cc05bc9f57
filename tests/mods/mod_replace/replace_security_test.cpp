// The replaced file keeps the owner, group, permission bits and POSIX access ACL of the old one.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/mods/mod_replace/replace_fixture.h"
#include "tests/support/skip_policy.h"

namespace mod_replace_test {
namespace {

using plexo::testing::readFile;
using plexo::testing::writeFile;

constexpr const char* kAccessAcl = "system.posix_acl_access";
constexpr const char* kDefaultAcl = "system.posix_acl_default";

// The kernel's binary ACL format: a version header, then {tag, permissions, id} entries sorted by
// tag and id.
struct AclEntry {
    std::uint16_t tag;
    std::uint16_t perm;
    std::uint32_t id;
};
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::uint32_t kNoId = 0xffffffffu;

std::string acl_bytes(std::initializer_list<AclEntry> entries) {
    std::string bytes(4, '\0');
    const std::uint32_t version = 2;
    std::memcpy(bytes.data(), &version, 4);
    for (const AclEntry& e : entries) bytes.append(reinterpret_cast<const char*>(&e), sizeof e);
    return bytes;
}

// The ACL attribute of `path`, or nullopt when it has none.
std::optional<std::string> read_acl(const fs::path& path) {
    char buffer[1024];
    const ssize_t n = ::lgetxattr(path.c_str(), kAccessAcl, buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

TEST_F(ReplaceTest, EachTargetKeepsItsOwnModeAndAsRootItsOwnOwnerAndGroup) {
    struct Target {
        const char* rel;
        mode_t mode;
        uid_t uid;
        gid_t gid;
    };
    // Distinct owners and groups need root; without it every target keeps our own ids.
    const bool root = ::geteuid() == 0;
    const uid_t me = ::geteuid();
    const gid_t my_group = ::getegid();
    const Target targets[] = {
        {"a/private", 0600, root ? 1234u : me, root ? 5678u : my_group},
        {"a/group-read", 0640, root ? 4321u : me, my_group},
        {"b/world-read", 0604, me, root ? 2345u : my_group},
        {"b/read-only", 0444, root ? 1234u : me, root ? 1234u : my_group},
        {"c/executable", 0755, me, my_group},
        {"c/setgid", 02750, root ? 99u : me, root ? 98u : my_group},
    };
    Paths files;
    for (const Target& t : targets) {
        add_pair(t.rel);
        ASSERT_EQ(::chmod((mod() / t.rel).c_str(), 0666), 0);
        if (root) {
            ASSERT_EQ(::chown((game() / t.rel).c_str(), t.uid, t.gid), 0);
        }
        ASSERT_EQ(::chmod((game() / t.rel).c_str(), t.mode), 0);
        files.push_back(t.rel);
    }

    const auto result = run(game(), mod(), files);

    ASSERT_TRUE(result.failures.empty()) << describe(result);
    ASSERT_EQ(result.replaced, std::size(targets));
    for (const Target& t : targets) {
        const struct ::stat st = lstat_of(game() / t.rel);
        EXPECT_EQ(st.st_mode & 07777, t.mode) << t.rel;
        EXPECT_EQ(st.st_uid, t.uid) << t.rel;
        EXPECT_EQ(st.st_gid, t.gid) << t.rel;
        EXPECT_EQ(readFile(game() / t.rel), "new " + std::string(t.rel));
    }
}

TEST_F(ReplaceTest, TheAccessAclIsCopiedAndAnInheritedOneIsNotAdded) {
    add_pair("acl/with-acl");
    add_pair("acl/without-acl");
    // Grants user 1234 read and write on top of the owner.
    const std::string acl = acl_bytes({{kUserObj, 6, kNoId}, {kUser, 6, 1234}, {kGroupObj, 4, kNoId},
                                       {kMask, 6, kNoId}, {kOther, 0, kNoId}});
    if (::lsetxattr((game() / "acl/with-acl").c_str(), kAccessAcl, acl.data(), acl.size(), 0) != 0) {
        GTEST_SKIP() << plexo::testing::lacks("acl", "POSIX ACLs not available here: ") << std::strerror(errno);
    }
    // A default ACL on the folder: new files (the temporary file too) inherit an access ACL from it,
    // which the file without an ACL must not end up with.
    const std::string inherited = acl_bytes({{kUserObj, 7, kNoId}, {kUser, 4, 4321}, {kGroupObj, 5, kNoId},
                                             {kMask, 5, kNoId}, {kOther, 5, kNoId}});
    ASSERT_EQ(::lsetxattr((game() / "acl").c_str(), kDefaultAcl, inherited.data(), inherited.size(), 0), 0)
        << std::strerror(errno);
    const auto acl_before = read_acl(game() / "acl/with-acl");
    ASSERT_TRUE(acl_before.has_value());
    ASSERT_FALSE(read_acl(game() / "acl/without-acl").has_value());
    const mode_t mode_with = lstat_of(game() / "acl/with-acl").st_mode;
    const mode_t mode_without = lstat_of(game() / "acl/without-acl").st_mode;

    const auto result = run(game(), mod(), Paths{"acl/with-acl", "acl/without-acl"});

    ASSERT_TRUE(result.failures.empty()) << describe(result);
    EXPECT_EQ(read_acl(game() / "acl/with-acl"), acl_before);
    EXPECT_FALSE(read_acl(game() / "acl/without-acl").has_value());
    EXPECT_EQ(lstat_of(game() / "acl/with-acl").st_mode, mode_with);
    EXPECT_EQ(lstat_of(game() / "acl/without-acl").st_mode, mode_without);
    EXPECT_EQ(readFile(game() / "acl/with-acl"), "new acl/with-acl");
}

}  // namespace
}  // namespace mod_replace_test
