/*
 * Lays out each root's node tree over a flat array of LayoutBox records in two passes. addTree
 * copies each node's sizing fields into boxes, keeping a node's children next to each other.
 * layout then sizes a box from the room offered to it, recursing into children through the Row,
 * Column, Flow and Stack measurers. place then positions boxes top-down and writes each rect into
 * node->frame. Overlay children are left out of measuring; they are sized to the parent's finished
 * inner box and placed after the other children.
 */
#include "core/dsl/layout.h"

#include <utility>
#include <vector>

#include "core/dsl/ui.h"

namespace core::dsl {

namespace {

// Zero for negatives and NaN.
float nonNegative(float v) { return v > 0 ? v : 0; }

bool isFixed(const SizeSpec& s) { return s.mode == SizeMode::Fixed; }
bool isFill(const SizeSpec& s) { return s.mode == SizeMode::Fill; }
// Unknown modes measure their content like Auto.
bool isAuto(const SizeSpec& s) { return !isFixed(s) && !isFill(s); }

// NaN or too small v gives min, and min also wins over a smaller max: clampSize(50, 10, 30) = 30,
// clampSize(5, 10, 30) = 10.
float clampSize(float v, float min, float max) {
    const float upper = max > min ? max : min;
    const float lower = v > min ? v : min;
    return lower < upper ? lower : upper;
}

// Position of something `free` units smaller than its room: start, centre or end.
float alignOffset(int align, float free) {
    // Align 1 centres, 2 goes to the end, anything else to the start; a negative free makes
    // centred content overflow evenly on both sides.
    if (align == 1) return free * 0.5f;
    if (align == 2) return free;
    return 0;
}

// One process-wide slot, created on first use, read by layoutTree without options.
TextMeasureFunction& measurerSlot() {
    static TextMeasureFunction measure;
    return measure;
}

struct Extent {
    float w = 0;
    float h = 0;
};

// Holds only references to the box list and the measurer, which must outlive it.
class LayoutEngine {
public:
    LayoutEngine(std::vector<LayoutBox>& boxes, const TextMeasureFunction& measure)
        : boxes_(boxes), measure_(measure) {}

    std::uint32_t addTree(Node* root) {
        const auto index = static_cast<std::uint32_t>(boxes_.size());
        // Indices, not references, are kept across appends, because growth of boxes_ can move
        // existing entries.
        boxes_.push_back(makeBox(root));
        addChildren(index);
        return index;
    }

    // A subtree must be laid out before it is placed, since place reads the w and h that layout
    // stores.
    void layout(std::uint32_t bi, float availableW, float availableH, bool forceW, bool forceH);
    void place(std::uint32_t bi, float x, float y);

private:
    static LayoutBox makeBox(Node* n);
    void addChildren(std::uint32_t index);

    Extent measureLeaf(const LayoutBox& b, float innerW, float innerH) const;
    Extent measureStack(const LayoutBox& b, float innerW, float innerH);
    Extent measureLine(const LayoutBox& b, bool horizontal, float innerW, float innerH);
    Extent measureFlow(LayoutBox& b, float innerW, float innerH);
    void sizeOverlays(const LayoutBox& b);
    void resizeStackFillChildren(const LayoutBox& b);

    void placeLine(const LayoutBox& b, bool horizontal, const core::Rect& content);
    void placeFlow(const LayoutBox& b, const core::Rect& content);
    void placeStacked(const LayoutBox& parent, std::uint32_t ci, const core::Rect& content);

