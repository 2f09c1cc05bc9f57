// Build bookkeeping of the frame update: the structure signature, scroll and value states declared
// by nodes, and focus.
#include <algorithm>
#include <cmath>

#include "core/dsl/ui.h"

namespace core::dsl {

namespace {

// True when id is root itself or a dotted descendant of it. For root "a.b": "a.b" and "a.b.c"
// match, but "a.bc" does not, because the character right after the prefix must be '.'.
bool idAtOrBelow(std::string_view id, std::string_view root) {
    return id == root || (id.size() > root.size() && id.substr(0, root.size()) == root && id[root.size()] == '.');
}

// Compares the tree, in preorder, with the entries stored by the last build and overwrites
// mismatching entries in place. count ends as the number of nodes visited. differs is set by any
// mismatch or by growth; a shorter tree is handled by the caller, which trims the vector.
struct StructureWalk {
    std::vector<StructureEntry>& entries;
    std::size_t count = 0;
    bool differs = false;

    void visit(const Node& node) {
        const auto children = static_cast<std::uint32_t>(node.children.size());
        // More nodes than last build: a fresh entry is appended, and that alone counts as a
        // difference.
        if (count == entries.size()) {
            entries.emplace_back();
            differs = true;
        }
        StructureEntry& e = entries[count++];
        // Only id, kind, z-index, clipping and child count make up the signature; other property
        // changes dirty their own bounds during the frame sync instead of forcing a full repaint.
        if (e.id != node.id || e.kind != node.kind || e.zIndex != node.zIndex || e.clipChildren != node.clipChildren ||
            e.childCount != children) {
            differs = true;
            e.id.assign(node.id);  // keeps the string's buffer, so a steady build allocates nothing here
            e.kind = node.kind;
            e.zIndex = node.zIndex;
            e.clipChildren = node.clipChildren;
            e.childCount = children;
        }
        for (const Node* child : node.children) visit(*child);
    }
};

}  // namespace

// Where value lies within [min, max], clamped to 0..1. A range that is not positive (including min
// > max or NaN) gives 0. Example: min 0, max 200, value 50 gives 0.25.
float ValueState::fraction() const {
    if (!(max - min > 0.000001f)) return 0.0f;
    return std::clamp((value - min) / (max - min), 0.0f, 1.0f);
}

// Every field that affects layout takes part, so text is laid out again whenever any of them
// differs from the stored geometry.
bool TextGeometry::operator==(const TextGeometry& o) const {
    return text == o.text && family == o.family && size == o.size && wrap.mode == o.wrap.mode &&
           wrap.width == o.wrap.width && lineHeight == o.lineHeight && anchorX == o.anchorX && anchorY == o.anchorY &&
           align == o.align && verticalAlign == o.verticalAlign && transform == o.transform &&
           perspective.enabled == o.perspective.enabled && perspective.m == o.perspective.m;
}

// Called after a build. It refreshes the structure signature and reconciles the scroll and value
// stores with what the new tree declares. It then applies focus releases queued since the last
// build.
void Ui::finishBuild(bool sizeChanged) {
    UiRetained& r = retained;

    // Structure signature: any difference repaints everything, because nodes that vanished leave
    // no record behind to say where they were.
    StructureWalk walk{r.structure};
    for (const Node* root : roots) walk.visit(*root);
    // Fewer nodes than last build: the stale tail is dropped and counts as a difference.
    if (walk.count != r.structure.size()) {
        r.structure.resize(walk.count);
        walk.differs = true;
    }
    if (walk.differs || sizeChanged) r.fullRepaint = r.changed = true;
    // Node addresses may have changed, so the next walk must look records up by id rather than
    // reuse the cached per-index list, and the sweep of vanished records must run.
    r.recordsMayBeStale = true;
    r.walkRecordsValid = false;

    // Scroll and value states. The node whose id is the state's id owns its parameters; other nodes
    // naming it (a scrollbar, its track) only make themselves targets of the same state.
    struct Declared {
        bool seen = false;
    };
    // Ids declared in this build; after the walk, any stored state whose id is absent from these
    // maps is erased.
    IdMap<Declared> scrollsSeen;
    IdMap<Declared> valuesSeen;
    // Seeding with the roots reversed and pushing children reversed pops nodes in preorder, so
    // "first" below means first in document order.
    std::vector<const Node*> stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
        const Node* n = stack.back();
        stack.pop_back();
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(*it);
        if (!n->scrollId.empty()) {
            const std::string_view id = n->scrollId.view();
            // try_emplace keeps an existing state, and with it the live offset, across builds;
            // created is true only on the id's first appearance.
            auto [it, created] = r.scrolls.try_emplace(std::string(id));
            ScrollState& s = it->second;
            const bool owner = n->id == id;
            const bool first = !scrollsSeen[std::string(id)].seen;
            // The owner always sets the parameters, even when a non-owner came earlier; a
            // non-owner sets them only when no earlier node declared this id.
            if (owner || first) {
                s.maxOffset = std::max(n->scrollMaxOffset, 0.0f);
                s.wheelStep = std::max(n->scrollWheelStep, 1.0f);
                s.viewport = n->frame;
                // The initial offset applies only to a newly created state, so later builds keep
                // the user's scroll position.
                if (created) s.offset = std::clamp(n->scrollInitialOffset, 0.0f, s.maxOffset);
            }
            scrollsSeen[std::string(id)].seen = true;
        }
        if (!n->valueId.empty()) {
            const std::string_view id = n->valueId.view();
            auto [it, created] = r.values.try_emplace(std::string(id));
            ValueState& v = it->second;
            // Every declaring node overwrites the range and track, so the last one in preorder
            // wins.
            v.min = n->valueMin;
            v.max = n->valueMax;
            v.trackLength = n->trackLength;
            // The live value is replaced only on creation or when the declaration itself changed.
            // Example: declared 5, dragged to 7, rebuilt still declaring 5 keeps 7; declaring 6
            // sets 6.
            if (created || n->value != v.declared) {
                // Ordering the bounds keeps std::clamp's low <= high precondition when min > max.
                v.value = std::clamp(n->value, std::min(v.min, v.max), std::max(v.min, v.max));
                v.declared = n->value;
            }
            valuesSeen[std::string(id)].seen = true;
        }
    }
    std::erase_if(r.scrolls, [&](const auto& e) { return !scrollsSeen.contains(e.first); });
    std::erase_if(r.values, [&](const auto& e) { return !valuesSeen.contains(e.first); });

