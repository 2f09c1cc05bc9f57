/*
 * Builds the lookup key "id#tag" in one reused buffer and raises the error for a key already held
 * by another state type.
 */
#include "core/dsl/state_store.h"

#include <charconv>

namespace core::dsl {

std::string_view StateStore::makeKey(std::string_view id, int tag) {
    char digits[16];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, tag);
    (void)ec;
    key_.assign(id);
    key_.push_back('#');
    key_.append(digits, end);
    // The view points into key_, so the next makeKey call overwrites it.
    return key_;
}

void StateStore::throwTypeClash(std::string_view key) {
    throw std::logic_error("state \"" + std::string(key) + "\" is already held by another type with the same tag");
}

}  // namespace core::dsl