    std::vector<LayoutBox>& boxes_;
    const TextMeasureFunction& measure_;
};

LayoutBox LayoutEngine::makeBox(Node* n) {
    LayoutBox b;
    switch (n->kind) {
        case NodeKind::Row: b.type = BoxType::Row; break;
        case NodeKind::Column: b.type = BoxType::Column; break;
        case NodeKind::Flow: b.type = BoxType::Flow; break;
        default: b.type = BoxType::Stack; break;
    }
    b.width = n->width;
    b.height = n->height;
    b.margin = n->margin;
    b.padding = n->padding;
    b.hasX = n->hasX;
    b.hasY = n->hasY;
    b.x = n->x;
    b.y = n->y;
    b.gap = n->gap;
    b.lineGap = n->lineGap;
    b.justify = n->justify;
    b.align = n->align;
    b.minW = nonNegative(n->minWidth);
    b.minH = nonNegative(n->minHeight);
    if (n->maxWidth > 0) b.maxW = n->maxWidth;
    if (n->maxHeight > 0) b.maxH = n->maxHeight;
    b.grow = nonNegative(n->grow);
    b.shrink = nonNegative(n->shrink);
    b.overlay = n->overlay;
    b.node = n;
    return b;
}

// Children of one node are stored next to each other, before any grandchild.
void LayoutEngine::addChildren(std::uint32_t index) {
    const std::vector<Node*>& kids = boxes_[index].node->children;
    // All siblings are appended before any recursion, so a node's children occupy [first, first +
    // childCount).
    const auto first = static_cast<std::uint32_t>(boxes_.size());
    boxes_[index].firstChild = first;
    boxes_[index].childCount = static_cast<std::uint32_t>(kids.size());
    std::uint32_t overlays = 0;
    std::uint32_t fills = 0;
    for (Node* kid : kids) {
        const LayoutBox& c = boxes_.emplace_back(makeBox(kid));
        if (c.overlay) {
            ++overlays;
        } else if (isFill(c.width) || isFill(c.height)) {
            ++fills;
        }
    }
    boxes_[index].overlayCount = overlays;
    boxes_[index].fillChildCount = fills;
    for (std::uint32_t i = 0; i < kids.size(); ++i) addChildren(first + i);
}

void LayoutEngine::layout(std::uint32_t bi, float availableW, float availableH, bool forceW, bool forceH) {
    // This reference stays valid through the recursive calls, because addTree finished appending
    // this tree before layout runs.
    LayoutBox& b = boxes_[bi];
    // Forced, Fixed and Fill sizes come back clamped; Auto passes the available size through
    // unclamped.
    const float w0 = resolve(b.width, availableW, b.minW, b.maxW, forceW);
    const float h0 = resolve(b.height, availableH, b.minH, b.maxH, forceH);
    // A size of 0 or less offers children nothing, which later code reads as "unconstrained".
    const float innerW = w0 <= 0 ? 0 : nonNegative(w0 - b.padding.left - b.padding.right);
    const float innerH = h0 <= 0 ? 0 : nonNegative(h0 - b.padding.top - b.padding.bottom);

    Extent content;
    if (b.childCount == 0) {
        content = measureLeaf(b, innerW, innerH);
    } else {
        switch (b.type) {
            case BoxType::Row: content = measureLine(b, true, innerW, innerH); break;
            case BoxType::Column: content = measureLine(b, false, innerW, innerH); break;
            case BoxType::Flow: content = measureFlow(b, innerW, innerH); break;
            case BoxType::Stack: content = measureStack(b, innerW, innerH); break;
        }
    }

    // Same precedence as resolve: a forced size, then Fixed, then Fill, then the content.
    float W = content.w + b.padding.left + b.padding.right;
    // Example: padding 10 on each side and content 50 give W 70 for Auto, or 200 for Fixed 200;
    // forcing and Fill need positive room.
    if (forceW && availableW > 0) {
        W = availableW;
    } else if (isFixed(b.width)) {
        W = b.width.value;
    } else if (isFill(b.width) && availableW > 0) {
        W = availableW;
    }
    float H = content.h + b.padding.top + b.padding.bottom;
    if (forceH && availableH > 0) {
        H = availableH;
    } else if (isFixed(b.height)) {
        H = b.height.value;
    } else if (isFill(b.height) && availableH > 0) {
        H = availableH;
    }
    // Clamped last, and before the overlay and Fill passes below, which size children from the
    // finished b.w and b.h.
    b.w = clampSize(W, b.minW, b.maxW);
    b.h = clampSize(H, b.minH, b.maxH);

    if (b.overlayCount > 0) sizeOverlays(b);
    if (b.type == BoxType::Stack && b.fillChildCount > 0) resizeStackFillChildren(b);
}

Extent LayoutEngine::measureLeaf(const LayoutBox& b, float innerW, float innerH) const {
    // A leaf that is not Text and has no Fixed size takes the room it was offered: an Auto leaf
    // offered 300 reports 300.
    Extent e{isFixed(b.width) ? b.width.value : innerW, isFixed(b.height) ? b.height.value : innerH};
    // Text is measured only on Auto axes, wrapped at innerW; without a measurer it keeps the
    // offered room too.
    if (measure_ && b.node->kind == NodeKind::Text && (isAuto(b.width) || isAuto(b.height))) {
        const TextExtent text = measure_(*b.node, innerW);
        if (isAuto(b.width)) e.w = text.width;
        if (isAuto(b.height)) e.h = text.height;
    }
    return e;
}

Extent LayoutEngine::measureStack(const LayoutBox& b, float innerW, float innerH) {
    Extent e;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        if (boxes_[ci].overlay) continue;
        // Fill children are measured with nothing available so that they do not inflate the
        // stack; they are sized to it afterwards (resizeStackFillChildren).
        layout(ci, isFill(boxes_[ci].width) ? 0 : innerW, isFill(boxes_[ci].height) ? 0 : innerH, false, false);
        const LayoutBox& c = boxes_[ci];
        // A positioned child's x widens the stack; negative offsets do not shrink it. Example: w
        // 40, margins 5 + 5 and x 20 give 70.
        const float extentW = (isFill(c.width) ? 0 : c.w) + c.margin.left + c.margin.right + (c.hasX ? nonNegative(c.x) : 0);
        const float extentH = (isFill(c.height) ? 0 : c.h) + c.margin.top + c.margin.bottom + (c.hasY ? nonNegative(c.y) : 0);
        if (extentW > e.w) e.w = extentW;
        if (extentH > e.h) e.h = extentH;
    }
    return e;
}

// A Row (horizontal) or a Column: "main" is the axis the children follow, "cross" the other one.
Extent LayoutEngine::measureLine(const LayoutBox& b, bool horizontal, float innerW, float innerH) {
    const float innerMain = horizontal ? innerW : innerH;
    const float innerCross = horizontal ? innerH : innerW;
    auto mainSpec = [horizontal](const LayoutBox& c) -> const SizeSpec& { return horizontal ? c.width : c.height; };
    auto mainSize = [horizontal](const LayoutBox& c) { return horizontal ? c.w : c.h; };
    auto crossSize = [horizontal](const LayoutBox& c) { return horizontal ? c.h : c.w; };
    auto mainMargins = [horizontal](const LayoutBox& c) {
        return horizontal ? c.margin.left + c.margin.right : c.margin.top + c.margin.bottom;
    };
    auto crossMargins = [horizontal](const LayoutBox& c) {
        return horizontal ? c.margin.top + c.margin.bottom : c.margin.left + c.margin.right;
    };
    // A Fill child without grow weighs 1 when free space is shared.
    auto flexible = [&](const LayoutBox& c) { return isFill(mainSpec(c)) || c.grow > 0; };
    // Across the line a child is offered the inner size minus its own margins, so that an Auto
    // child with margins fits inside its parent instead of overflowing it by the margins.
    auto layOut = [&](std::uint32_t ci, float main, bool forceMain) {
        const float cross = nonNegative(innerCross - crossMargins(boxes_[ci]));
        if (horizontal) {
            layout(ci, main, cross, forceMain, false);
        } else {
            layout(ci, cross, main, false, forceMain);
        }
    };

    // Gaps go only between non-overlay children, so there are flowCount - 1 of them.
    const std::uint32_t flowCount = b.childCount - b.overlayCount;

    // Pass 1: natural sizes. Flexible children get no main-axis room so that their content alone
    // counts; Fill children count only their margins.
    float used = 0;
    float crossMax = 0;
    float totalGrow = 0;
    float totalShrink = 0;
    std::uint32_t seen = 0;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        if (boxes_[ci].overlay) continue;
        const bool flex = flexible(boxes_[ci]);
        // Flexible children get no main-axis room here, so a Fill child resolves to its content or
        // min size rather than the whole line.
        layOut(ci, flex ? 0 : innerMain, false);
        const LayoutBox& c = boxes_[ci];
        used += (isFill(mainSpec(c)) ? 0 : mainSize(c)) + mainMargins(c);
        const float cross = crossSize(c) + crossMargins(c);
        if (cross > crossMax) crossMax = cross;
        if (flex) totalGrow += c.grow > 0 ? c.grow : 1;
        if (c.shrink > 0) totalShrink += c.shrink;
        if (++seen < flowCount) used += b.gap;
    }

