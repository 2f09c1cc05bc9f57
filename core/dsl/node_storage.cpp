/*
 * Recycles Node records across builds and finds them by id. NodeArena hands out nodes from
 * fixed-size chunks and keeps them constructed after clear, so the next build reuses their id,
 * text and children buffers. NodeIndex is an open-addressed table with linear probing; each slot
 * holds a tag from the hash's high 32 bits and a 1-based position into nodes_, so position 0 marks
 * an empty slot.
 */
#include "core/dsl/node_storage.h"

#include <algorithm>
#include <functional>
#include <new>

namespace core::dsl {

// Runs over constructed_, not used_, so nodes left over from larger earlier builds are destroyed
// too.
NodeArena::~NodeArena() {
    for (std::size_t i = 0; i < constructed_; ++i) slot(i)->~Node();
}

Node* NodeArena::slot(std::size_t i) const {
    return std::launder(reinterpret_cast<Node*>(chunks_[i / kChunkNodes][i % kChunkNodes].bytes));
}

Node* NodeArena::create() {
    if (used_ < constructed_) {
        Node* node = slot(used_++);
        // A fresh node with the old buffers: every field is back at its default without a list of
        // fields to keep in step with Node.
        std::string id = std::move(node->id);
        std::string text = std::move(node->text);
        std::vector<Node*> children = std::move(node->children);
        node->~Node();
        new (node) Node();
        id.clear();
        text.clear();
        children.clear();
        node->id = std::move(id);
        node->text = std::move(text);
        node->children = std::move(children);
        return node;
    }
    // A chunk is appended only when used_ reaches the end of the last one; chunks never move, so
    // handed-out node pointers stay valid.
    if (used_ / kChunkNodes == chunks_.size()) chunks_.push_back(std::make_unique<Slot[]>(kChunkNodes));
    Node* node = new (chunks_[used_ / kChunkNodes][used_ % kChunkNodes].bytes) Node();
    ++used_;
    ++constructed_;
    return node;
}

void NodeArena::clear() {
    // Only handlers are emptied here, freeing their captures now; every other field waits for
    // create to reset it.
    for (std::size_t i = 0; i < used_; ++i) releaseHandlers(*slot(i));
    used_ = 0;
}

namespace {

std::uint64_t hashId(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

namespace {

std::uint32_t tagOf(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

}  // namespace

void NodeIndex::place(std::uint64_t hash, std::uint32_t position) {
    // The mask needs a power-of-two size, which grow keeps: 1024, then doubling.
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].position != 0) i = (i + 1) & mask;
    slots_[i] = Entry{tagOf(hash), position};
}

void NodeIndex::grow() {
    const std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Entry{});
    for (const Entry& e : old) {
        if (e.position != 0) place(hashId(nodes_[e.position - 1]->id), e.position);
    }
}

void NodeIndex::insert(Node* node) {
    if (!node) return;
    // Keep the load factor at or below one half.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    nodes_.push_back(node);
    const auto position = static_cast<std::uint32_t>(nodes_.size());
    const std::uint64_t hash = hashId(node->id);
    const std::uint32_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].position != 0) {
        // A duplicate id repoints its slot to the newer node without counting it; the older node
        // stays in nodes_ but find no longer reaches it.
        if (slots_[i].tag == tag && nodes_[slots_[i].position - 1]->id == node->id) {
            slots_[i].position = position;
            return;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = Entry{tag, position};
    ++size_;
}

Node* NodeIndex::find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = hashId(id);
    const std::uint32_t tag = tagOf(hash);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].position != 0; i = (i + 1) & mask) {
        // Matching the tag first skips most string comparisons on probe collisions.
        if (slots_[i].tag != tag) continue;
        Node* node = nodes_[slots_[i].position - 1];
        if (node->id == id) return node;
    }
    return nullptr;
}

void NodeIndex::clear() {
    // Slots keep their size, so the next build avoids regrowing; the fill is skipped when nothing
    // was inserted.
    if (size_ > 0) std::fill(slots_.begin(), slots_.end(), Entry{});
    nodes_.clear();
    size_ = 0;
}

}  // namespace core::dsl
