#pragma once
// A vertically scrolling viewport. The offset lives in the Ui's scroll state under the view's
// qualified id; the wheel and the scrollbar thumb change it and the content is translated at paint
// and hit-test time, so scrolling repaints without rebuilding.
//
// Two ways to declare the content:
// - a content builder: the view measures it first by building it into a scratch Ui (twice when it
//   needs a scrollbar: at the full and at the narrowed width), unless a measure key lets it reuse the
//   height it measured before (the ScrollViewBuilder::MeasureCache state under id + ".measure");
// - fixed rows (rowCount > 0): rowCount rows of rowHeight, `gap` apart. Nothing is measured and only
//   the rows meeting the viewport plus `overscan` rows on each side are built; scrolling across a row
//   boundary rebuilds, scrolling within a row only repaints. Long lists use this.
//
// Nodes (ids under `id`): id (Stack, the viewport and scroll id) > ".content" (Column; in the
// fixed-row mode a Stack holding ".row.<i>" Stacks at their places), ".scroll" (scrollbar, only when
// the content is taller than the view).

#include <functional>
#include <string>
#include <vector>

#include "components/scroll_bar.h"
#include "components/state_tags.h"
#include "core/dsl/ui.h"

namespace components {

struct ScrollViewProps {
    std::string id;
    float width = 0;
    float height = 0;
    // Called inside the content column with the content width and 0.
    std::function<void(core::dsl::Ui&, float width, float height)> content;
    float gap = 0;  // between the content's children (between rows)
    float initialOffset = 0;
    float wheelStep = 48;
    float scrollBarWidth = 8;
    float scrollBarGap = 6;
    int zIndex = 0;
    std::string measureKey;  // non-empty: measured heights are cached per (key, width)
    core::dsl::FloatHandler onOffsetChange;  // rebuilds at every change when set
    ScrollBarStyle scrollBarStyle = components::scrollBarStyle(darkTheme());

    // Fixed rows. The row builder is called inside the row's own Stack (content width × rowHeight).
    int rowCount = 0;
    float rowHeight = 0;
    int overscan = 2;
    std::function<void(core::dsl::Ui&, int row, float width)> row;
    // Built even when it is outside the range (a row being dragged: its mouse area must see the
    // release); -1 for none.
    int pinnedRow = -1;
};

namespace ScrollViewBuilder {

struct MeasureCache {
    static constexpr int kStateTag = kMeasureCacheTag;
    struct Entry {
        std::string key;
        float width = 0;
        float height = 0;
    };
    std::vector<Entry> entries;
};

}  // namespace ScrollViewBuilder

// The height of the content built at `width` (see above); with a measure key, from the cache in
// `ui`'s StateStore when present.
float measureContent(core::dsl::Ui& ui, const ScrollViewProps& props, float width);

// The rows [first, last) a fixed-row view builds at `offset`.
struct RowRange {
    int first = 0;
    int last = 0;
};
RowRange visibleRows(const ScrollViewProps& props, float offset);

void scrollView(core::dsl::Ui& ui, const ScrollViewProps& props);

// Moves the offset of the view `id` (qualified, or as given to scrollView) by `delta`, clamped to
// its range, and returns the distance it actually moved; 0 when the view has not been built. For
// handlers (an edge scroll during a drag): the caller asks for the rebuild that shows it.
float scrollViewBy(core::dsl::Ui& ui, std::string_view id, float delta);

}  // namespace components