    // Pass 2: hand out the free space by grow, or take the overflow back by shrink.
    const float remaining = innerMain > 0 ? innerMain - used : 0;
    if ((remaining > 0 && totalGrow > 0) || (remaining < 0 && totalShrink > 0)) {
        for (std::uint32_t i = 0; i < b.childCount; ++i) {
            const std::uint32_t ci = b.firstChild + i;
            const LayoutBox& c = boxes_[ci];
            if (c.overlay) continue;
            const float base = isFill(mainSpec(c)) ? 0 : mainSize(c);
            float target;
            if (remaining > 0 && flexible(c)) {
                // Example: 100 free, grows 1 and 3 → +25 and +75 on top of each child's natural
                // size.
                target = base + remaining * (c.grow > 0 ? c.grow : 1) / totalGrow;
            } else if (remaining < 0 && c.shrink > 0) {
                // Example: 60 too much, shrinks 1 and 2 → −20 and −40.
                target = base + remaining * c.shrink / totalShrink;
            } else {
                continue;
            }
            // The target is forced so the child takes it exactly, within its min and max; a target
            // of 0 is not forced, as layout forces only positive sizes.
            layOut(ci, nonNegative(target), true);
            const float cross = crossSize(boxes_[ci]) + crossMargins(boxes_[ci]);
            if (cross > crossMax) crossMax = cross;
        }
    }

