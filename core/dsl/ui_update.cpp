// The frame update: build when needed, route input, synchronise every node with its retained
// record and collect the dirty regions the next paint repaints.
//
// Order within one synchronisation (a frame may run two, the second after a rebuild that a handler
// asked for, with no time passing and the input settled):
//
//   Pass 1  input snapshot, scroll routing, focus on press, pointer target (with capture)
//   Pass 2  walk of the tree in paint order: layout history, content key, interaction and its
//           handlers, onFrame, timers, then the node's properties through its transitions into its
//           primitive; a visible change dirties the union of the old and new painted bounds
//   Pass 3  keyboard routing, the input method's caret, the cursor
//   Pass 4  dirty regions: a change under a frosted area grows to cover the whole area
//   Pass 5  records of ids that vanished are dropped
#include <algorithm>
#include <cmath>
#include <utility>

#include "core/dsl/dirty_region.h"
#include "core/dsl/focus_navigation.h"
#include "core/dsl/hit_test.h"
#include "core/dsl/image_jobs_host.h"
#include "core/render/image_cache.h"
#include "core/dsl/paint_order.h"
#include "core/dsl/text_node.h"
#include "core/dsl/ui.h"

namespace core::dsl {

namespace {

using core::render::PixelRect;

core::render::Color toRender(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// A property animates only when its bit is set in the node's propertyMask; otherwise it jumps to
// the target.
Motion motionFor(const TransitionParams& spec, int bit) {
    return (spec.propertyMask & bit) != 0 ? Motion::Animate : Motion::Jump;
}

// Hands `target` to the transition, advances it by dt and returns the value to draw.
template <class V>
V follow(BasicTransition<V>& t, const V& target, const TransitionParams& spec, Motion motion, float dt, bool& animating) {
    // The target is set before stepping, so a jump lands in this same frame. A transition still
    // active sets animating, which keeps frames coming.
    t.setTarget(target, spec, motion);
    t.step(dt);
    if (t.active) animating = true;
    return t.current;
}

// Packs the shadow into eight components in this order; syncRect reads them by index. A disabled
// shadow keeps its geometry with alpha 0, so turning it off can fade the alpha instead of popping.
ShadowValue shadowValue(const Shadow& s) {
    return {s.offsetX, s.offsetY, s.blur, s.spread, s.color.r, s.color.g, s.color.b, s.enabled ? s.color.a : 0.0f};
}

// Divides by the scale. Example at scale 2: pixels (10, 20, 30, 40) become logical (5, 10, 15,
// 20); toPixels is the inverse.
Rect toLogical(const PixelRect& r, float s) { return {r.x / s, r.y / s, r.w / s, r.h / s}; }
PixelRect toPixels(const Rect& r, float s) { return {r.x * s, r.y * s, r.w * s, r.h * s}; }

// Origin fields are ignored: with no translate, scale or rotation, the origin has no effect.
bool isIdentity(const NodeTransform& t) {
    return t.translateX == 0 && t.translateY == 0 && t.scaleX == 1 && t.scaleY == 1 && t.rotation == 0;
}

// Where a primitive goes: its rectangle in framebuffer pixels and the transform about it. A pure
// translation moves the rectangle; the node's own transform on top of translations becomes a
// Transform2D; anything else (an ancestor rotates or scales) becomes a matrix.
struct Placement {
    PixelRect rect;
    core::render::ShapeTransform transform;
};

// With a translation-only prefix the rectangle is shifted. Example: frame (10, 10, 50, 20), prefix
// translation (5, 0), scale 2 gives rect (30, 20, 100, 40). The node's own transform goes as a
// Transform2D whose translations are scaled to pixels while scale and rotation stay unitless.
Placement place(const Rect& frame, const Affine& prefix, const NodeTransform& own, float s) {
    Placement p;
    const Affine ownMatrix = Affine::of(own, frame);
    if (prefix.isTranslation()) {
        p.rect = {(frame.x + prefix.e) * s, (frame.y + prefix.f) * s, frame.w * s, frame.h * s};
        if (!ownMatrix.isIdentity()) {
            p.transform.transform = {own.translateX * s, own.translateY * s, own.scaleX, own.scaleY,
                                     own.rotation,       own.originX,        own.originY};
        }
        return p;
    }
    // Otherwise the rectangle is the unshifted frame in pixels and the whole prefix-times-own
    // matrix is carried. Only its translation column is scaled, since s·(A·x + t) = A·(s·x) + s·t.
    const Affine full = prefix * ownMatrix;
    p.rect = toPixels(frame, s);
    p.transform.matrix.m = {full.a, full.c, full.e * s, full.b, full.d, full.f * s, 0, 0, 1};
    p.transform.matrix.hasMatrix = true;
    return p;
}

// Hit testing and painting keep separate transforms and clips because animated values lag their
// targets: a moving control is hit where it will be but drawn where it is.
struct WalkContext {
    Affine hit;    // accumulated transform for hit tests (target values)
    Affine paint;  // accumulated transform as painted (animated values)
    bool hitClipped = false;
    Rect hitClip;
    bool paintClipped = false;
    Rect paintClip;  // logical bounds of the clipping ancestors' frames
    float opacity = 1;
    bool disabled = false;
    // Set when any ancestor's layout frame moved since the last frame; descendants then jump their
    // frame transitions instead of animating a move the ancestor already carries.
    bool ancestorFrameChanged = false;
};

// What a node's own synchronisation hands on to its children.
struct NodeOutcome {
    Affine paint;      // the node's full paint transform
    Rect drawnFrame;   // its frame as drawn (after the frame transition)
    float opacity = 1;  // its own opacity as drawn
};

// Children inherit the prefix extended by this node's own transform; an identity
// transform keeps the prefix as is so no rounding creeps in through a product.
NodeOutcome outcome(const Affine& prefix, const NodeTransform& transform, const Rect& frame, float opacity) {
    // Children get this node's paint transform and its drawn frame; the opacity is multiplied into
    // their context by the caller.
    const Affine ownMatrix = Affine::of(transform, frame);
    return {ownMatrix.isIdentity() ? prefix : prefix * ownMatrix, frame, opacity};
}

// Lives for one synchronise. The walk fills the focus, escape, find and navigation fields, and
// pass 3 then reads them, so run's order of passes must hold.
class FrameSync {
public:
    // A negative dt is treated as zero so transitions and timers never step backwards.
    FrameSync(Ui& ui, UiWindow* window, const FrameInput& input, float dt, float scale)
        : ui_(ui), r_(ui.retained), window_(window), in_(input), dt_(std::max(dt, 0.0f)), s_(scale) {}

    void run();

private:
    // Pass 1.
    void routeScroll(const HitTargets& hits);
    Node* capturedNode();
    // Pass 2.
    void visit(Node& node, const WalkContext& ctx);
    void interact(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& hit);
    void runTimers(Node& node, NodeRecord& rec);
    NodeOutcome syncRect(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix);
    NodeOutcome syncPolygon(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix);
    NodeOutcome syncText(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix);
    NodeOutcome syncImage(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix);
    NodeOutcome syncContainer(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix);
    // The drawn frame of a primitive node: its layout frame (width bound to a value when asked)
    // through the frame transition.
    Rect drawnFrame(const Node& node, RectTransition& t, const WalkContext& ctx);
    // Notes the node's new painted bounds (pixels, unclipped) and queues its draw.
    void painted(NodeRecord& rec, DrawKind kind, const PixelRect& bounds, bool changed, const WalkContext& ctx,
                 float opacity);
    // Pass 3.
    void routeKeyboard();
    // Controller commands, and the keyboard's navigation keys no focused node took.
    void routeNavigation();
    bool offerCommand(NavigationCommand command);
    void moveFocus(NavigationCommand command);
    void activate(bool fromController);
    std::vector<Rect> reachableCandidates(std::vector<Node*>& nodes);
    // Hands the keyboard event to the focused node; true when its onKey received it.
    bool routeToFocused();
    void placeCaret();
    void setCursor();
    // Pass 4.
    void settleDirtyRegions();

    // Bindings.
    Point bindingOffset(const Node& node) const;
    float bindingOpacity(const Node& node) const;
    float pressFactor(const Node& node) const;
    ScrollState* scrollOf(std::string_view id);
    ValueState* valueOf(std::string_view id);
    void setScrollOffset(std::string_view id, ScrollState& state, float offset);
    void setValueFromPointer(const Node& node, const Rect& framePixels);

    void requestRebuild() { r_.rebuildRequested = true; }
    void addDirty(const Rect& rect);
    bool pointerMoved() const { return in_.pointer.dx != 0 || in_.pointer.dy != 0; }
    Point pointerLogical() const {
        return {static_cast<float>(in_.pointer.x / s_), static_cast<float>(in_.pointer.y / s_)};
    }

    Ui& ui_;
    UiRetained& r_;
    UiWindow* window_;
    const FrameInput& in_;
    float dt_;
    float s_;
    // The captured node if capture still holds, otherwise the node under the pointer; only this
    // node receives pointer handlers.
    Node* pointerTarget_ = nullptr;
    // Position in the cached record list while that list is valid; it relies on the walk visiting
    // nodes in the same order as when the list was filled.
    std::size_t walkIndex_ = 0;
    Node* focusedNode_ = nullptr;  // as found by the walk
    bool focusedDisabled_ = false;
    Affine focusedHit_;
    // Focus id as it stood before the walk; routeToFocused compares it to detect a handler that
    // moved focus mid-walk.
    std::string focusedAtWalk_;
    Node* escapeNode_ = nullptr;  // the last node with onEscape in paint order: the topmost
    Node* findNode_ = nullptr;    // likewise for onFind
    bool keysUsed_ = false;       // the focused node's onKey took this frame's keys
    // Navigation: what the walk found, in paint order.
    struct NavCandidate {
        Node* node;
        Rect box;  // on screen, logical units, clipped
    };
    std::vector<NavCandidate> navCandidates_;
    std::vector<Node*> commandNodes_;  // with onNavigate or onEscape
};

void FrameSync::run() {
    // Pass 1.
    if (in_.inputMethodChanged) r_.fullRepaint = r_.changed = true;
    const BindingOffset binding = [this](const Node& n) { return bindingOffset(n); };
    const HitTargets hits = findHitTargets(ui_.roots, pointerLogical(), binding);
    routeScroll(hits);
    // Any press moves focus: to the focus target if it is focusable, otherwise focus is cleared.
    if (in_.pointer.pressed) {
        ui_.setFocus(hits.focus && hits.focus->focusable ? std::string_view(hits.focus->id) : std::string_view());
    }
    // The pointer is in use again: the focus ring goes until the next navigation.
    if (ui_.focusRingShown && (in_.pointer.pressed || in_.pointer.rightPressed || pointerMoved()) && in_.pointer.x > -100000) {
        ui_.focusRingShown = false;
        requestRebuild();
    }
    // Capture wins over the hit target, so a drag keeps its node even after the pointer leaves it.
    pointerTarget_ = capturedNode();
    if (pointerTarget_ == nullptr) pointerTarget_ = hits.pointer;

    // Pass 2.
    focusedAtWalk_ = ui_.focusedId;
    // When invalid the list is rebuilt by visit; when valid visit reads it by index, which needs
    // the tree unchanged since the last walk.
    if (!r_.walkRecordsValid) r_.walkRecords.clear();
    std::vector<Node*> scratch;
    for (Node* root : paintOrder(ui_.roots, scratch)) visit(*root, WalkContext{});

    // Pass 3.
    routeKeyboard();
    routeNavigation();
    if (std::exchange(r_.clipboardPending, false) && window_ != nullptr) window_->setClipboardText(r_.clipboard);
    placeCaret();
    setCursor();

    // Pass 4.
    settleDirtyRegions();

    // Pass 5: ids disappear only with a build, so the sweep is skipped in frames without one.
    if (r_.recordsMayBeStale) {
        // A record not visited in this frame belongs to an id no longer in the tree.
        std::erase_if(r_.nodes, [&](const auto& e) { return e.second.seenFrame != r_.frameNumber; });
        r_.recordsMayBeStale = false;
    }
    // The cached records now match the tree; the next synchronise without a build reuses them by
    // index.
    r_.walkRecordsValid = true;
}

// --- bindings

ScrollState* FrameSync::scrollOf(std::string_view id) { return const_cast<ScrollState*>(ui_.scrollState(id)); }
ValueState* FrameSync::valueOf(std::string_view id) { return const_cast<ValueState*>(ui_.valueState(id)); }

// Scroll content moves up by the offset. A thumb moves down by offset/maxOffset of its track:
// offset 50, maxOffset 200, trackLength 80 gives +20. A value-bound node moves right by fraction
// times track.
Point FrameSync::bindingOffset(const Node& node) const {
    Point off;
    if (!node.scrollContentFor.empty()) {
        if (const ScrollState* s = ui_.scrollState(node.scrollContentFor)) off.y -= s->offset;
    }
    if (!node.scrollThumbFor.empty()) {
        const ScrollState* s = ui_.scrollState(node.scrollThumbFor);
        if (s && s->maxOffset > 0) off.y += std::clamp(s->offset / s->maxOffset, 0.0f, 1.0f) * node.trackLength;
    }
    if (!node.xFromValue.empty()) {
        if (const ValueState* v = ui_.valueState(node.xFromValue)) off.x += v->fraction() * v->trackLength;
    }
    return off;
}

// A hover source reads the hover blend of that node's rect or polygon record. With no such record
// the factor is opacityMin. Example: min 0.2, max 1, blend 0.5 gives 0.6. A value binding
// multiplies in the same way.
float FrameSync::bindingOpacity(const Node& node) const {
    float factor = 1;
    if (!node.hoverOpacitySource.empty()) {
        float blend = -1;
        if (auto it = r_.nodes.find(node.hoverOpacitySource.view()); it != r_.nodes.end()) {
            if (it->second.rect) blend = it->second.rect->blend.hover.value;
            if (it->second.polygon) blend = it->second.polygon->blend.hover.value;
        }
        factor *= blend < 0 ? node.opacityMin
                            : std::clamp(node.opacityMin + (node.opacityMax - node.opacityMin) * blend, 0.0f, 1.0f);
    }
    if (!node.opacityFromValue.empty()) {
        if (const ValueState* v = ui_.valueState(node.opacityFromValue)) {
            factor *= std::clamp(node.opacityMin + (node.opacityMax - node.opacityMin) * v->fraction(), 0.0f, 1.0f);
        }
    }
    return factor;
}

// The press blend of the source's rect or polygon scales between 1 and pressScale. Example:
// pressScale 0.9 at half press gives 0.95. Values within 0.0001 of 1 snap to exactly 1 so visit
// skips the scale.
float FrameSync::pressFactor(const Node& node) const {
    if (node.pressSource.empty()) return 1;
    auto it = r_.nodes.find(node.pressSource.view());
    if (it == r_.nodes.end()) return 1;
    float press = 0;
    if (it->second.rect) {
        press = it->second.rect->blend.press.value;
    } else if (it->second.polygon) {
        press = it->second.polygon->blend.press.value;
    } else {
        return 1;
    }
    const float factor = 1 - (1 - node.pressScale) * press;
    return std::fabs(factor - 1) <= 0.0001f ? 1 : factor;
}

// Empty rectangles are dropped; any other marks the frame changed.
void FrameSync::addDirty(const Rect& rect) {
    if (isEmpty(rect)) return;
    r_.dirtyRects.push_back(rect);
    r_.changed = true;
}

// The offset is clamped to [0, maxOffset], and moves of 0.001 or less are ignored. Without
// onScrollChange, a rebuild happens only when the offset crosses a multiple of scrollRebuildStep.
// Example with step 100: 90 to 110 rebuilds, 110 to 150 does not.
void FrameSync::setScrollOffset(std::string_view id, ScrollState& state, float offset) {
    offset = std::clamp(offset, 0.0f, state.maxOffset);
    if (std::fabs(offset - state.offset) <= 0.001f) return;
    const float before = state.offset;
    state.offset = offset;
    addDirty(state.viewport);
    Node* owner = ui_.find(id);
    // A missing or disabled owner still scrolls; it just gets no callback and no rebuild.
    if (owner == nullptr || owner->disabled) return;
    if (owner->onScrollChange) {
        owner->onScrollChange(offset);
        requestRebuild();
    } else if (const float step = owner->scrollRebuildStep;
               step > 0 && std::floor(before / step) != std::floor(offset / step)) {
        requestRebuild();
    }
}

// Maps the pointer's x across the frame to the range. Example: frame x 100, w 200, pointer 150
// gives t 0.25; min 0, max 40 gives 10. The value changes even when no handler exists.
void FrameSync::setValueFromPointer(const Node& node, const Rect& framePixels) {
    const std::string_view id = node.valueSetter.view();
    ValueState* v = valueOf(id);
    if (v == nullptr || !(framePixels.w > 0)) return;
    const float t = std::clamp(static_cast<float>((in_.pointer.x - framePixels.x) / framePixels.w), 0.0f, 1.0f);
    const float value = v->min + (v->max - v->min) * t;
    if (std::fabs(value - v->value) <= 0.000001f) return;
    v->value = value;
    r_.changed = true;
    if (Node* owner = ui_.find(id); owner && !owner->disabled && owner->onValueChange) {
        owner->onValueChange(value);
        requestRebuild();
    }
}

// --- pass 1

void FrameSync::routeScroll(const HitTargets& hits) {
    const ScrollEvent& wheel = in_.scroll;
    // Nothing happens without wheel movement or a scroll target. A positive wheel.y lowers the
    // offset by wheelStep per unit.
    if ((wheel.x == 0 && wheel.y == 0) || hits.scroll == nullptr) return;
    Node& target = *hits.scroll;
    if (!target.scrollId.empty()) {
        if (ScrollState* s = scrollOf(target.scrollId)) {
            setScrollOffset(target.scrollId, *s, s->offset - static_cast<float>(wheel.y) * s->wheelStep);
        }
    } else if (target.onScroll) {
        target.onScroll(wheel);
        requestRebuild();
    }
}

// The node with the captured id, when it still exists, is still pressed and is not disabled
// (itself or through an ancestor).
Node* FrameSync::capturedNode() {
    // Capture ends when the record is gone or no longer pressed, and also when no enabled node
    // with that id is found.
    if (r_.capturedId.empty()) return nullptr;
    const auto rec = r_.nodes.find(r_.capturedId);
    if (rec == r_.nodes.end() || !rec->second.interaction.pressed) {
        r_.capturedId.clear();
        return nullptr;
    }
    struct Search {
        std::string_view id;
        Node* found = nullptr;
        void visit(Node& n, bool disabled) {
            disabled = disabled || n.disabled;
            if (n.id == id) found = disabled ? nullptr : &n;  // the later node wins, as in find()
            for (Node* c : n.children) visit(*c, disabled);
        }
    } search{r_.capturedId};
    for (Node* root : ui_.roots) search.visit(*root, false);
    if (search.found == nullptr) r_.capturedId.clear();
    return search.found;
}

// --- pass 2

void FrameSync::visit(Node& node, const WalkContext& ctx) {
    // With a valid cache the record comes by walk position; otherwise it is found or created by id
    // and appended to the cache.
    NodeRecord* found;
    if (r_.walkRecordsValid) {
        found = r_.walkRecords[walkIndex_++];
    } else {
        found = &r_.nodes.try_emplace(node.id).first->second;
        r_.walkRecords.push_back(found);
    }
    NodeRecord& rec = *found;
    rec.seenFrame = r_.frameNumber;

    // A node's first visit never counts as a frame change, since there is nothing to compare
    // against.
    const bool frameChanged = rec.hasFrame && (rec.lastFrame.x != node.frame.x || rec.lastFrame.y != node.frame.y ||
                                               rec.lastFrame.w != node.frame.w || rec.lastFrame.h != node.frame.h);
    rec.lastFrame = node.frame;
    rec.hasFrame = true;

    const bool disabled = ctx.disabled || node.disabled;
    const Point binding = bindingOffset(node);
    const Affine hit = hitTransform(node, ctx.hit, binding);
    // The focused node's hit transform is kept for the caret, which must follow scrolling and
    // transforms.
    if (node.id == ui_.focusedId) {
        focusedNode_ = &node;
        focusedDisabled_ = disabled;
        focusedHit_ = hit;
    }

    // Later nodes in paint order overwrite, so the topmost enabled handler wins.
    if (node.onEscape && !disabled) escapeNode_ = &node;
    if (node.onFind && !disabled) findNode_ = &node;
    if ((node.onNavigate || node.onEscape) && !disabled) commandNodes_.push_back(&node);
    // Only enabled nodes that can be clicked, pressed or typed into become navigation targets,
    // with their on-screen box clipped by their clipping ancestors.
    if (node.interactive && !disabled && (node.onClick || node.onPointerDown || node.acceptsIme)) {
        Rect box = hit.bounds(node.frame);
        if (ctx.hitClipped) box = intersect(box, ctx.hitClip);
        if (!isEmpty(box)) navCandidates_.push_back({&node, box});
    }
    // Also runs for a node that was interactive before, so its interaction state is reset rather
    // than left stale.
    if (node.interactive || rec.hasInteraction) interact(node, rec, ctx, hit);
    // onFrame runs each frame, and each run forces a rebuild and keeps animation going.
    if (node.onFrame) {
        node.onFrame(dt_);
        requestRebuild();
        r_.animating = true;
    }
    runTimers(node, rec);

    // The transform every part of this node is placed with before its own transform: ancestors,
    // binding translations, the press scale about the node's centre.
    Affine prefix = ctx.paint;
    // The binding translation applies first and the press scale about the frame's centre after it.
    if (binding.x != 0 || binding.y != 0) prefix = prefix * Affine::translation(binding.x, binding.y);
    if (const float press = pressFactor(node); press != 1) {
        prefix = prefix * Affine::scaleAbout(press, node.frame.x + node.frame.w / 2, node.frame.y + node.frame.h / 2);
    }

    NodeOutcome out;
    switch (node.kind) {
        case NodeKind::Rect: out = syncRect(node, rec, ctx, prefix); break;
        case NodeKind::Polygon: out = syncPolygon(node, rec, ctx, prefix); break;
        case NodeKind::Text: out = syncText(node, rec, ctx, prefix); break;
        case NodeKind::Image:
        case NodeKind::Svg: out = syncImage(node, rec, ctx, prefix); break;
        default: out = syncContainer(node, rec, ctx, prefix); break;
    }

    // Runs while either key is set, so removing a key also dirties. A changed key dirties the
    // union of the previous content bounds and what is drawn now.
    if (!node.contentKey.empty() || !rec.contentKey.empty()) {
        Rect bounds = out.paint.bounds(out.drawnFrame);
        if (ctx.paintClipped) bounds = intersect(bounds, ctx.paintClip);
        const Rect drawn = unite(bounds, rec.paintedBounds);
        if (node.contentKey.view() != rec.contentKey) {
            addDirty(unite(rec.contentBounds, drawn));
            rec.contentKey.assign(node.contentKey.view());
        }
        rec.contentBounds = drawn;
    }

    if (node.children.empty()) return;
    WalkContext inner;
    inner.hit = hit;
    inner.paint = out.paint;
    inner.hitClipped = ctx.hitClipped;
    inner.hitClip = ctx.hitClip;
    inner.paintClipped = ctx.paintClipped;
    inner.paintClip = ctx.paintClip;
    inner.opacity = ctx.opacity * out.opacity;
    inner.disabled = disabled;
    inner.ancestorFrameChanged = ctx.ancestorFrameChanged || frameChanged;
    // Hit clipping uses the target frame and paint clipping the drawn frame; both intersect with
    // any clip inherited from ancestors.
    if (node.clipChildren) {
        const Rect hitClip = hit.bounds(node.frame);
        inner.hitClip = ctx.hitClipped ? intersect(ctx.hitClip, hitClip) : hitClip;
        inner.hitClipped = true;
        const Rect paintClip = out.paint.bounds(out.drawnFrame);
        inner.paintClip = ctx.paintClipped ? intersect(ctx.paintClip, paintClip) : paintClip;
        inner.paintClipped = true;
    }
    std::vector<Node*> scratch;
    for (Node* child : paintOrder(node.children, scratch)) visit(*child, inner);
}

void FrameSync::interact(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& hit) {
    // A disabled node, or one under a disabled ancestor, loses hover and press state at once.
    if (ctx.disabled || node.disabled) {
        rec.interaction = InteractionState{};
        return;
    }
    const Point p = pointerLogical();
    const bool isTarget = &node == pointerTarget_;
    // Inside only for the pointer target, within its shape and within its clipping ancestors.
    const bool inside = isTarget && hitsShape(node, hit, p) && (!ctx.hitClipped || contains(ctx.hitClip, p.x, p.y));
    const InteractionState last = rec.interaction;
    const InteractionState& s = rec.interaction = stepInteraction(last, in_.pointer, isTarget, inside);
    rec.hasInteraction = true;
    // The press that starts here captures the pointer for this id until release.
    if (s.pressStarted) r_.capturedId = node.id;

    const Rect frame = scaled(hit.bounds(node.frame), s_);  // what handlers see, framebuffer pixels
    const bool hoverChanged = s.hovered != last.hovered;
    if (hoverChanged && node.onHoverChange) {
        node.onHoverChange(s.hovered);
        requestRebuild();
    }
    // A cursor value of 1 on a hovered node asks for the hand cursor, which setCursor applies
    // after the walk.
    if (node.cursor == 1 && s.hovered) r_.handCursorRequested = true;
    // Hover changes reach every interactive node; all other pointer handlers reach only the
    // target.
    if (!isTarget) return;

    if ((pointerMoved() || hoverChanged) && node.onPointerMove) {
        if (node.onPointerMove(in_.pointer, frame)) requestRebuild();
    }
    if (in_.pointer.rightPressed && node.onRightClick) {
        node.onRightClick(in_.pointer, frame);
        requestRebuild();
    }
    // On press, a scrollbar remembers its start offset, a value setter jumps to the pointer, and
    // otherwise onPointerDown runs; only one of the three applies.
    if (s.pressStarted) {
        if (!node.scrollBarFor.empty()) {
            if (ScrollState* bar = scrollOf(node.scrollBarFor)) bar->dragStartOffset = bar->offset;
        } else if (!node.valueSetter.empty()) {
            if (ValueState* v = valueOf(node.valueSetter)) v->dragging = true;
            setValueFromPointer(node, frame);
        } else if (node.onPointerDown) {
            node.onPointerDown(in_.pointer, frame);
            requestRebuild();
        }
    }
    if (s.clicked && node.onClick) {
        node.onClick();
        requestRebuild();
    }
    if (s.released) {
        if (node.onPointerUp) {
            node.onPointerUp(in_.pointer, frame);
            requestRebuild();
        }
        if (!node.valueSetter.empty()) {
            if (ValueState* v = valueOf(node.valueSetter)) v->dragging = false;
        }
    }
    // Drag handling runs when the pointer moved or dragging just began.
    if (s.dragging && (pointerMoved() || !last.dragging)) {
        if (!node.scrollBarFor.empty()) {
            ScrollState* bar = scrollOf(node.scrollBarFor);
            const float travel = node.trackLength;
            if (bar && travel > 0 && bar->maxOffset > 0) {
                // Drag distance maps from track travel to scroll range. Example: maxOffset 400,
                // trackLength 100, a 25-unit drag adds 100 to the start offset.
                const float dy = static_cast<float>(s.dragDy) / s_;
                setScrollOffset(node.scrollBarFor, *bar, bar->dragStartOffset + dy * (bar->maxOffset / travel));
            }
        } else if (!node.valueSetter.empty()) {
            setValueFromPointer(node, frame);
        } else if (node.onDrag) {
            node.onDrag(DragEvent{in_.pointer.x, in_.pointer.y, s.dragDx, s.dragDy, frame});
            requestRebuild();
        }
    }
}

void FrameSync::runTimers(Node& node, NodeRecord& rec) {
    // With no handler or a timeout that is not positive, the timer is reset, so re-adding a
    // handler starts counting from zero.
    if (!node.onTimeout || !(node.timeoutSeconds > 0)) {
        if (rec.hasTimer) rec.timer = Timer{};
        rec.hasTimer = false;
        return;
    }
    rec.hasTimer = true;
    switch (rec.timer.tick(node.timeoutSeconds, dt_)) {
        case TimerTick::Fired:
            node.onTimeout();
            requestRebuild();
            break;
        case TimerTick::Waiting: r_.animating = true; break;
        case TimerTick::Idle: break;
    }
}

Rect FrameSync::drawnFrame(const Node& node, RectTransition& t, const WalkContext& ctx) {
    Rect target = node.frame;
    // A value-bound width is fraction times the value's track, falling back to the node's own
    // width when the track is not positive.
    if (!node.widthFromValue.empty()) {
        if (const ValueState* v = ui_.valueState(node.widthFromValue)) {
            target.w = v->fraction() * (v->trackLength > 0 ? v->trackLength : node.frame.w);
        }
    }
    // Frame animation is suppressed when an ancestor's frame changed, so children move with the
    // parent rather than trailing it.
    const Motion motion = node.animateFrame && !ctx.ancestorFrameChanged ? motionFor(node.transition, kTransitionFrame)
                                                                          : Motion::Jump;
    return follow(t, target, node.transition, motion, dt_, r_.animating);
}

void FrameSync::painted(NodeRecord& rec, DrawKind kind, const PixelRect& bounds, bool changed,
                        const WalkContext& ctx, float opacity) {
    // Nearly transparent nodes, or nodes under an empty clip, count as painting nothing, so their
    // old area is still dirtied once.
    const bool visible = ctx.opacity * opacity > 0.001f && !(ctx.paintClipped && isEmpty(ctx.paintClip));
    Rect logical = visible ? toLogical(bounds, s_) : Rect{};
    if (ctx.paintClipped) logical = intersect(logical, ctx.paintClip);
    if (isEmpty(logical)) logical = Rect{};
    const bool moved = logical.x != rec.paintedBounds.x || logical.y != rec.paintedBounds.y ||
                       logical.w != rec.paintedBounds.w || logical.h != rec.paintedBounds.h;
    // The old and new bounds are both dirtied so a move or a shrink clears what was left behind.
    if (changed || moved) addDirty(unite(rec.paintedBounds, logical));
    rec.paintedBounds = logical;
    // Only nodes with visible bounds join the draw list that paint walks.
    if (isEmpty(logical)) return;
    DrawItem item;
    item.kind = kind;
    item.record = &rec;
    item.bounds = bounds;
    item.clipped = ctx.paintClipped;
    if (ctx.paintClipped) item.clip = toPixels(ctx.paintClip, s_);
    r_.drawList.push_back(item);
}

NodeOutcome FrameSync::syncRect(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix) {
    if (!rec.rect) rec.rect = std::make_unique<RectRecord>();
    RectRecord& r = *rec.rect;
    const TransitionParams& spec = node.transition;
    bool& anim = r_.animating;
    const InteractionState& is = rec.interaction;
    // The hover and press blend advances first; its output feeds the fill target.
    if (r.blend.step(node, is.hovered, is.held, dt_)) anim = true;

    const Rect frame = drawnFrame(node, r.frame, ctx);
    const Color fill = follow(r.fill, r.blend.fill(node), spec, motionFor(spec, kTransitionFill), dt_, anim);
    const float radius = follow(r.radius, node.radius, spec, motionFor(spec, kTransitionRadius), dt_, anim);
    const float blur = follow(r.blur, node.backdropBlur, spec, motionFor(spec, kTransitionBackdropBlur), dt_, anim);
    const float opacity = follow(r.opacity, node.opacity * bindingOpacity(node), spec,
                                 motionFor(spec, kTransitionOpacity), dt_, anim);
    const float borderWidth = follow(r.borderWidth, node.border.width, spec, motionFor(spec, kTransitionBorder), dt_, anim);
    const Color borderColor = follow(r.borderColor, node.border.color, spec, motionFor(spec, kTransitionBorder), dt_, anim);
    const ShadowValue shadow = follow(r.shadow, shadowValue(node.shadow), spec, motionFor(spec, kTransitionShadow), dt_, anim);
    const NodeTransform transform = follow(r.transform, node.transform, spec, motionFor(spec, kTransitionTransform), dt_, anim);

    const Placement at = place(frame, prefix, transform, s_);
    core::render::RectProperties p;
    p.rect = at.rect;
    p.transform = at.transform;
    p.fillColor = toRender(fill);
    p.gradient = {node.gradient.useGradient, toRender(node.gradient.start), toRender(node.gradient.end),
                  node.gradient.direction};
    p.border = {std::max(borderWidth, 0.0f) * s_, toRender(borderColor)};
    // The shadow stays enabled while its alpha fades out after being turned off.
    p.shadow.enabled = node.shadow.enabled || shadow[7] > 0.001f;
    p.shadow.offsetX = shadow[0] * s_;
    p.shadow.offsetY = shadow[1] * s_;
    p.shadow.blur = shadow[2] * s_;
    p.shadow.spread = shadow[3] * s_;
    p.shadow.color = {shadow[4], shadow[5], shadow[6], shadow[7]};
    p.shadow.inset = node.shadow.inset;
    p.blurAmount = std::max(blur, 0.0f) * s_;
    p.radius = radius * s_;
    p.opacity = std::clamp(ctx.opacity * opacity, 0.0f, 1.0f);

    // Properties are pushed to the primitive only when they differ, so a steady frame does no work
    // on it.
    const bool changed = !(p == r.primitive.properties());
    if (changed) r.primitive.setProperties(p);
    const PixelRect bounds = core::render::paintedBounds(p);
    painted(rec, DrawKind::Rect, bounds, changed, ctx, opacity);
    // Backdrop-blurred areas are collected for the dirty-region pass, which may grow a change to
    // cover them.
    if (p.blurAmount > 0 && !isEmpty(rec.paintedBounds)) r_.backdrops.push_back(rec.paintedBounds);

    return outcome(prefix, transform, frame, opacity);
}

NodeOutcome FrameSync::syncPolygon(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix) {
    if (!rec.polygon) rec.polygon = std::make_unique<PolygonRecord>();
    PolygonRecord& r = *rec.polygon;
    const TransitionParams& spec = node.transition;
    bool& anim = r_.animating;
    const InteractionState& is = rec.interaction;
    if (r.blend.step(node, is.hovered, is.held, dt_)) anim = true;

    const Rect frame = drawnFrame(node, r.frame, ctx);
    const Color fill = follow(r.fill, r.blend.fill(node), spec, motionFor(spec, kTransitionFill), dt_, anim);
    const float opacity = follow(r.opacity, node.opacity * bindingOpacity(node), spec,
                                 motionFor(spec, kTransitionOpacity), dt_, anim);
    const NodeTransform transform = follow(r.transform, node.transform, spec, motionFor(spec, kTransitionTransform), dt_, anim);

    const Placement at = place(frame, prefix, transform, s_);
    core::render::PolygonProperties p;
    p.rect = at.rect;
    p.transform = at.transform;
    p.points.reserve(node.points.size());
    for (const Point& q : node.points) p.points.push_back({q.x * s_, q.y * s_});
    p.color = toRender(fill);
    p.cornerRadius = std::max(node.radius, 0.0f) * s_;
    p.opacity = std::clamp(ctx.opacity * opacity, 0.0f, 1.0f);

    const bool changed = !(p == r.primitive.properties());
    if (changed) r.primitive.setProperties(p);
    painted(rec, DrawKind::Polygon, core::render::paintedBounds(p), changed, ctx, opacity);

    return outcome(prefix, transform, frame, opacity);
}

NodeOutcome FrameSync::syncText(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix) {
    if (!rec.text) rec.text = std::make_unique<TextRecord>();
    TextRecord& t = *rec.text;
    const TransitionParams& spec = node.transition;
    bool& anim = r_.animating;

    // Geometry and colour are tracked separately so a colour fade never lays the text out again.
    const Rect frame = drawnFrame(node, t.frame, ctx);
    const Color color = follow(t.color, node.textColor, spec, motionFor(spec, kTransitionTextColor), dt_, anim);
    const float opacity = follow(t.opacity, node.opacity * bindingOpacity(node), spec,
                                 motionFor(spec, kTransitionOpacity), dt_, anim);
    const NodeTransform transform = follow(t.transform, node.transform, spec, motionFor(spec, kTransitionTransform), dt_, anim);

    const Placement at = place(frame, prefix, transform, s_);
    TextGeometry g;
    g.text.assign(node.text);
    g.family.assign(node.fontFamily);
    g.size = node.fontSize * s_;
    g.wrap = textWrap(node, frame.w);
    g.wrap.width *= s_;
    g.lineHeight = node.lineHeight > 0 ? node.lineHeight * s_ : 0;
    g.align = std::clamp(node.textAlign, 0, 2);
    g.verticalAlign = std::clamp(node.textVAlign, 0, 2);
    // Align 0, 1 or 2 anchors at the left edge, centre or right edge. Example: rect x 10, w 100,
    // align 1 gives anchorX 60; vertical works the same way.
    g.anchorX = at.rect.x + at.rect.w * 0.5f * static_cast<float>(g.align);
    g.anchorY = at.rect.y + at.rect.h * 0.5f * static_cast<float>(g.verticalAlign);
    // A full matrix becomes a perspective transform; a non-identity 2D transform becomes a text
    // transform.
    if (at.transform.matrix.hasMatrix) {
        g.perspective = core::render::toPerspectiveMatrix(at.transform.matrix);
    } else if (!at.transform.transform.isIdentity()) {
        g.transform = core::render::toTextTransform(at.transform.transform, at.rect);
    }

    const bool geometryChanged = !t.measured || !(g == t.geometry);
    if (geometryChanged) {
        core::render::TextPrimitive& p = t.primitive;
        p.setText(g.text);
        p.setFontFamily(g.family);
        p.setFontSize(g.size);
        p.setWrapMode(g.wrap.mode);
        p.setWrapWidth(g.wrap.width);
        p.setLineHeight(g.lineHeight);
        p.setPosition(g.anchorX, g.anchorY);
        p.setHorizontalAlign(static_cast<core::render::HorizontalAlign>(g.align));
        p.setVerticalAlign(static_cast<core::render::VerticalAlign>(g.verticalAlign));
        p.setTransform(g.transform);
        p.setPerspective(g.perspective);
        // The glyphs' own box, which may reach outside the node's frame.
        const std::vector<float>& v = p.vertices();
        PixelRect box;
        if (!v.empty()) {
            float x0 = v[0], x1 = v[0], y0 = v[1], y1 = v[1];
            for (std::size_t i = 0; i + 1 < v.size(); i += core::render::kTextVertexFloats) {
                x0 = std::min(x0, v[i]);
                x1 = std::max(x1, v[i]);
                y0 = std::min(y0, v[i + 1]);
                y1 = std::max(y1, v[i + 1]);
            }
            box = {x0, y0, x1 - x0, y1 - y0};
        }
        t.glyphBounds = box;
        t.geometry = std::move(g);
        t.measured = true;
    }
    const float alpha = std::clamp(ctx.opacity * opacity, 0.0f, 1.0f);
    const core::render::Color drawn{color.r, color.g, color.b, color.a * alpha};
    const bool colorChanged = !(drawn == t.drawnColor);
    t.drawnColor = drawn;
    t.primitive.setColor(drawn);
    // A transparent colour passes opacity 0, so the text counts as painting nothing.
    painted(rec, DrawKind::Text, t.glyphBounds, geometryChanged || colorChanged, ctx, opacity * (color.a > 0.001f ? 1 : 0));

    return outcome(prefix, transform, frame, opacity);
}

NodeOutcome FrameSync::syncImage(Node& node, NodeRecord& rec, const WalkContext& ctx, const Affine& prefix) {
    if (!rec.image) {
        // Image job support is installed the first time any image record is created.
        installImageJobs();
        rec.image = std::make_unique<ImageRecord>();
    }
    ImageRecord& im = *rec.image;
    const TransitionParams& spec = node.transition;
    bool& anim = r_.animating;

    const Rect frame = drawnFrame(node, im.frame, ctx);
    const float opacity = follow(im.opacity, node.opacity * bindingOpacity(node), spec,
                                 motionFor(spec, kTransitionOpacity), dt_, anim);
    const NodeTransform transform = follow(im.transform, node.transform, spec, motionFor(spec, kTransitionTransform), dt_, anim);

    const Placement at = place(frame, prefix, transform, s_);
    ImageParams p;
    p.kind = node.kind;
    p.rect = at.rect;
    p.transform = at.transform;
    p.radius = std::max(node.radius, 0.0f) * s_;
    p.opacity = std::clamp(ctx.opacity * opacity, 0.0f, 1.0f);
    p.fit = node.imageFit;
    p.flip = node.imageFlip;
    p.useTint = node.useTint;
    p.tint = toRender(node.tint);
    const std::string_view source = node.kind == NodeKind::Svg ? node.svgSource.view() : node.imageSource.view();
    bool changed = !(p == im.params) || source != im.source;
    core::render::image::ImagePrimitive& primitive = im.primitive;
    if (changed) {
        im.params = p;
        im.source.assign(source);
        // An Svg node's markup is inline under one fixed name; anything else names a file or URL.
        if (p.kind == NodeKind::Svg && source.starts_with('<')) {
            primitive.setSvg("svg", source);
        } else {
            primitive.setSource(source);
        }
        primitive.setRowOrder(p.flip ? core::render::image::RowOrder::Flipped : core::render::image::RowOrder::TopDown);
        primitive.setFit(static_cast<core::render::image::ImageFit>(std::clamp(p.fit, 0, 2)));
        primitive.setBox(p.rect);
        primitive.setTransform(p.transform);
        primitive.setCornerRadius(p.radius);
        primitive.setOpacity(p.opacity);
        primitive.setTint(p.useTint ? p.tint : core::render::Color{1, 1, 1, 1});
    }
    // A picture that arrived or a GIF frame that advanced repaints this node's bounds only.
    if (primitive.update(r_.clock)) changed = true;
    if (primitive.playing()) r_.animating = true;
    // A node with no source paints nothing; otherwise the bounds follow its transform.
    const PixelRect bounds = source.empty() ? PixelRect{} : core::render::transformedBounds(p.transform, p.rect, p.rect);
    painted(rec, DrawKind::Image, bounds, changed, ctx, opacity);

    return outcome(prefix, transform, frame, opacity);
}

NodeOutcome FrameSync::syncContainer(Node& node, NodeRecord& rec, const WalkContext&, const Affine& prefix) {
    NodeTransform transform = node.transform;
    // The transform transition is created lazily and, once created, kept, so a return to identity
    // can animate back.
    if (rec.container || !isIdentity(node.transform) || node.transition.enabled) {
        if (!rec.container) rec.container = std::make_unique<TransformTransition>();
        transform = follow(*rec.container, node.transform, node.transition,
                           motionFor(node.transition, kTransitionTransform), dt_, r_.animating);
    }
    return outcome(prefix, transform, node.frame, node.opacity * bindingOpacity(node));
}

// --- pass 3

void FrameSync::routeKeyboard() {
    // Escape starts as unused. It becomes used when the focused node's onKey took the keys, or
    // when the topmost onEscape runs.
    const bool escape = in_.keyboard.keys.escape;
    if (escape) r_.escape = EscapeOutcome::Unused;
    keysUsed_ = routeToFocused();
    if (keysUsed_ && escape) r_.escape = EscapeOutcome::Used;
    if (r_.escape == EscapeOutcome::Unused && escapeNode_ != nullptr) {
        escapeNode_->onEscape();
        requestRebuild();
        r_.escape = EscapeOutcome::Used;
    }
    if (in_.keyboard.keys.find && findNode_ != nullptr) {
        findNode_->onFind();
        requestRebuild();
    }
}

bool FrameSync::routeToFocused() {
    if (ui_.focusedId.empty()) return false;
    Node* focused = focusedNode_;
    bool disabled = focusedDisabled_;
    // The node found by the walk is reused unless a handler moved focus since the walk started.
    if (focusedAtWalk_ != ui_.focusedId) {
        // Focus moved during the walk (a handler called setFocus): look the new node up.
        focused = nullptr;
        struct Search {
            std::string_view id;
            Node* found = nullptr;
            bool disabled = false;
            void visit(Node& n, bool off) {
                off = off || n.disabled;
                if (n.id == id) {
                    found = &n;
                    disabled = off;
                }
                for (Node* c : n.children) visit(*c, off);
            }
        } search{ui_.focusedId};
        for (Node* root : ui_.roots) search.visit(*root, false);
        focused = search.found;
        disabled = search.disabled;
    }
    // Focus on a vanished or disabled node is cleared directly, without onFocusChange callbacks.
    if (focused == nullptr || disabled) {
        ui_.focusedId.clear();
        ui_.focusedIdView.clear();
        requestRebuild();
        return false;
    }
    focusedNode_ = focused;
    // Tab belongs to focus movement, never to the focused node.
    KeyboardEvent keys = in_.keyboard;
    keys.keys.tab = false;
    if (keys.empty() || !focused->onKey) return false;
    focused->onKey(keys);
    requestRebuild();
    return true;
}

// --- navigation

std::vector<Rect> FrameSync::reachableCandidates(std::vector<Node*>& nodes) {
    // A control counts when the pointer would reach it at its centre: nothing covers it (a dialog's
    // scrim covers the page beneath) and no clip hides it.
    const BindingOffset binding = [this](const Node& n) { return bindingOffset(n); };
    // Keeps the candidates whose box centre hit-tests to the candidate itself, with nodes and
    // boxes in matching order.
    std::vector<Rect> boxes;
    for (const NavCandidate& c : navCandidates_) {
        const Point centre{c.box.x + c.box.w / 2, c.box.y + c.box.h / 2};
        if (findHitTargets(ui_.roots, centre, binding).pointer != c.node) continue;
        nodes.push_back(c.node);
        boxes.push_back(c.box);
    }
    return boxes;
}

bool FrameSync::offerCommand(NavigationCommand command) {
    // The last node in paint order is asked first. onNavigate may take any command, and a Back it
    // declines goes to that node's onEscape.
    for (auto it = commandNodes_.rbegin(); it != commandNodes_.rend(); ++it) {
        Node& n = **it;
        if (n.onNavigate && n.onNavigate(command, ui_.navFocusId)) {
            requestRebuild();
            return true;
        }
        if (command == NavigationCommand::Back && n.onEscape) {
            n.onEscape();
            requestRebuild();
            return true;
        }
    }
    return false;
}

void FrameSync::moveFocus(NavigationCommand command) {
    std::vector<Node*> nodes;
    const std::vector<Rect> boxes = reachableCandidates(nodes);
    const auto current = std::find_if(nodes.begin(), nodes.end(), [&](const Node* n) {
        return n->id == ui_.navFocusId || (ui_.navFocusId.empty() && n->id == ui_.focusedId);
    });
    int next = -1;
    // With no current target among the reachable ones, the first focus is chosen from the boxes
    // whatever the command.
    if (current == nodes.end()) {
        next = firstFocus(boxes);
    } else if (command == NavigationCommand::Next || command == NavigationCommand::Previous) {
        // Reading order: rows top to bottom (by centre), left to right within one.
        std::vector<int> order(nodes.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
        // Centres within 4 units count as one row, ordered by x. Example: centres at y 100 and 103
        // share a row; at 100 and 110 they do not.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const float ya = boxes[a].y + boxes[a].h / 2, yb = boxes[b].y + boxes[b].h / 2;
            if (std::fabs(ya - yb) > 4) return ya < yb;
            return boxes[a].x < boxes[b].x;
        });
        const auto at = std::find(order.begin(), order.end(), static_cast<int>(current - nodes.begin()));
        const std::ptrdiff_t step = command == NavigationCommand::Next ? 1 : -1;
        const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(order.size());
        // Wraps around. Example with five candidates: Previous from position 0 gives (0 − 1 + 5) %
        // 5 = 4.
        next = order[static_cast<std::size_t>(((at - order.begin()) + step + size) % size)];
    } else {
        const FocusDirection direction = command == NavigationCommand::Left    ? FocusDirection::Left
                                         : command == NavigationCommand::Right ? FocusDirection::Right
                                         : command == NavigationCommand::Up    ? FocusDirection::Up
                                                                               : FocusDirection::Down;
        const Rect& from = boxes[static_cast<std::size_t>(current - nodes.begin())];
        next = nextFocus(boxes, from, direction);
        if (next < 0 && (direction == FocusDirection::Up || direction == FocusDirection::Down)) {
            // At the edge of a list: scroll it by the focused control's height, so the next press
            // finds the row that came into view.
            const BindingOffset binding = [this](const Node& n) { return bindingOffset(n); };
            const HitTargets hits = findHitTargets(ui_.roots, {from.x + from.w / 2, from.y + from.h / 2}, binding);
            if (hits.scroll != nullptr && !hits.scroll->scrollId.empty()) {
                if (ScrollState* s = scrollOf(hits.scroll->scrollId)) {
                    // Scrolls by the focused box's height, at least 24 units, down or up with the
                    // direction.
                    const float by = std::max(from.h, 24.0f) * (direction == FocusDirection::Down ? 1 : -1);
                    setScrollOffset(hits.scroll->scrollId, *s, s->offset + by);
                    requestRebuild();
                }
            }
        }
    }
    // The ring is shown and a rebuild requested even when no target was found.
    ui_.focusRingShown = true;
    requestRebuild();
    if (next < 0) return;
    Node& target = *nodes[static_cast<std::size_t>(next)];
    ui_.navFocusId = target.id;
    ui_.navFocusBox = boxes[static_cast<std::size_t>(next)];
    // Moving off a text field leaves it; its keys would otherwise keep the arrows.
    if (!ui_.focusedId.empty() && ui_.focusedId != target.id) {
        const Node* focused = ui_.find(ui_.focusedId);
        if (focused != nullptr && focused->acceptsIme) ui_.setFocus({});
    }
}

void FrameSync::activate(bool fromController) {
    std::vector<Node*> nodes;
    const std::vector<Rect> boxes = reachableCandidates(nodes);
    // Acts only on the navigation focus, and only while it is reachable.
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const Node* n) { return n->id == ui_.navFocusId; });
    if (it == nodes.end()) return;
    Node& node = **it;
    const Rect box = boxes[static_cast<std::size_t>(it - nodes.begin())];
    // A text field takes real focus; a controller also opens the on-screen keyboard.
    if (node.acceptsIme) {
        ui_.setFocus(node.id);
        if (fromController && window_ != nullptr) window_->showOnScreenKeyboard();
    } else if (node.onClick) {
        node.onClick();
    } else {
        // A control that acts on press and release: as a click at its centre.
        PointerEvent p;
        p.x = (box.x + box.w / 2) * s_;
        p.y = (box.y + box.h / 2) * s_;
        const Rect frame = scaled(box, s_);
        if (node.onPointerDown) node.onPointerDown(p, frame);
        if (node.onPointerUp) node.onPointerUp(p, frame);
    }
    requestRebuild();
}

