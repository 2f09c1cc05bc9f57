/*
 * Tests how Ui builds its node tree and the rules it keeps while doing so. Ids are qualified with
 * the root id and any pushed scopes, and unnamed nodes get automatic ids from a kind stem and one
 * shared counter. Nodes made inside children() nest under their parent, and find() looks nodes up
 * by qualified or unqualified id. Each test starts from begin() or from a compose function that
 * build() runs, and begin() throws away the previous tree, scopes and counter. A returned builder
 * converts to Node& and also exposes .node, .children and ->, so tests reach the node whichever
 * way suits them.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dsl/ui.h"

namespace {

using core::dsl::fixedSize;
using core::dsl::Node;
using core::dsl::NodeKind;
using core::dsl::Screen;
using core::dsl::Ui;

// One table row: the root given to begin, the scopes pushed in order, the raw id, and the
// qualified id expected for it.
struct QualifyCase {
    const char* rootId;
    std::vector<std::string> scopes;
    const char* id;
    const char* expected;
};

TEST(NodeIds, QualifyJoinsRootAndScopesOnce) {
    // Root and scopes are joined with dots in front of the id unless the id already starts with
    // that whole prefix plus a dot. "plexox.logo" shares letters with the root but not the dot
    // boundary, so it is prefixed. Under scope "list", "plexo.row" does not start with
    // "plexo.list.", so it gets the full prefix. An empty root or scope adds no segment, and an
    // empty id stays empty.
    const QualifyCase cases[] = {
        {"plexo", {}, "sidebar.logo", "plexo.sidebar.logo"},
        {"plexo", {}, "plexo.sidebar.logo", "plexo.sidebar.logo"},  // already prefixed: not doubled
        {"plexo", {}, "plexox.logo", "plexo.plexox.logo"},          // the prefix must end at a dot
        {"plexo", {}, "plexo", "plexo.plexo"},
        {"plexo", {}, "", ""},
        {"", {}, "sidebar.logo", "sidebar.logo"},
        {"plexo", {"list"}, "row", "plexo.list.row"},
        {"plexo", {"list", "item"}, "plexo.list.item.title", "plexo.list.item.title"},
        {"plexo", {"list"}, "plexo.row", "plexo.list.plexo.row"},
        {"", {"list"}, "row", "list.row"},
        {"installer", {""}, "title", "installer.title"},
    };
    // A fresh Ui per case keeps one case's scopes from leaking into the next.
    for (const QualifyCase& c : cases) {
        SCOPED_TRACE(std::string(c.rootId) + " | " + c.id);
        Ui ui;
        ui.begin(c.rootId);
        for (const std::string& s : c.scopes) ui.pushScope(s);
        EXPECT_EQ(ui.qualify(c.id), c.expected);
        // The node made from the raw id must carry the same qualified id, and find with the raw id
        // must reach it. The empty id is left out of these checks; another test shows that
        // find("") returns nullptr.
        Node& n = ui.node(NodeKind::Rect, c.id);
        if (*c.id != '\0') {
            EXPECT_EQ(n.id, c.expected);
            EXPECT_EQ(ui.find(c.id), &n);
        }
    }
}

// node(kind, base, suffix) must give exactly the id that qualify gives for base+suffix, so
// splitting an id across the two arguments never changes prefix detection. For example, "plex" +
// "o.x" joins to "plexo.x", which already carries the root, while "plexo" + "x" joins to "plexox",
// which does not.
TEST(NodeIds, BasePlusSuffixIsQualifiedLikeTheJoinedId) {
    const std::pair<const char*, const char*> cases[] = {
        {"row.3", ".bg"}, {"plexo.row.3", ".bg"}, {"plexo", ".x"}, {"plex", "o.x"}, {"plexo", "x"},
        {"", ".bg"},      {"row", ""},            {"", "row"},     {"plexo.", ""},  {"p", ""},
    };
    // Every pair is checked both under the root "plexo" and under an empty root.
    for (const char* root : {"plexo", ""}) {
        Ui ui;
        ui.begin(root);
        for (const auto& [base, suffix] : cases) {
            const std::string joined = std::string(base) + suffix;
            EXPECT_EQ(ui.node(NodeKind::Rect, base, suffix).node.id, ui.qualify(joined)) << root << " " << joined;
        }
    }
}

// An automatic id is the root, "__" plus a kind stem, and a counter shared by all kinds. Flow and
// the out-of-range kind value 42 both use the "stack" stem, yet each still takes the next number.
TEST(NodeIds, AutomaticIdsUseKindStemAndOneCounter) {
    Ui ui;
    ui.begin("plexo");
    const std::pair<NodeKind, const char*> cases[] = {
        {NodeKind::Row, "plexo.__row.0"},         {NodeKind::Column, "plexo.__column.1"},
        {NodeKind::Stack, "plexo.__stack.2"},     {NodeKind::Flow, "plexo.__stack.3"},
        {NodeKind::Rect, "plexo.__rect.4"},       {NodeKind::Polygon, "plexo.__polygon.5"},
        {NodeKind::Text, "plexo.__text.6"},       {NodeKind::Image, "plexo.__image.7"},
        {NodeKind::Svg, "plexo.__svg.8"},         {static_cast<NodeKind>(42), "plexo.__stack.9"},
    };
    for (const auto& [kind, expected] : cases) {
        EXPECT_EQ(ui.node(kind).node.id, expected);
    }
    // Named nodes do not advance the counter.
    ui.node(NodeKind::Text, "named");
    // Ten automatic ids used 0 to 9, and the named node in between took none, so this one is 10.
    EXPECT_EQ(ui.node(NodeKind::Text).node.id, "plexo.__text.10");
}

// The counter restarts on each build, so an unchanged creation order reproduces the same ids.
// Number 3 is missing from the expected list because the unnamed Row takes __row.3 between the
// third text and the rect.
TEST(NodeIds, SameCreationOrderGivesSameAutomaticIdsAcrossBuilds) {
    std::vector<std::string> seen;
    Ui ui("plexo", [&](Ui& u, const Screen&) {
        u.node(NodeKind::Column, "page").children([&] {
            for (int i = 0; i < 3; ++i) seen.push_back(u.node(NodeKind::Text).node.id);
            u.node(NodeKind::Row).children([&] { seen.push_back(u.node(NodeKind::Rect).node.id); });
        });
    });
    ui.build({800, 600});
    const std::vector<std::string> first = seen;
    seen.clear();
    ui.build({800, 600});
    EXPECT_EQ(seen, first);
    EXPECT_EQ(first, (std::vector<std::string>{"plexo.__text.0", "plexo.__text.1", "plexo.__text.2", "plexo.__rect.4"}));
}

// Automatic and named children are both qualified only with the root and scopes, never with the
// parent's id "plexo.a".
TEST(NodeIds, ChildIdsIgnoreTheParentsId) {
    Ui ui;
    ui.begin("plexo");
    Node* child = nullptr;
    Node* named = nullptr;
    ui.node(NodeKind::Stack, "a").children([&] {
        child = &ui.node(NodeKind::Text).node;
        named = &ui.node(NodeKind::Text, "label").node;
    });
    EXPECT_EQ(child->id, "plexo.__text.0");
    EXPECT_EQ(named->id, "plexo.label");
}

// Nodes made inside a children callback become that node's children in creation order, and nodes
// made outside any callback become roots. children accepts a callback taking no arguments or one
// taking Ui&. Once the callbacks return, the parents stack is empty again.
TEST(NodeTree, ChildrenNestInCreationOrder) {
    Ui ui;
    ui.begin("w");
    auto outer = ui.node(NodeKind::Column, "outer");
    outer.children([&] {
        ui.node(NodeKind::Rect, "first");
        ui.node(NodeKind::Row, "row").children([](Ui& u) { u.node(NodeKind::Text, "inner"); });
        ui.node(NodeKind::Rect, "last");
    });
    ui.node(NodeKind::Rect, "second-root");

    ASSERT_EQ(ui.roots.size(), 2u);
    EXPECT_EQ(ui.roots[0]->id, "w.outer");
    EXPECT_EQ(ui.roots[1]->id, "w.second-root");
    ASSERT_EQ(outer->children.size(), 3u);
    EXPECT_EQ(outer->children[0]->id, "w.first");
    EXPECT_EQ(outer->children[1]->children.at(0)->id, "w.inner");
    EXPECT_EQ(outer->children[2]->id, "w.last");
    EXPECT_TRUE(ui.parents.empty());
}

// A repeated id adds a second node rather than replacing the first, and the index then points at
// the later one. find takes either the raw or the qualified id and returns nullptr for an unknown
// or empty id.
TEST(NodeTree, DuplicateIdsKeepBothNodesAndFindTheLaterOne) {
    Ui ui;
    ui.begin("w");
    Node& a = ui.node(NodeKind::Rect, "same");
    Node& b = ui.node(NodeKind::Rect, "same");
    EXPECT_EQ(ui.roots.size(), 2u);
    EXPECT_NE(&a, &b);
    EXPECT_EQ(ui.find("same"), &b);
    EXPECT_EQ(ui.find("w.same"), &b);
    EXPECT_EQ(ui.find("missing"), nullptr);
    EXPECT_EQ(ui.find(""), nullptr);
}

// 5000 named nodes fill the index. Changing the id of node 7 makes its old id return nullptr and
// its new id unknown as well. A second begin() empties both the index and the roots.
TEST(NodeTree, IndexFindsEveryNodeOfALargeBuildAndSurvivesIdEdits) {
    Ui ui;
    ui.begin("plexo");
    std::vector<Node*> nodes;
    for (int i = 0; i < 5000; ++i) nodes.push_back(&ui.node(NodeKind::Rect, "content.list.row." + std::to_string(i)).node);
    // Rewriting an id after creation (not something builders should do) makes that node
    // unfindable but leaves no dangling key behind.
    nodes[7]->id = std::string(200, 'x');
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(ui.find("content.list.row." + std::to_string(i)), i == 7 ? nullptr : nodes[i]) << i;
    }
    EXPECT_EQ(ui.find(std::string(200, 'x')), nullptr);
    ui.begin("plexo");
    EXPECT_EQ(ui.find("content.list.row.1"), nullptr);
    EXPECT_TRUE(ui.roots.empty());
}

// The token is shared with the onClick lambda, so its use count of 2 shows the handler is alive.
// After begin("other") the count drops to 1, the scopes are cleared and the counter is back at 0.
TEST(NodeTree, BeginDestroysThePreviousTreeAndResetsState) {
    auto token = std::make_shared<int>(0);
    Ui ui;
    ui.begin("w");
    ui.pushScope("scope");
    ui.node(NodeKind::Rect, "holder").node.onClick = [token] {};
    ui.node(NodeKind::Rect);
    EXPECT_EQ(token.use_count(), 2);

    ui.begin("other");
    EXPECT_EQ(token.use_count(), 1);  // the handler went with its node
    EXPECT_TRUE(ui.scopes.empty());
    EXPECT_EQ(ui.autoIdCounter, 0u);
    EXPECT_EQ(ui.node(NodeKind::Rect).node.id, "other.__rect.0");
}

// The second begin() reuses storage that held a node with non-default values. Every field checked
// must still come back at its default rather than at the values left over.
TEST(NodeTree, NewNodesCarryTheirDefaults) {
    Ui ui;
    ui.begin("w");
    // Fill one node with non-defaults so the next one is built on reused storage.
    Node& dirty = ui.node(NodeKind::Text, "dirty");
    dirty.fontSize = 99;
    dirty.text = "x";
    ui.begin("w");
    const Node& n = ui.node(NodeKind::Text, "t");
    EXPECT_EQ(n.kind, NodeKind::Text);
    EXPECT_EQ(n.width.mode, core::dsl::SizeMode::Auto);
    EXPECT_EQ(n.fillColor, core::dsl::kWhite);
    EXPECT_FLOAT_EQ(n.fontSize, 16);
    EXPECT_EQ(n.fontWeight, 400);
    EXPECT_TRUE(n.text.empty());
    EXPECT_FLOAT_EQ(n.opacity, 1);
    EXPECT_FLOAT_EQ(n.shadow.offsetY, 4);
    EXPECT_FLOAT_EQ(n.shadow.blur, 8);
    EXPECT_FLOAT_EQ(n.shadow.color.a, 0.28f);
    EXPECT_FLOAT_EQ(n.transform.scaleX, 1);
    EXPECT_FLOAT_EQ(n.transform.originY, 0.5f);
    EXPECT_FALSE(n.transition.enabled);
    EXPECT_FLOAT_EQ(n.transition.duration, 0.18f);
    EXPECT_EQ(n.transition.easing, 4);
    EXPECT_TRUE(n.animateStateColors);
    EXPECT_FLOAT_EQ(n.scrollWheelStep, 48);
    EXPECT_FLOAT_EQ(n.pressScale, 1);
    EXPECT_FLOAT_EQ(n.opacityMax, 1);
    EXPECT_FLOAT_EQ(n.valueMax, 1);
}

// A copied Node owns its own handlers and strings: clearing them on a leaves b's working. Calling
// an empty std::function throws bad_function_call.
TEST(NodeTree, NodeCopiesOwnTheirHandlersAndStrings) {
    int calls = 0;
    Node a;
    a.onClick = [&calls] { ++calls; };
    a.onPointerMove = [](const core::PointerEvent& e, const core::Rect&) { return e.down; };
    a.scrollId = std::string("plexo.content.mods.list.scroll");
    a.imageSource = "assets/plexo/logo.png";

    Node b = a;
    a.onClick = nullptr;
    a.scrollId = "";
    ASSERT_TRUE(b.onClick);
    b.onClick();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(a.onClick);
    EXPECT_THROW(a.onClick(), std::bad_function_call);
    core::PointerEvent down;
    down.down = true;
    EXPECT_TRUE(b.onPointerMove(down, core::Rect{}));
    EXPECT_EQ(b.scrollId, "plexo.content.mods.list.scroll");
    EXPECT_TRUE(a.scrollId.empty());
    // imageSource is compared through view() because a's copy was left untouched.
    EXPECT_EQ(b.imageSource.view(), a.imageSource.view());

    // An empty std::function or a null function pointer leaves the slot empty.
    b.onClick = std::function<void()>();
    EXPECT_FALSE(b.onClick);
    void (*none)(bool) = nullptr;
    b.onHoverChange = none;
    EXPECT_FALSE(b.onHoverChange);
    // Assigning a string's own contents back is safe.
    b.imageSource = b.imageSource.view();
    EXPECT_EQ(b.imageSource, "assets/plexo/logo.png");
}

// build runs compose once with the given Screen and then lays out. Fill width gives 640, and fixed
// height 480 / 2 gives 240. focusedIdView follows focusedId once build has run.
TEST(UiBuild, ComposesLaysOutAndRecordsTheSize) {
    int composed = 0;
    Ui ui("plexo", [&](Ui& u, const Screen& screen) {
        ++composed;
        EXPECT_FLOAT_EQ(screen.width, 640);
        Node& bg = u.node(NodeKind::Rect, "bg");
        bg.width = core::dsl::fillSize();
        bg.height = fixedSize(screen.height / 2);
    });
    ui.focusedId = "plexo.field";
    ui.build({640, 480});
    EXPECT_EQ(composed, 1);
    EXPECT_TRUE(ui.built);
    EXPECT_FLOAT_EQ(ui.lastWidth, 640);
    EXPECT_FLOAT_EQ(ui.lastHeight, 480);
    EXPECT_EQ(ui.focusedIdView, "plexo.field");
    const Node* bg = ui.find("bg");
    ASSERT_NE(bg, nullptr);
    EXPECT_FLOAT_EQ(bg->frame.w, 640);
    EXPECT_FLOAT_EQ(bg->frame.h, 240);
}

// The exception escapes children(), but the parent is still popped from the stack. As a result "b"
// becomes a second root instead of a child of "a".
TEST(UiBuild, AThrowingChildrenFunctionLeavesTheParentStackBalanced) {
    Ui ui;
    ui.begin("w");
    EXPECT_THROW(ui.node(NodeKind::Stack, "a").children([] { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(ui.parents.empty());
    EXPECT_EQ(ui.node(NodeKind::Rect, "b").node.id, "w.b");
    EXPECT_EQ(ui.roots.size(), 2u);
}

}  // namespace