    // Summed again from final sizes, because pass 1 counted Fill children as 0 and pass 2 changed
    // some sizes.
    float main = 0;
    seen = 0;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const LayoutBox& c = boxes_[b.firstChild + i];
        if (c.overlay) continue;
        main += mainSize(c) + mainMargins(c);
        if (++seen < flowCount) main += b.gap;
    }
    return horizontal ? Extent{main, crossMax} : Extent{crossMax, main};
}

Extent LayoutEngine::measureFlow(LayoutBox& b, float innerW, float innerH) {
    // Stored so placeFlow breaks lines at the same width.
    b.lineWidth = innerW;
    float lineW = 0;
    float lineH = 0;
    bool lineEmpty = true;
    float widest = 0;
    float total = 0;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        if (boxes_[ci].overlay) continue;
        layout(ci, innerW, innerH, false, false);
        const LayoutBox& c = boxes_[ci];
        const float itemW = c.w + c.margin.left + c.margin.right;
        const float itemH = c.h + c.margin.top + c.margin.bottom;
        // Breaks before an item that would overflow, never on an empty line, so an oversized item
        // gets a line of its own; innerW 0 never wraps. Example: width 100, gap 10, items 40 wide:
        // the third needs 140 and starts a new line.
        if (!lineEmpty && innerW > 0 && lineW + b.gap + itemW > innerW) {
            if (lineW > widest) widest = lineW;
            total += lineH + b.lineGap;
            lineW = 0;
            lineH = 0;
            lineEmpty = true;
        }
        lineW += (lineEmpty ? 0 : b.gap) + itemW;
        if (itemH > lineH) lineH = itemH;
        lineEmpty = false;
    }
    if (lineW > widest) widest = lineW;
    // The last line adds no trailing lineGap.
    total += lineH;
    return {widest, total};
}

void LayoutEngine::sizeOverlays(const LayoutBox& b) {
    // Overlays get the parent's final inner box on Fill axes only; other axes get 0, unforced, and
    // size by Fixed or content.
    const float innerW = nonNegative(b.w - b.padding.left - b.padding.right);
    const float innerH = nonNegative(b.h - b.padding.top - b.padding.bottom);
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        const LayoutBox& c = boxes_[ci];
        if (!c.overlay) continue;
        const bool fillW = isFill(c.width);
        const bool fillH = isFill(c.height);
        layout(ci, fillW ? nonNegative(innerW - c.margin.left - c.margin.right) : 0,
               fillH ? nonNegative(innerH - c.margin.top - c.margin.bottom) : 0, fillW, fillH);
    }
}