void FrameSync::routeNavigation() {
    // The box of the focus as this frame placed it (scrolling moves it): the ring follows.
    if (!ui_.navFocusId.empty()) {
        const auto it = std::find_if(navCandidates_.begin(), navCandidates_.end(),
                                     [&](const NavCandidate& c) { return c.node->id == ui_.navFocusId; });
        // Only a position change moves the ring's box; a size change alone keeps the stored box.
        if (it != navCandidates_.end() && (it->box.x != ui_.navFocusBox.x || it->box.y != ui_.navFocusBox.y)) {
            ui_.navFocusBox = it->box;
            if (ui_.focusRingShown) requestRebuild();
        }
    }
    std::vector<std::pair<NavigationCommand, bool>> commands;  // command, from the controller
    for (NavigationCommand c : in_.navigation.commands) commands.emplace_back(c, true);
    const KeyFlags& k = in_.keyboard.keys;
    // Tab always navigates. Arrows and Enter do so only when the focused node's onKey did not take
    // the keys, and Enter only while the ring shows.
    if (k.tab) commands.emplace_back(in_.keyboard.shift ? NavigationCommand::Previous : NavigationCommand::Next, false);
    if (!keysUsed_) {
        if (k.left) commands.emplace_back(NavigationCommand::Left, false);
        if (k.right) commands.emplace_back(NavigationCommand::Right, false);
        if (k.up) commands.emplace_back(NavigationCommand::Up, false);
        if (k.down) commands.emplace_back(NavigationCommand::Down, false);
        if (k.enter && ui_.focusRingShown && !ui_.navFocusId.empty()) commands.emplace_back(NavigationCommand::Activate, false);
    }
    if (in_.navigation.scrollY != 0) {
        const BindingOffset binding = [this](const Node& n) { return bindingOffset(n); };
        const Rect& b = ui_.navFocusBox;
        // The controller's scroll reaches the list under the navigation focus, or the screen's
        // centre when there is none.
        const Point at = ui_.navFocusId.empty() ? Point{ui_.lastWidth / 2, ui_.lastHeight / 2} : Point{b.x + b.w / 2, b.y + b.h / 2};
        ScrollEvent wheel;
        wheel.y = in_.navigation.scrollY;
        const HitTargets hits = findHitTargets(ui_.roots, at, binding);
        if (hits.scroll != nullptr && !hits.scroll->scrollId.empty()) {
            if (ScrollState* s = scrollOf(hits.scroll->scrollId)) {
                setScrollOffset(hits.scroll->scrollId, *s, s->offset - static_cast<float>(wheel.y) * s->wheelStep);
            }
        }
    }
    for (const auto& [command, fromController] : commands) {
        // A text field keeps a controller's Back to itself: it is left, nothing closes.
        if (command == NavigationCommand::Back && !ui_.focusedId.empty()) {
            const Node* focused = ui_.find(ui_.focusedId);
            if (focused != nullptr && focused->acceptsIme) {
                ui_.setFocus({});
                continue;
            }
        }
        if (offerCommand(command)) continue;
        // A Back nothing took is an unused Escape: a secondary window closes on it.
        if (command == NavigationCommand::Back && r_.escape == EscapeOutcome::NotPressed) r_.escape = EscapeOutcome::Unused;
        switch (command) {
            case NavigationCommand::Left:
            case NavigationCommand::Right:
            case NavigationCommand::Up:
            case NavigationCommand::Down:
            case NavigationCommand::Next:
            case NavigationCommand::Previous: moveFocus(command); break;
            case NavigationCommand::Activate: activate(fromController); break;
            default: break;
        }
    }
}

