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
class NodeArena {
public:
    NodeArena() = default;
    ~NodeArena() { clear(); }
    NodeArena(const NodeArena&) = delete;  // nodes point at each other
    NodeArena& operator=(const NodeArena&) = delete;

    // A node with every field at its default.
    Node* create();
    // Destroys every node; the storage is kept for the next build.
    void clear();
    std::size_t size() const { return count_; }

private:
    static constexpr std::size_t kChunkNodes = 256;
    struct alignas(Node) Slot {
        std::byte bytes[sizeof(Node)];
    };

    std::vector<std::unique_ptr<Slot[]>> chunks_;
    std::size_t count_ = 0;
};

// Hash map id -> node of the current build (open addressing, linear probing). Keys are copies of
// the ids kept in the map's own character storage, so a caller that changes a node's id after
// creation cannot leave a dangling key. A later node with the same id replaces the entry.
class NodeIndex {
public:
    void insert(std::string_view id, Node* node);
    Node* find(std::string_view id) const;
    // Forgets every entry; capacity and character storage are kept.
    void clear();
    std::size_t size() const { return size_; }

private:
    struct Entry {
        std::uint64_t hash = 0;
        std::string_view key;
        Node* node = nullptr;  // null: empty slot
    };

    std::string_view store(std::string_view id);
    void grow();

    std::vector<Entry> slots_;
    std::size_t size_ = 0;
    // Character storage for the keys: fixed-size blocks (bigger ones for long ids), reused after clear.
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::vector<std::size_t> blockSizes_;
    std::size_t block_ = 0;
    std::size_t blockUsed_ = 0;
};

}  // namespace core::dsl