// Overlay children were sized by sizeOverlays and are left alone here.
void LayoutEngine::resizeStackFillChildren(const LayoutBox& b) {
    const float innerW = nonNegative(b.w - b.padding.left - b.padding.right);
    const float innerH = nonNegative(b.h - b.padding.top - b.padding.bottom);
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        const LayoutBox& c = boxes_[ci];
        if (c.overlay) continue;
        const bool fillW = isFill(c.width);
        const bool fillH = isFill(c.height);
        if (!fillW && !fillH) continue;
        // Non-Fill axes are offered the inner room unforced; only Fill axes are forced to it.
        layout(ci, nonNegative(innerW - c.margin.left - c.margin.right),
               nonNegative(innerH - c.margin.top - c.margin.bottom), fillW, fillH);
    }
}

void LayoutEngine::place(std::uint32_t bi, float x, float y) {
    LayoutBox& b = boxes_[bi];
    b.rect = {x, y, b.w, b.h};
    // Child positions build on the parent's content rect, so every frame is in root coordinates,
    // not relative to the parent.
    b.node->frame = b.rect;
    const core::Rect content{x + b.padding.left, y + b.padding.top,
                             nonNegative(b.w - b.padding.left - b.padding.right),
                             nonNegative(b.h - b.padding.top - b.padding.bottom)};
    switch (b.type) {
        case BoxType::Row: placeLine(b, true, content); break;
        case BoxType::Column: placeLine(b, false, content); break;
        case BoxType::Flow: placeFlow(b, content); break;
        case BoxType::Stack:
            for (std::uint32_t i = 0; i < b.childCount; ++i) {
                const LayoutBox& c = boxes_[b.firstChild + i];
                if (!c.overlay) placeStacked(b, b.firstChild + i, content);
            }
            break;
    }
    // Overlays are placed after the other children, positioned like stacked children over the
    // content box.
    if (b.overlayCount == 0) return;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        if (boxes_[b.firstChild + i].overlay) placeStacked(b, b.firstChild + i, content);
    }
}

void LayoutEngine::placeLine(const LayoutBox& b, bool horizontal, const core::Rect& content) {
    float total = 0;
    std::uint32_t flowCount = 0;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const LayoutBox& c = boxes_[b.firstChild + i];
        if (c.overlay) continue;
        if (flowCount++ > 0) total += b.gap;
        total += horizontal ? c.w + c.margin.left + c.margin.right : c.h + c.margin.top + c.margin.bottom;
    }
    const float mainStart = horizontal ? content.x : content.y;
    const float mainRoom = horizontal ? content.w : content.h;
    const float crossStart = horizontal ? content.y : content.x;
    const float crossRoom = horizontal ? content.h : content.w;
    // Example: room 300, children totalling 200, justify 1 → the first child starts 50 in.
    float cursor = mainStart + alignOffset(b.justify, mainRoom - total);
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        const LayoutBox& c = boxes_[ci];
        if (c.overlay) continue;
        if (horizontal) {
            const float top = crossStart + alignOffset(b.align, crossRoom - (c.h + c.margin.top + c.margin.bottom)) + c.margin.top;
            place(ci, cursor + c.margin.left, top);
            cursor += c.w + c.margin.left + c.margin.right + b.gap;
        } else {
            const float left = crossStart + alignOffset(b.align, crossRoom - (c.w + c.margin.left + c.margin.right)) + c.margin.left;
            place(ci, left, cursor + c.margin.top);
            cursor += c.h + c.margin.top + c.margin.bottom + b.gap;
        }
    }
}