void FrameSync::placeCaret() {
    // Only a focused node that accepts input-method text places a caret, and only with a window.
    Node* n = ui_.focusedId.empty() ? nullptr : focusedNode_;
    if (n == nullptr || !n->acceptsIme || window_ == nullptr) return;
    // The caret rectangle is relative to the frame and moves with it (scrolling, transforms).
    const Point at = focusedHit_.apply(n->frame.x + n->caretRect.x, n->frame.y + n->caretRect.y);
    const Rect caret{at.x * s_, at.y * s_, n->caretRect.w * s_, n->caretRect.h * s_};
    // The window hears about the caret only when its rectangle changes.
    if (r_.caretSet && caret.x == r_.caret.x && caret.y == r_.caret.y && caret.w == r_.caret.w && caret.h == r_.caret.h) {
        return;
    }
    r_.caret = caret;
    r_.caretSet = true;
    window_->setImeCaretRect(caret);
}

void FrameSync::setCursor() {
    const CursorShape shape = r_.handCursorRequested ? CursorShape::Hand : CursorShape::Arrow;
    // The window is told only when the shape differs from the last one set.
    if (window_ == nullptr || (r_.cursorSet && r_.cursor == shape)) return;
    r_.cursor = shape;
    r_.cursorSet = true;
    window_->setCursor(shape);
}

