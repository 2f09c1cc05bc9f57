#include "core/dsl/node_storage.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

namespace core::dsl {

Node* NodeArena::create() {
    const std::size_t chunk = count_ / kChunkNodes;
    if (chunk == chunks_.size()) chunks_.push_back(std::make_unique<Slot[]>(kChunkNodes));
    Slot* slot = &chunks_[chunk][count_ % kChunkNodes];
    Node* node = new (slot->bytes) Node();
    ++count_;
    return node;
}

void NodeArena::clear() {
    for (std::size_t i = 0; i < count_; ++i) {
        Slot* slot = &chunks_[i / kChunkNodes][i % kChunkNodes];
        std::launder(reinterpret_cast<Node*>(slot->bytes))->~Node();
    }
    count_ = 0;
}

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;

std::uint64_t hashId(std::string_view id) { return std::hash<std::string_view>{}(id); }

}  // namespace

std::string_view NodeIndex::store(std::string_view id) {
    // Find a block with room: the current one, a later kept one, or a new one.
    while (block_ < blocks_.size() && blockUsed_ + id.size() > blockSizes_[block_]) {
        ++block_;
        blockUsed_ = 0;
    }
    if (block_ == blocks_.size()) {
        const std::size_t size = std::max(kBlockBytes, id.size());
        blocks_.push_back(std::make_unique<char[]>(size));
        blockSizes_.push_back(size);
        blockUsed_ = 0;
    }
    char* dest = blocks_[block_].get() + blockUsed_;
    if (!id.empty()) std::memcpy(dest, id.data(), id.size());
    blockUsed_ += id.size();
    return {dest, id.size()};
}

void NodeIndex::grow() {
    std::vector<Entry> old = std::move(slots_);
    slots_.assign(old.empty() ? 1024 : old.size() * 2, Entry{});
    const std::size_t mask = slots_.size() - 1;
    for (const Entry& e : old) {
        if (!e.node) continue;
        std::size_t i = e.hash & mask;
        while (slots_[i].node) i = (i + 1) & mask;
        slots_[i] = e;
    }
}

void NodeIndex::insert(std::string_view id, Node* node) {
    if (!node) return;
    // Keep the load factor at or below one half.
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::uint64_t hash = hashId(id);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].node) {
        if (slots_[i].hash == hash && slots_[i].key == id) {
            slots_[i].node = node;
            return;
        }
        i = (i + 1) & mask;
    }
    slots_[i] = Entry{hash, store(id), node};
    ++size_;
}

Node* NodeIndex::find(std::string_view id) const {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = hashId(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].node; i = (i + 1) & mask) {
        if (slots_[i].hash == hash && slots_[i].key == id) return slots_[i].node;
    }
    return nullptr;
}

void NodeIndex::clear() {
    if (size_ > 0) std::fill(slots_.begin(), slots_.end(), Entry{});
    size_ = 0;
    block_ = 0;
    blockUsed_ = 0;
}

}  // namespace core::dsl
