#pragma once
// StateStore: component state that survives rebuilds.
//
// The node tree is rebuilt from nothing every build, so a component that needs memory (a text
// field's caret, a scroll view's measurements, a chart's animation) keeps it here under its node
// id. A component rebuilt with the same id finds its state again; a new id starts fresh. Entries
// are never removed while the Ui lives; they go when the Ui is released.
//
// Key: id + "#" + the state type's tag number. Each state type declares its own fixed tag as
// `static constexpr int kStateTag` (or specialises StateTag), so one id can carry several kinds of
// state side by side. Two types sharing a tag is a programming error reported by get.

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>

namespace core::dsl {

struct StateEntryBase {
    virtual ~StateEntryBase() = default;
};

template <class T>
struct StateEntry final : StateEntryBase {
    T value{};
};

template <class T>
struct StateTag {
    static constexpr int value = T::kStateTag;
};

class StateStore {
public:
    // The T stored under (id, T), value-initialised on first use. The reference stays valid
    // until the store is cleared. Throws std::logic_error when the key holds another type
    // (two state types declared the same tag).
    template <class T>
    T& get(std::string_view id);

    std::size_t size() const { return entries_.size(); }
    void clear() { entries_.clear(); }

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
    };
    struct KeyEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    };

    // The key of (id, tag) in a reused buffer.
    std::string_view makeKey(std::string_view id, int tag);
    [[noreturn]] static void throwTypeClash(std::string_view key);

    std::unordered_map<std::string, std::unique_ptr<StateEntryBase>, KeyHash, KeyEqual> entries_;
    std::string key_;
};

template <class T>
T& StateStore::get(std::string_view id) {
    const std::string_view key = makeKey(id, StateTag<T>::value);
    auto it = entries_.find(key);
    if (it == entries_.end()) {
        it = entries_.emplace(std::string(key), std::make_unique<StateEntry<T>>()).first;
    }
    auto* entry = dynamic_cast<StateEntry<T>*>(it->second.get());
    if (!entry) throwTypeClash(key);
    return entry->value;
}

}  // namespace core::dsl