    // Focus given up since the last build.
    if (!focusedId.empty()) {
        // Releasing an id also releases focus held by any dotted descendant of it; the queue is
        // cleared whether or not focus was held.
        for (const std::string& id : r.focusReleases) {
            if (idAtOrBelow(focusedId, id)) {
                setFocus({});
                break;
            }
        }
    }
    r.focusReleases.clear();
}

void Ui::setFocus(std::string_view id) {
    // Resolves to the found node's id, or to the qualified form when no node matches; an empty id
    // clears focus.
    std::string next = id.empty() ? std::string() : (find(id) ? find(id)->id : qualify(id));
    // Unchanged focus fires no callbacks and requests no rebuild.
    if (next == focusedId) return;
    const std::string old = std::exchange(focusedId, std::move(next));
    focusedIdView = focusedId;
    // The node losing focus is told before the node gaining it; both are looked up after the id
    // has changed.
    if (Node* n = find(old); n && n->onFocusChange) n->onFocusChange(false);
    if (Node* n = find(focusedId); n && n->onFocusChange) n->onFocusChange(true);
    retained.rebuildRequested = true;
    retained.changed = true;
}

void Ui::releaseFocus(std::string_view id) {
    // Queued only, and applied by the next finishBuild; the id is resolved the same way as in
    // setFocus.
    if (!id.empty()) retained.focusReleases.push_back(find(id) ? find(id)->id : qualify(id));
}

const ScrollState* Ui::scrollState(std::string_view scrollId) const {
    // An exact key is tried first, then the qualified form of the same id; absent in both gives
    // null.
    auto it = retained.scrolls.find(scrollId);
    if (it == retained.scrolls.end()) it = retained.scrolls.find(qualify(scrollId));
    return it == retained.scrolls.end() ? nullptr : &it->second;
}

const ValueState* Ui::valueState(std::string_view valueId) const {
    // Same two-step lookup as scrollState.
    auto it = retained.values.find(valueId);
    if (it == retained.values.end()) it = retained.values.find(qualify(valueId));
    return it == retained.values.end() ? nullptr : &it->second;
}

}  // namespace core::dsl
