/*
 * Tests StateStore and its use from Ui. get<T>(id) creates a value-initialised entry per id and
 * kStateTag and hands back references that stay valid as the store grows. A second type with an
 * existing tag under the same id throws logic_error. State kept under a node's id survives every
 * rebuild.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/dsl/state_store.h"
#include "core/dsl/ui.h"

namespace {

using core::dsl::NodeKind;
using core::dsl::Screen;
using core::dsl::StateStore;
using core::dsl::Ui;

// Tag 1, which ClashesWithCaret also uses.
struct Caret {
    static constexpr int kStateTag = 1;
    int position;
    std::string text;
};

struct Measure {
    static constexpr int kStateTag = 2;
    std::vector<float> heights;
    int position;
};

struct ClashesWithCaret {
    static constexpr int kStateTag = 1;
    double x;
};

// position has no initializer yet reads 0, so entries are value-initialised. The size is 3: Caret
// and Measure under "plexo.field", plus Caret under "plexo.other".
TEST(StateStore, EntriesAreValueInitialisedAndKeptPerIdAndType) {
    StateStore store;
    Caret& caret = store.get<Caret>("plexo.field");
    EXPECT_EQ(caret.position, 0);
    EXPECT_TRUE(caret.text.empty());
    caret.position = 7;

    // The same id with another type is an independent entry.
    Measure& measure = store.get<Measure>("plexo.field");
    EXPECT_EQ(measure.position, 0);
    measure.position = 3;

    EXPECT_EQ(&store.get<Caret>("plexo.field"), &caret);
    EXPECT_EQ(store.get<Caret>("plexo.field").position, 7);
    EXPECT_EQ(store.get<Measure>("plexo.field").position, 3);
    EXPECT_EQ(store.get<Caret>("plexo.other").position, 0);
    EXPECT_EQ(store.size(), 3u);
}

// 2000 insertions leave the first reference pointing at the same entry with its value.
TEST(StateStore, ReferencesStayValidWhileTheStoreGrows) {
    StateStore store;
    Caret& first = store.get<Caret>("a");
    first.position = 42;
    for (int i = 0; i < 2000; ++i) store.get<Caret>("row." + std::to_string(i));
    EXPECT_EQ(first.position, 42);
    EXPECT_EQ(&store.get<Caret>("a"), &first);
}

TEST(StateStore, TwoTypesWithOneTagAreRefusedInsteadOfAliased) {
    StateStore store;
    store.get<Caret>("id").position = 1;
    // The refused lookup leaves the existing Caret entry and its value as they were.
    EXPECT_THROW(store.get<ClashesWithCaret>("id"), std::logic_error);
    EXPECT_EQ(store.get<Caret>("id").position, 1);
    // Under another id the clashing type is a fresh entry of its own.
    EXPECT_DOUBLE_EQ(store.get<ClashesWithCaret>("elsewhere").x, 0);
}

// Each build increments the same entry, so three builds leave position at 3.
TEST(StateStore, StateOutlivesRebuildsOfTheSameId) {
    int builds = 0;
    Ui ui("plexo", [&](Ui& u, const Screen&) {
        ++builds;
        const std::string id = u.node(NodeKind::Rect, "counter").node.id;
        ++u.states.get<Caret>(id).position;
    });
    for (int i = 0; i < 3; ++i) ui.build({100, 100});
    EXPECT_EQ(builds, 3);
    EXPECT_EQ(ui.states.get<Caret>("plexo.counter").position, 3);
}

}  // namespace
