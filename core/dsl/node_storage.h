#pragma once
// Per-build storage behind Ui: the nodes of one build and the id index.
//
// A build creates thousands of nodes and throws all of them away at the next build. Both types
// here keep their memory from build to build so that a steady-state build allocates only what the
// nodes' own strings, vectors and handlers need. Nothing in them outlives Ui::begin.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/dsl/node.h"

namespace core::dsl {

// Owns the nodes of one build. Nodes never move while they live, so raw pointers to them
// (children, parents, the id index) stay valid until clear().
//
// Slots are reused from build to build. clear() ends the build: every handler is released then,
// with whatever it captured, as if the node were deleted. The rest of a slot is reset to defaults
// when create() hands it out again, right before the builder fills it, keeping the buffers of its
// id, text and children list so that a steady build allocates almost nothing here.
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena();
    NodeArena(const NodeArena&) = delete;  // nodes point at each other
    NodeArena& operator=(const NodeArena&) = delete;

    // A node with every field at its default.
    Node* create();
    // Ends the build: no node is in use afterwards.
    void clear();
    std::size_t size() const { return used_; }

private:
    static constexpr std::size_t kChunkNodes = 256;
    struct alignas(Node) Slot {
        std::byte bytes[sizeof(Node)];
    };

    Node* slot(std::size_t i) const;

    std::vector<std::unique_ptr<Slot[]>> chunks_;
    std::size_t used_ = 0;         // handed out in the current build
    std::size_t constructed_ = 0;  // slots holding a live Node
};

// Hash map id -> node of the current build (open addressing, linear probing). An entry holds a
// tag of the id's hash and the node's position in insertion order; keys are compared against the
// node's current id, so a caller that edits an id afterwards makes the node unfindable by the old
// id but never leaves a dangling key. A later node with the same id replaces the entry.
class NodeIndex {
public:
    void insert(Node* node);
    Node* find(std::string_view id) const;
    // Forgets every entry; the table is kept.
    void clear();
    std::size_t size() const { return size_; }

private:
    // Eight bytes, so that the table of a 12,000-node build stays within a few hundred KiB.
    struct Entry {
        std::uint32_t tag = 0;
        std::uint32_t position = 0;  // 1 + index into nodes_; 0: empty slot
    };

    void grow();
    void place(std::uint64_t hash, std::uint32_t position);

    std::vector<Entry> slots_;
    std::vector<Node*> nodes_;  // every inserted node, in insertion order
    std::size_t size_ = 0;      // distinct ids
};

}  // namespace core::dsl
