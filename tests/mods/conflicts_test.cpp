// The conflict rule over manifests held in memory: which enabled mods share a game file, who wins it,
// and the kind each mod gets. Every case also checks that the winner is the mod whose folder the apply
// plan's desired state takes the file from, so the page can never show a winner the game does not get.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "mods/apply_plan.h"
#include "mods/conflicts.h"
#include "mods/mod_replace/path_key.h"
#include "mods/store_layout.h"

namespace {

namespace fs = std::filesystem;
using namespace plexo::mods;
using Ids = std::vector<std::uint64_t>;

// One row of the expected report per enabled mod: files is how many distinct game files it
// supplies once spellings are merged, lost how many contested files another mod wins, rivals the
// other enabled mods sharing a file with it, and summary the text conflict_summary gives, empty
// when there is no conflict.
struct ExpectedMod {
    std::uint64_t id;
    ConflictKind kind;
    std::size_t files;
    std::size_t lost;
    Ids rivals;
    std::string summary;
};

// manifests maps an id to the file paths its manifest lists; order is the full load order and
// enabled a subset of it.
struct Case {
    const char* name;
    std::map<std::uint64_t, std::vector<std::string>> manifests;
    Ids order;
    Ids enabled;
    std::map<std::string, Ids> contested;  // path as reported → suppliers in load order
    std::vector<ExpectedMod> mods;          // every enabled mod, in load order
};

// Builds an index whose manifests carry only an id and the file list.
ManifestIndex index_of(const Case& c) {
    ManifestIndex index;
    for (const auto& [id, files] : c.manifests) {
        ParsedManifest parsed;
        parsed.manifest.id = id;
        for (const std::string& file : files) parsed.manifest.files.emplace_back(file);
        index.emplace(id, parsed);
    }
    return index;
}

// In the chained case x is shared by 1 and 2 and y by 2 and 3; the earlier mod in load order wins,
// so 1 wins x, 2 loses x but wins y, and 3 loses y. Mods 2 and 3 each lose one of two files, hence
// LosesSome, while mod 3 in the next case loses both of its files, hence LosesAll.
const Case kCases[] = {
    {"no overlap",
     {{1, {"a/1.bytes", "a/2.bytes"}}, {2, {"b/1.bytes"}}},
     {1, 2},
     {1, 2},
     {},
     {{1, ConflictKind::None, 2, 0, {}, ""}, {2, ConflictKind::None, 1, 0, {}, ""}}},
    {"two mods, one file",
     {{1, {"a/x.bytes"}}, {2, {"a/x.bytes", "a/y.bytes"}}},
     {1, 2},
     {1, 2},
     {{"a/x.bytes", {1, 2}}},
     {{1, ConflictKind::WinsAll, 1, 0, {2}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {2, ConflictKind::LosesSome, 2, 1, {1}, "与 1 个 Mod 冲突，1 个文件被覆盖"}}},
    {"three mods chained",
     {{1, {"x"}}, {2, {"x", "y"}}, {3, {"y", "z"}}},
     {1, 2, 3},
     {1, 2, 3},
     {{"x", {1, 2}}, {"y", {2, 3}}},
     {{1, ConflictKind::WinsAll, 1, 0, {2}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {2, ConflictKind::LosesSome, 2, 1, {1, 3}, "与 2 个 Mod 冲突，1 个文件被覆盖"},
      {3, ConflictKind::LosesSome, 2, 1, {2}, "与 1 个 Mod 冲突，1 个文件被覆盖"}}},
    {"one mod loses all, to two others",
     {{1, {"x"}}, {2, {"y"}}, {3, {"x", "y"}}},
     {1, 2, 3},
     {1, 2, 3},
     {{"x", {1, 3}}, {"y", {2, 3}}},
     {{1, ConflictKind::WinsAll, 1, 0, {3}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {2, ConflictKind::WinsAll, 1, 0, {3}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {3, ConflictKind::LosesAll, 2, 2, {1, 2}, "与 2 个 Mod 冲突，全部 2 个文件被覆盖"}}},
    {"disabled mods are ignored",
     {{1, {"x"}}, {2, {"x", "y"}}, {3, {"x"}}, {4, {"y"}}},
     {1, 2, 3, 4},
     {1, 3, 4},
     {{"x", {1, 3}}},
     {{1, ConflictKind::WinsAll, 1, 0, {3}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {3, ConflictKind::LosesAll, 1, 1, {1}, "与 1 个 Mod 冲突，全部 1 个文件被覆盖"},
      {4, ConflictKind::None, 1, 0, {}, ""}}},
    {"the order changes the winner",
     {{1, {"a/x.bytes"}}, {2, {"a/x.bytes", "a/y.bytes"}}},
     {2, 1},
     {1, 2},
     {{"a/x.bytes", {2, 1}}},
     {{2, ConflictKind::WinsAll, 2, 0, {1}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {1, ConflictKind::LosesAll, 1, 1, {2}, "与 1 个 Mod 冲突，全部 1 个文件被覆盖"}}},
    {"spellings of one file are one file",
     {{1, {"Card/X.bytes"}}, {2, {"card/X.bytes", "card/x.bytes"}}},
     {2, 1},
     {1, 2},
     {{"card/X.bytes", {2, 1}}},  // as the winner's manifest spells it first
     {{2, ConflictKind::WinsAll, 1, 0, {1}, "与 1 个 Mod 冲突，文件均未被覆盖"},
      {1, ConflictKind::LosesAll, 1, 1, {2}, "与 1 个 Mod 冲突，全部 1 个文件被覆盖"}}},
};

TEST(Conflicts, TableOfCases) {
    // A root that does not exist: the expected folders and derive_state's source folders are both
    // built from it and compared as paths.
    const fs::path root = "/nonexistent-program-dir";
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const ManifestIndex index = index_of(c);
        const ModIdSet enabled(c.enabled.begin(), c.enabled.end());
        const ConflictReport report = find_conflicts(c.order, enabled, index);

        std::map<std::string, Ids> contested;
        // Keyed by the generic string so the expected table can use forward-slash text.
        for (const ContestedFile& file : report.files) contested[file.rel.generic_string()] = file.mods;
        EXPECT_EQ(contested, c.contested);
        EXPECT_TRUE(std::is_sorted(report.files.begin(), report.files.end(),
                                   [](const auto& a, const auto& b) { return a.rel < b.rel; }));
        // any() is true exactly when some file is contested.
        EXPECT_EQ(report.any(), !c.contested.empty());

        ASSERT_EQ(report.mods.size(), c.mods.size());
        for (std::size_t i = 0; i < c.mods.size(); ++i) {
            const ExpectedMod& want = c.mods[i];
            const ModConflicts& got = report.mods[i];
            SCOPED_TRACE("mod " + std::to_string(want.id));
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.kind, want.kind);
            EXPECT_EQ(got.files, want.files);
            EXPECT_EQ(got.lost, want.lost);
            EXPECT_EQ(got.rivals, want.rivals);
            EXPECT_EQ(conflict_summary(got), want.summary);
            // find returns a pointer into report.mods, so the address must be this very entry.
            EXPECT_EQ(report.find(want.id), &got);
            // Its contested files are exactly the listed files it supplies.
            std::size_t supplied = 0;
            for (const ContestedFile& file : report.files)
                supplied += std::count(file.mods.begin(), file.mods.end(), want.id);
            EXPECT_EQ(got.contested.size(), supplied);
            for (const std::size_t at : got.contested) {
                ASSERT_LT(at, report.files.size());
                const Ids& mods = report.files[at].mods;
                EXPECT_NE(std::find(mods.begin(), mods.end(), want.id), mods.end());
            }
        }
        // Mods in the order but not enabled get no entry.
        for (const std::uint64_t id : c.order) {
            if (enabled.count(id) == 0) {
                EXPECT_EQ(report.find(id), nullptr) << id;
            }
        }

        // The winner reported for each file must be the mod whose 0000 folder the derived state
        // takes that file from, looked up by path_key so spellings agree.
        const TargetState state = derive_state(root, c.order, enabled, index);
        for (const ContestedFile& file : report.files)
            EXPECT_EQ(state.at(mod_replace::path_key(file.rel)).source_root,
                      StoreLayout{root}.mod_dir(file.winner()) / "0000")
                << file.rel;
    }
}

TEST(Conflicts, AnEnabledModWithoutManifestIsRefused) {
    ManifestIndex index;
    EXPECT_THROW(find_conflicts({7}, {7}, index), std::runtime_error);
    // With the mod disabled the empty index is no error, and the report has no mods.
    EXPECT_TRUE(find_conflicts({7}, {}, index).mods.empty()) << "a disabled mod needs no manifest";
}

}  // namespace