// --- pass 4

void FrameSync::settleDirtyRegions() {
    // Nothing to settle under a full repaint or with no changes. When growth happens, the dirty
    // list becomes the single grown rectangle.
    if (r_.fullRepaint || r_.dirtyRects.empty()) return;
    Rect u = boundingUnion(r_.dirtyRects);
    if (growByBackdrops(u, r_.backdrops)) {
        r_.dirtyRects.assign(1, u);
        r_.changed = true;
    }
}

}  // namespace

void Ui::synchronise(UiWindow* window, const FrameInput& input, const UpdateParams& params, float dt) {
    UiRetained& r = retained;
    ++r.frameNumber;
    r.clock += dt;
    // Per-frame flags and collections start empty; the walk fills them again.
    r.animating = r.rebuildRequested = r.handCursorRequested = false;
    r.drawList.clear();
    r.backdrops.clear();
    FrameSync(*this, window, input, dt, params.scale).run();
}

void Ui::writeClipboard(std::string text) {
    // Sent to the window during pass 3 of the next synchronise that has a window.
    retained.clipboard = std::move(text);
    retained.clipboardPending = true;
}

bool Ui::update(UiWindow* window, const UpdateParams& params) {
    // A zero framebuffer or a scale that is not positive does nothing and reports no change.
    if (params.framebufferWidth < 1 || params.framebufferHeight < 1 || !(params.scale > 0)) return false;
    const Screen screen{static_cast<float>(params.framebufferWidth) / params.scale,
                        static_cast<float>(params.framebufferHeight) / params.scale};
    // A build happens the first time, when the logical screen size changes, or when forced.
    if (!built || screen.width != lastWidth || screen.height != lastHeight || params.force) build(screen);
    if (params.force) retained.fullRepaint = retained.changed = true;

    core::render::image::advanceImageFrame();
    // Reset once per update, not per synchronise, so the second synchronise keeps the first one's
    // outcome.
    retained.escape = EscapeOutcome::NotPressed;
    const FrameInput input = window != nullptr ? window->takeInput(params.input) : FrameInput::outside();
    synchronise(window, input, params, params.dt);
    if (retained.rebuildRequested) {
        build(screen);
        // A handler asked for a rebuild: the new tree is synchronised at once, with dt 0 and
        // settled input, so its result shows this frame.
        synchronise(window, input.settled(), params, 0);
        retained.changed = true;
    }
    // Reports whether anything changed and resets the flag for the next update.
    return std::exchange(retained.changed, false);
}

}  // namespace core::dsl
