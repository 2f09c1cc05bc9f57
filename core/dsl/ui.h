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
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/dsl/node.h"
#include "core/dsl/node_storage.h"
#include "core/dsl/state_store.h"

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

    // The frame update (input routing, retained per-id paint and interaction records, dirty
    // regions) and painting sit on top of build(); they keep their tables beside these fields and
    // run after layout, reading the tree while it lives.

private:
    // rootId and the scopes joined with ".".
    std::string_view prefix() const;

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
