/*
 * Finds the topmost pointer, scroll and focus nodes under one point in a single walk.
 * findHitTargets starts Walk::visit on each root in reverse paint order. visit carries the
 * accumulated transform, clip and opacity, tests a node's children before the node itself, and
 * stops once all three targets are filled. hitsShape maps the point into local space and tests the
 * frame or polygon outline.
 */
#include "core/dsl/hit_test.h"

#include "core/dsl/paint_order.h"

namespace core::dsl {

namespace {

bool insidePolygon(const std::vector<Point>& points, float x, float y) {
    bool inside = false;
    const std::size_t n = points.size();
    // Even-odd ray casting: j trails i as the previous vertex and starts at the last one, closing
    // the outline; hitsShape only calls this with three or more points.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point& a = points[i];
        const Point& b = points[j];
        // The first test requires a.y and b.y on opposite sides of y, so they differ and the
        // division is never by zero.
        if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
    return inside;
}

struct Walk {
    Point p;
    const BindingOffset& binding;
    HitTargets found;

    bool done() const { return found.pointer && found.scroll && found.focus; }

    void visit(Node& node, const Affine& parent, const Rect* clip, float opacity) {
        if (node.disabled) return;
        opacity *= node.opacity;
        // Opacity multiplies down the tree, so a nearly transparent parent hides its whole subtree
        // from hits.
        if (opacity <= 0.001f) return;
        const Affine m = hitTransform(node, parent, binding ? binding(node) : Point{});

        if (!node.children.empty()) {
            Rect childClip;
            const Rect* inner = clip;
            bool reachable = true;
            if (node.clipChildren) {
                childClip = m.bounds(node.frame);
                if (clip) childClip = intersect(childClip, *clip);
                inner = &childClip;
                // A point outside the clipped frame skips all children; the node itself is still
                // tested below against the outer clip only.
                reachable = contains(childClip, p.x, p.y);
            }
            if (reachable) {
                std::vector<Node*> scratch;
                const std::vector<Node*>& order = paintOrder(node.children, scratch);
                for (auto it = order.rbegin(); it != order.rend() && !done(); ++it) visit(**it, m, inner, opacity);
            }
        }
        // Children came first, so a descendant drawn above wins; hitTest 2 excludes only this
        // node, since its children were already tested.
        if (done() || node.hitTest == 2) return;
        if (clip && !contains(*clip, p.x, p.y)) return;
        // Nodes with none of the three roles skip the transform inversion and shape test.
        if (!(node.interactive || node.focusable || !node.scrollId.empty() || node.onScroll)) return;
        if (!hitsShape(node, m, p)) return;
        // Each slot is filled once, by the first, topmost hit; one node can fill several slots.
        if (!found.pointer && node.interactive) found.pointer = &node;
        if (!found.scroll && (!node.scrollId.empty() || node.onScroll)) found.scroll = &node;
        if (!found.focus && (node.interactive || node.focusable)) found.focus = &node;
    }
};

}  // namespace

bool hitsShape(const Node& node, const Affine& m, Point p) {
    Point local = p;
    if (node.hitTest == 1 || !m.isIdentity()) {
        Affine inverse;
        // A non-invertible transform, such as a zero scale, makes the node unhittable.
        if (!m.invert(inverse)) return false;
        local = inverse.apply(p.x, p.y);
    }
    if (node.kind == NodeKind::Polygon) {
        if (node.points.size() < 3) return false;
        // Polygon points are relative to the frame's top-left corner.
        return insidePolygon(node.points, local.x - node.frame.x, local.y - node.frame.y);
    }
    return contains(node.frame, local.x, local.y);
}

HitTargets findHitTargets(const std::vector<Node*>& roots, Point p, const BindingOffset& binding) {
    Walk walk{p, binding, {}};
    std::vector<Node*> scratch;
    const std::vector<Node*>& order = paintOrder(roots, scratch);
    // Roots start with the identity transform, no clip and full opacity.
    for (auto it = order.rbegin(); it != order.rend() && !walk.done(); ++it) walk.visit(**it, Affine{}, nullptr, 1.0f);
    return walk.found;
}

}  // namespace core::dsl