// Lines are broken exactly as measureFlow broke them; items keep their size and are not aligned.
void LayoutEngine::placeFlow(const LayoutBox& b, const core::Rect& content) {
    float lineW = 0;
    float lineH = 0;
    float lineTop = content.y;
    bool lineEmpty = true;
    for (std::uint32_t i = 0; i < b.childCount; ++i) {
        const std::uint32_t ci = b.firstChild + i;
        const LayoutBox& c = boxes_[ci];
        if (c.overlay) continue;
        const float itemW = c.w + c.margin.left + c.margin.right;
        const float itemH = c.h + c.margin.top + c.margin.bottom;
        // Same break test as measureFlow, so lines match while child sizes are unchanged.
        if (!lineEmpty && b.lineWidth > 0 && lineW + b.gap + itemW > b.lineWidth) {
            lineTop += lineH + b.lineGap;
            lineW = 0;
            lineH = 0;
            lineEmpty = true;
        }
        if (!lineEmpty) lineW += b.gap;
        place(ci, content.x + lineW + c.margin.left, lineTop + c.margin.top);
        lineW += itemW;
        if (itemH > lineH) lineH = itemH;
        lineEmpty = false;
    }
}

void LayoutEngine::placeStacked(const LayoutBox& parent, std::uint32_t ci, const core::Rect& content) {
    const LayoutBox& c = boxes_[ci];
    // In a stack align positions horizontally and justify vertically; an explicit x or y replaces
    // alignment and may be negative here, unlike when measuring.
    const float x = content.x +
                    (c.hasX ? c.x : alignOffset(parent.align, content.w - (c.w + c.margin.left + c.margin.right))) +
                    c.margin.left;
    const float y = content.y +
                    (c.hasY ? c.y : alignOffset(parent.justify, content.h - (c.h + c.margin.top + c.margin.bottom))) +
                    c.margin.top;
    place(ci, x, y);
}

}  // namespace

// Example: Fill with 500 available and max 400 gives 400; Auto with 500 gives 500, unclamped.
float resolve(const SizeSpec& spec, float available, float min, float max, bool force) {
    if (force && available > 0) return clampSize(available, min, max);
    if (isFixed(spec)) return clampSize(spec.value, min, max);
    if (isFill(spec) && available > 0) return clampSize(available, min, max);
    return available;
}

// Replaces the measurer that layoutTree without options uses.
void setTextMeasurer(TextMeasureFunction measure) { measurerSlot() = std::move(measure); }

const TextMeasureFunction& textMeasurer() { return measurerSlot(); }

namespace {

void layoutRoots(Ui& ui, float width, float height, const TextMeasureFunction& measure) {
    // The box list is kept per thread so that a steady stream of layouts does not allocate; a
    // layout started from inside another one (a measurer building a scratch tree) gets its own.
    thread_local std::vector<LayoutBox> shared;
    thread_local bool sharedInUse = false;
    std::vector<LayoutBox> own;
    const bool useShared = !sharedInUse;
    std::vector<LayoutBox>& boxes = useShared ? shared : own;
    sharedInUse = true;
    // Runs on every exit: empties the list for the next layout and frees the shared one only if
    // this call took it.
    struct Release {
        std::vector<LayoutBox>& boxes;
        bool shared;
        ~Release() {
            boxes.clear();
            if (shared) sharedInUse = false;
        }
    } release{boxes, useShared};

    LayoutEngine engine(boxes, measure);
    // Roots are laid out independently, each offered the whole window.
    for (Node* root : ui.roots) {
        // Each root's boxes are appended after the previous root's, which stay untouched.
        const std::uint32_t bi = engine.addTree(root);
        engine.layout(bi, width, height, false, false);
        const LayoutBox& b = boxes[bi];
        // A root sits at its own x and y, or 0, with no alignment.
        engine.place(bi, b.hasX ? b.x : 0, b.hasY ? b.y : 0);
    }
}

}  // namespace

void layoutTree(Ui& ui, float width, float height) { layoutRoots(ui, width, height, textMeasurer()); }

void layoutTree(Ui& ui, float width, float height, const LayoutOptions& options) {
    // An empty measureText leaves Text leaves at the size they are offered, since measureLeaf
    // checks for it.
    layoutRoots(ui, width, height, options.measureText);
}

}  // namespace core::dsl
