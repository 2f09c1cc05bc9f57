#pragma once
// A hash set of byte strings keyed by 64-bit FNV-1a, with lookups by string_view.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/util/hash.h"

namespace plexo::mods {

struct Fnv1aHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view bytes) const noexcept {
        return static_cast<std::size_t>(core::util::fnv1a64(bytes));
    }
};

using StringSet = std::unordered_set<std::string, Fnv1aHash, std::equal_to<>>;

}  // namespace plexo::mods
