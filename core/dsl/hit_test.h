#pragma once
// Hit testing: which nodes lie under the pointer.
//
// Roots and the children of each node are tested in reverse paint order, children before their
// parent, so the node painted on top wins. A node with clipChildren restricts the test of its
// descendants to its (transformed) frame, intersected with any outer clip. A disabled node, and a
// subtree whose accumulated opacity is <= 0.001, is never hit. A node is hit when its hitTest is not
// 2 and the point lies in its frame (a polygon: in its outline), measured through the inverse of its
// accumulated transform.
//
// Everything here works in logical units; the caller divides the pointer's framebuffer position by
// the content scale first.

#include <functional>
#include <vector>

#include "core/dsl/affine.h"
#include "core/dsl/node.h"

namespace core::dsl {

// The translation a node's bindings add (scroll content, scroll thumb, value offset), which lives in
// the caller's retained state.
using BindingOffset = std::function<Point(const Node&)>;

// The accumulated transform of `node` under a parent transform: bindings, then its own transform.
inline Affine hitTransform(const Node& node, const Affine& parent, Point binding) {
    Affine m = parent;
    if (binding.x != 0 || binding.y != 0) m = m * Affine::translation(binding.x, binding.y);
    const Affine own = Affine::of(node.transform, node.frame);
    return own.isIdentity() ? m : m * own;
}

// Whether `p` lies in the hit shape of `node` (ignoring hitTest and clipping) under transform `m`.
bool hitsShape(const Node& node, const Affine& m, Point p);

struct HitTargets {
    Node* pointer = nullptr;  // topmost interactive node hit
    Node* scroll = nullptr;   // topmost node hit with a scrollId or an onScroll handler
    Node* focus = nullptr;    // topmost node hit that is interactive or focusable
};

HitTargets findHitTargets(const std::vector<Node*>& roots, Point p, const BindingOffset& binding);

}  // namespace core::dsl
