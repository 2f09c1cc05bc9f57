#pragma once
// Paint order: siblings (and roots) sorted by zIndex, stable, so equal values keep creation order.
// Painting, hit testing and the per-frame walk all use it; layout keeps creation order.
//
// Most sibling lists are already in order (all zIndex 0), and then nothing is copied.

#include <algorithm>
#include <vector>

#include "core/dsl/node.h"

namespace core::dsl {

// `nodes` in paint order: `nodes` itself when already sorted, else a sorted copy kept in `scratch`.
inline const std::vector<Node*>& paintOrder(const std::vector<Node*>& nodes, std::vector<Node*>& scratch) {
    const auto byZ = [](const Node* l, const Node* r) { return l->zIndex < r->zIndex; };
    if (std::is_sorted(nodes.begin(), nodes.end(), byZ)) return nodes;
    scratch.assign(nodes.begin(), nodes.end());
    std::stable_sort(scratch.begin(), scratch.end(), byZ);
    return scratch;
}

}  // namespace core::dsl
