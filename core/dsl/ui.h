#pragma once
// Ui: the per-window UI context.
//
// Every build, the window's compose function is called with the Ui and a Screen and creates a
// fresh node tree through Ui::node; Ui::build then lays it out. The tree lives until the next
// build's begin. What must outlive a build is kept here keyed by node id: component state in
// `states`, and (with the frame update) interaction, animation and paint records.
//
// Ids. Every id is qualified with a prefix made of `rootId` and the entries of `scopes`, joined
// with "." — never with the id of the parent node, so moving a node inside the tree keeps its id.
// Unnamed nodes get automatic ids ("<prefix>.__text.17") from a counter reset by begin; state
// attached to them survives only while the creation order stays the same, so everything stateful
// is given an explicit id.
//
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/dsl/frame_params.h"
#include "core/dsl/node.h"
#include "core/dsl/node_storage.h"
#include "core/dsl/paint_stats.h"
#include "core/dsl/retained_tables.h"
#include "core/dsl/state_store.h"
#include "core/dsl/ui_window.h"

namespace core::dsl {

// The logical size handed to a compose function.
struct Screen {
    float width = 0;
    float height = 0;
};

class Ui;

// A node just created by Ui::node together with its Ui. Converts to Node& so callers can write
// `Node& n = ui.node(...)`, and `ui.node(...).children([&] { ... })` nests content.
struct NodeBuilder {
    Ui& ui;
    Node& node;

    operator Node&() const { return node; }
    Node* operator->() const { return &node; }

    // Runs `build` (callable with no arguments, or with the Ui) with this node as the parent of
    // every node it creates.
    template <class F>
    NodeBuilder& children(F&& build);
};

class Ui {
public:
    using ComposeFunction = std::function<void(Ui&, const Screen&)>;

    Ui() = default;
    Ui(std::string rootId, ComposeFunction compose);
    Ui(const Ui&) = delete;  // nodes and the parent stack point into it
    Ui& operator=(const Ui&) = delete;

    // Creates a node of `kind` with default fields and the qualified `id` (an automatic id when
    // empty), appends it to the current parent's children (or to the roots) and indexes it.
    NodeBuilder node(NodeKind kind, std::string_view id = {});
    // The same with the id base + suffix ("row.12" + ".title"), the way components derive the ids
    // of their parts, without building the joined string first.
    NodeBuilder node(NodeKind kind, std::string_view base, std::string_view suffix);

    // The id as the nodes of this Ui carry it: prefix + "." + id, unless id is empty, the prefix
    // is empty, or id already starts with prefix + ".".
    std::string qualify(std::string_view id) const;

    // The node of the current build with that id (qualified first; a given qualified id is kept),
    // the later one when ids repeat; null when absent.
    Node* find(std::string_view id) const;

    // Start of a build: sets rootId, destroys the previous tree, clears the parent and scope
    // stacks and the id index, restarts automatic ids at 0.
    void begin(std::string_view rootId);

    // One build: begin with this Ui's rootId, compose, lay out to the screen's size.
    void build(const Screen& screen);

    // Further id prefix components, for builders that create many ids under one name.
    void pushScope(std::string_view scope);
    void popScope();

    // --- per-build state
    std::string rootId;
    std::vector<std::string> scopes;
    std::vector<Node*> roots;    // top-level nodes, in creation order
    std::vector<Node*> parents;  // nodes whose children are being built
    NodeIndex nodesById;
    std::string focusedIdView;  // focusedId as of the start of the build, for builders
    std::uint64_t autoIdCounter = 0;

    // --- retained across builds
    StateStore states;
    ComposeFunction compose;
    std::string focusedId;  // empty: nothing has keyboard focus
    float lastWidth = 0;    // logical size of the last build
    float lastHeight = 0;
    bool built = false;     // a build has happened

    // --- frame update and painting (ui_update.cpp, ui_paint.cpp). They sit on top of build() and
    // run after layout, reading the tree while it lives.

    // One frame: builds when never built, when the logical size changed or when forced; routes
    // the window's input; synchronises every node with its retained record and collects dirty
    // regions. True when something visible changed (the window should paint). Nothing happens
    // with a framebuffer side < 1 or a scale <= 0. `window` may be null (no input, no cursor).
    bool update(UiWindow* window, const UpdateParams& params);
    // Repaints the dirty regions of the retained canvas and copies it to the window, through the
    // thread's current backend. Returns (and publishes) the paint's statistics.
    PaintStats paint(const PaintParams& params);
    // Drops GPU resources, or everything retained; the next update rebuilds and repaints fully.
    void release(ReleaseScope scope);

    // Gives keyboard focus to `id` (qualified first; empty clears it), telling the old and the
    // new node through onFocusChange, and requests a rebuild.
    void setFocus(std::string_view id);
    // Asks that `id` and everything below it give up focus at the next build.
    void releaseFocus(std::string_view id);

    // Controller and keyboard navigation. navFocusId is the control the D-pad, the arrow keys and Tab
    // move and A or Enter activates; its ring (focusRingColor, 2 units wide) shows after navigation
    // until the pointer is used. setNavFocus moves it there (qualified first) and shows the ring.
    std::string navFocusId;
    bool focusRingShown = false;
    Rect navFocusBox;  // where it is on screen, logical units, as of the last frame update
    Color focusRingColor{0.48f, 0.22f, 0.94f, 1};
    void setNavFocus(std::string_view id);

    // Puts text on the window's clipboard once the current frame's keyboard routing is done (from a
    // key handler). Without a window it is dropped.
    void writeClipboard(std::string text);
    // Whether the last update received an Escape press and whether the focused node or an onEscape
    // handler used it. A window closes on Escape only when it was Unused.
    EscapeOutcome lastEscape() const { return retained.escape; }
    // An animation, a pending timer or an onFrame handler wants more frames.
    bool animating() const { return retained.animating; }
    const ScrollState* scrollState(std::string_view scrollId) const;
    const ValueState* valueState(std::string_view valueId) const;

    UiRetained retained;

private:
    // rootId and the scopes joined with ".".
    std::string_view prefix() const;

    // Build bookkeeping after layout: structure comparison, scroll and value registration, focus
    // given up (ui_build_state.cpp).
    void finishBuild(bool sizeChanged);
    void addFocusRing();
    void synchronise(UiWindow* window, const FrameInput& input, const UpdateParams& params, float dt);

    NodeArena arena_;
    mutable std::string prefix_;  // the joined prefix while scopes are in use
};

template <class F>
NodeBuilder& NodeBuilder::children(F&& build) {
    ui.parents.push_back(&node);
    struct Pop {
        Ui& ui;
        ~Pop() { ui.parents.pop_back(); }
    } pop{ui};
    if constexpr (std::is_invocable_v<F&, Ui&>) {
        build(ui);
    } else {
        build();
    }
    return *this;
}

}  // namespace core::dsl
