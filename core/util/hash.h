#pragma once
// 64-bit FNV-1a: the stable hash behind cache file names, inline-SVG identities and hash sets.
// Its value is part of on-disk names, so it must never change.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace core::util {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 0xcbf29ce484222325ULL;
inline constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ULL;

// Hash of `size` raw bytes (named apart from the string overload so a literal never binds here), continuing from `seed` so that pieces can be hashed one after another.
inline std::uint64_t fnv1a64Bytes(const void* data, std::size_t size, std::uint64_t seed = kFnv1aOffsetBasis) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint64_t h = seed;
    for (std::size_t i = 0; i < size; ++i) {
        h ^= bytes[i];
        h *= kFnv1aPrime;
    }
    return h;
}

constexpr std::uint64_t fnv1a64(std::string_view bytes, std::uint64_t seed = kFnv1aOffsetBasis) {
    std::uint64_t h = seed;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= kFnv1aPrime;
    }
    return h;
}

}  // namespace core::util
