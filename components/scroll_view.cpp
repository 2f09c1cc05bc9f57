/*
 * Builds a vertically scrolling viewport in two passes. The first pass measures the content height
 * by row arithmetic, by a scratch-Ui layout, or from the measure cache. The second builds a
 * clipping viewport carrying the scroll id, initial and maximum offset, then the content bound to
 * that state, and a scrollbar when the content is taller than the view. In row mode only the rows
 * visibleRows picks around the live offset are built, at absolute y, and the view rebuilds once
 * per row pitch. scrollViewBy moves a built view's offset directly in the retained scroll map.
 */
#include "components/scroll_view.h"

#include <algorithm>
#include <cmath>

#include "core/dsl/layout.h"

namespace components {

using namespace core::dsl;

namespace {

// Gaps only come between rows. Example: 3 rows of 20 with gap 4 give 60 + 8 = 68.
float contentHeightOfRows(const ScrollViewProps& p) {
    if (p.rowCount <= 0) return 0;
    return static_cast<float>(p.rowCount) * p.rowHeight + static_cast<float>(p.rowCount - 1) * p.gap;
}

// Lays out an auto-height column with the same gap at `width` in a throwaway Ui rooted at the
// measure id, then reads the column's height.
float measureUncached(const ScrollViewProps& p, float width, std::string_view rootId) {
    Ui scratch;
    scratch.begin(rootId);
    Node& column = scratch.node(NodeKind::Column, "content");
    column.width = fixedSize(width);
    column.height = autoSize();
    column.gap = p.gap;
    if (p.content) NodeBuilder{scratch, column}.children([&] { p.content(scratch, width, 0); });
    layoutTree(scratch, width, 0);
    return std::max(column.frame.h, 0.0f);
}

}  // namespace

float measureContent(Ui& ui, const ScrollViewProps& p, float width) {
    // Row mode is never measured, so neither the cache nor the scratch build is used.
    if (p.rowCount > 0) return contentHeightOfRows(p);
    const std::string id = ui.qualify(p.id + ".measure");
    // Without a key the content is built and laid out again on every call.
    if (p.measureKey.empty()) return measureUncached(p, width, id);
    auto& cache = ui.states.get<ScrollViewBuilder::MeasureCache>(id);
    // A hit needs the key and exactly the same width; entries are only ever added, so the key must
    // change whenever the content's height would.
    for (const auto& e : cache.entries) {
        if (e.key == p.measureKey && e.width == width) return e.height;
    }
    const float height = measureUncached(p, width, id);
    cache.entries.push_back({p.measureKey, width, height});
    return height;
}

RowRange visibleRows(const ScrollViewProps& p, float offset) {
    const float pitch = p.rowHeight + p.gap;
    // The negated test also rejects a NaN pitch.
    if (p.rowCount <= 0 || !(pitch > 0)) return {};
    const int overscan = std::max(p.overscan, 0);
    // Rows are rebuilt when the offset crosses a multiple of the pitch, so the range depends on
    // k = floor(offset / pitch) alone. Until the next crossing the viewport shows rows k up to
    // k + ceil(height / pitch) (inclusive), so the rows after them need at least one row of
    // overscan; at most visible + 2 × overscan rows are built.
    const int k = static_cast<int>(std::floor(std::max(offset, 0.0f) / pitch));
    const int below = static_cast<int>(std::ceil(std::max(p.height, 0.0f) / pitch));
    RowRange r;
    r.first = std::clamp(k - overscan, 0, p.rowCount);
    // Example: pitch 24, offset 100, height 200, overscan 2 give k = 4 and below = 9, so rows 2 to
    // 14 are built; with overscan 0 one row after the visible ones is still built.
    r.last = std::clamp(k + below + std::max(overscan, 1), r.first, p.rowCount);
    return r;
}

void scrollView(Ui& ui, const ScrollViewProps& p) {
    const std::string scrollId = ui.qualify(p.id);
    const bool rows = p.rowCount > 0;

    // Pass 1: the content's height, at the narrowed width once it turns out to need a scrollbar.
    float contentWidth = std::max(p.width, 0.0f);
    float contentHeight = measureContent(ui, p, contentWidth);
    // Fixed rows keep their height at any width; built content is measured again at the narrower
    // width because wrapping can make it taller.
    const bool scrollable = contentHeight > p.height;
    if (scrollable) {
        contentWidth = std::max(p.width - p.scrollBarWidth - p.scrollBarGap, 0.0f);
        if (!rows) contentHeight = measureContent(ui, p, contentWidth);
    }
    const float maxOffset = std::max(contentHeight - p.height, 0.0f);
    const float initial = std::clamp(p.initialOffset, 0.0f, maxOffset);

    // Pass 2: the viewport registering the scroll state, the content bound to it, the bar.
    Node& view = ui.node(NodeKind::Stack, p.id);
    view.width = fixedSize(p.width);
    view.height = fixedSize(p.height);
    view.clipChildren = true;
    view.zIndex = p.zIndex;
    view.scrollId = scrollId;
    view.scrollInitialOffset = initial;
    view.scrollMaxOffset = maxOffset;
    // The wheel step is at least 1 unit.
    view.scrollWheelStep = std::max(p.wheelStep, 1.0f);
    view.interactive = true;
    view.onScrollChange = p.onOffsetChange;
    // Rebuilds once per row pitch, the same step visibleRows assumes.
    if (rows) view.scrollRebuildStep = p.rowHeight + p.gap;
    NodeBuilder{ui, view}.children([&] {
        if (rows) {
            const ScrollState* state = ui.scrollState(scrollId);
            // The live offset is used once the state exists and the initial one before that; it is
            // clamped in case the content has shrunk.
            const float offset = std::clamp(state != nullptr ? state->offset : initial, 0.0f, maxOffset);
            Node& content = ui.node(NodeKind::Stack, p.id, ".content");
            content.width = fixedSize(contentWidth);
            content.height = fixedSize(contentHeight);
            content.scrollContentFor = scrollId;
            const RowRange range = visibleRows(p, offset);
            const auto buildRow = [&](int i) {
                Node& row = ui.node(NodeKind::Stack, p.id, ".row." + std::to_string(i));
                row.hasX = row.hasY = true;
                row.y = static_cast<float>(i) * (p.rowHeight + p.gap);
                row.width = fixedSize(contentWidth);
                row.height = fixedSize(p.rowHeight);
                if (p.row) NodeBuilder{ui, row}.children([&] { p.row(ui, i, contentWidth); });
            };
            NodeBuilder{ui, content}.children([&] {
                const bool pinned = p.pinnedRow >= 0 && p.pinnedRow < p.rowCount &&
                                    (p.pinnedRow < range.first || p.pinnedRow >= range.last);
                // A pinned row outside the range is built before or after the range, so rows are
                // still built in ascending order.
                if (pinned && p.pinnedRow < range.first) buildRow(p.pinnedRow);
                for (int i = range.first; i < range.last; ++i) buildRow(i);
                if (pinned && p.pinnedRow >= range.last) buildRow(p.pinnedRow);
            });
        } else {
            Node& content = ui.node(NodeKind::Column, p.id, ".content");
            content.width = fixedSize(contentWidth);
            content.height = autoSize();
            content.gap = p.gap;
            content.scrollContentFor = scrollId;
            if (p.content) NodeBuilder{ui, content}.children([&] { p.content(ui, contentWidth, 0); });
        }
        if (scrollable) {
            ScrollBarProps bar;
            bar.id = p.id + ".scroll";
            bar.scrollId = scrollId;
            bar.viewportHeight = p.height;
            bar.contentHeight = contentHeight;
            bar.trackLength = p.height;
            bar.width = p.scrollBarWidth;
            bar.radius = p.scrollBarWidth / 2;
            bar.hasX = bar.hasY = true;
            // The bar sits flush on the right edge; scrollBarGap only narrows the content.
            bar.x = p.width - p.scrollBarWidth;
            bar.y = 0;
            bar.style = p.scrollBarStyle;
            scrollBar(ui, bar);
        }
    });
}

float scrollViewBy(Ui& ui, std::string_view id, float delta) {
    auto& scrolls = ui.retained.scrolls;
    auto it = scrolls.find(id);
    if (it == scrolls.end()) it = scrolls.find(ui.qualify(id));
    if (it == scrolls.end()) return 0;
    ScrollState& state = it->second;
    const float before = state.offset;
    // Example: offset 90, maxOffset 100 and delta 30 move it by 10, which is returned; nothing
    // here asks for a rebuild.
    state.offset = std::clamp(state.offset + delta, 0.0f, std::max(state.maxOffset, 0.0f));
    return state.offset - before;
}

}  // namespace components
