// Components: a list of 1,000 cards of 12 nodes each in the scroll view's fixed-row mode, beside the
// measuring path (the same cards as measured content), and a keystroke in a 5,000-character field.
//
// Prints: rows built; median build + layout time of each path; median UI-thread CPU time of a wheel
// frame that stays within a row (no rebuild) and of one that crosses a row boundary (one rebuild);
// median update + paint time of one typed character at the end of the field. Headless: the frames
// paint into a recording backend, so GPU work is not part of the figures.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "components/scroll_view.h"
#include "components/text_input.h"
#include "core/dsl/text_node.h"
#include "core/dsl/ui.h"
#include "core/render/current_backend.h"
#include "tests/core/dsl/ui_harness.h"

namespace {

using namespace core::dsl;
using plexo::testing::UiHarness;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

constexpr int kRows = 1000;
constexpr float kRowHeight = 64;

// One card: 12 nodes (background, content row, thumbnail, text column with title and description,
// switch stack with track and knob, size label, menu icon, handle).
void cardRow(Ui& ui, int i, float width) {
    const std::string id = "card." + std::to_string(i);
    Node& bg = ui.node(NodeKind::Rect, id);
    bg.width = fixedSize(width);
    bg.height = fixedSize(kRowHeight);
    bg.radius = 12;
    bg.fillColor = {1, 1, 1, 1};
    bg.interactive = true;
    NodeBuilder{ui, bg}.children([&] {
        Node& row = ui.node(NodeKind::Row, id, ".row");
        row.width = fillSize();
        row.height = fillSize();
        row.gap = 12;
        row.align = 1;
        NodeBuilder{ui, row}.children([&] {
            Node& handle = ui.node(NodeKind::Rect, id, ".handle");
            handle.width = fixedSize(8);
            handle.height = fixedSize(24);
            Node& thumb = ui.node(NodeKind::Rect, id, ".thumb");
            thumb.width = fixedSize(48);
            thumb.height = fixedSize(48);
            Node& col = ui.node(NodeKind::Column, id, ".text");
            col.grow = 1;
            NodeBuilder{ui, col}.children([&] {
                Node& t = ui.node(NodeKind::Text, id, ".title");
                t.text = "Mod " + std::to_string(i);
                t.width = fillSize();
                t.height = fixedSize(20);
                Node& d = ui.node(NodeKind::Text, id, ".desc");
                d.text = "卡图替换";
                d.width = fillSize();
                d.height = fixedSize(18);
            });
            Node& sw = ui.node(NodeKind::Stack, id, ".switch");
            sw.width = fixedSize(46);
            sw.height = fixedSize(24);
            NodeBuilder{ui, sw}.children([&] {
                Node& track = ui.node(NodeKind::Rect, id, ".track");
                track.width = fixedSize(46);
                track.height = fixedSize(24);
                Node& knob = ui.node(NodeKind::Rect, id, ".knob");
                knob.width = fixedSize(18);
                knob.height = fixedSize(18);
            });
            Node& size = ui.node(NodeKind::Text, id, ".size");
            size.text = "3.1 MB";
            size.width = fixedSize(70);
            size.height = fixedSize(20);
            Node& menu = ui.node(NodeKind::Text, id, ".menu");
            menu.text = "…";
            menu.width = fixedSize(20);
            menu.height = fixedSize(20);
        });
    });
}

struct ListLog {
    int composes = 0;
    int rowBuilds = 0;
};

components::ScrollViewProps listProps(bool fixedRows, ListLog& log) {
    components::ScrollViewProps p;
    p.id = "list";
    p.width = 900;
    p.height = 700;
    p.gap = 8;
    p.wheelStep = 20;
    if (fixedRows) {
        p.rowCount = kRows;
        p.rowHeight = kRowHeight;
        p.row = [&log](Ui& ui, int i, float w) {
            ++log.rowBuilds;
            cardRow(ui, i, w);
        };
    } else {
        p.content = [](Ui& ui, float w, float) {
            for (int i = 0; i < kRows; ++i) cardRow(ui, i, w);
        };
    }
    return p;
}

void listBench(bool fixedRows) {
    ListLog log;
    UiHarness h([&](Ui& ui, const Screen&) {
        ++log.composes;
        components::scrollView(ui, listProps(fixedRows, log));
    });
    h.width = 1000;
    h.height = 800;
    h.frame();
    h.paint();

    std::vector<double> builds;
    for (int i = 0; i < (fixedRows ? 200 : 10); ++i) {
        const double start = cpuMs();
        h.ui.build({1000, 800});
        builds.push_back(cpuMs() - start);
    }
    h.frame(1.0f / 60, InputAccess::Enabled, true);
    h.paint();
    const int built = [&] {
        int n = 0;
        for (int i = 0; i < kRows; ++i) n += h.ui.find("list.row." + std::to_string(i)) != nullptr ? 1 : 0;
        return n;
    }();

    if (!fixedRows) {
        std::printf("measured content (1,000 cards, 12 nodes each, built 3 times a build): build + layout median %.2f ms\n",
                    median(builds));
        return;
    }
    std::printf("fixed rows: %d rows built of %d (viewport shows %d, overscan 2)\n", built, kRows,
                static_cast<int>(700 / (kRowHeight + 8)) + 1);
    std::printf("fixed rows: build + layout median %.3f ms\n", median(builds));

    // Wheel frames: 20 units a notch on a 72-unit pitch; frames landing in the same row rebuild nothing.
    h.window.x = 400;
    h.window.y = 400;
    h.frame();
    std::vector<double> within, crossing;
    for (int i = 0; i < 300; ++i) {
        const int composes = log.composes;
        h.window.wheelY = -1;
        const double start = cpuMs();
        const bool changed = h.frame();
        if (changed) h.paint();
        const double ms = cpuMs() - start;
        (log.composes == composes ? within : crossing).push_back(ms);
    }
    std::printf("wheel frame without row change: median %.3f ms CPU (%zu frames, no rebuild)\n", median(within),
                within.size());
    std::printf("wheel frame crossing a row: median %.3f ms CPU (%zu frames, one rebuild each)\n", median(crossing),
                crossing.size());
}

void keystrokeBench() {
    std::string value(5000, 'x');
    for (std::size_t i = 0; i < value.size(); i += 60) value[i] = ' ';
    UiHarness h([&](Ui& ui, const Screen&) {
        components::TextInputProps p;
        p.id = "field";
        p.value = value;
        p.multiLine = true;
        p.width = 800;
        p.height = 400;
        p.onChange = [&](const std::string& v) { value = v; };
        components::textInput(ui, p);
    });
    h.width = 1000;
    h.height = 800;
    h.frame();
    h.paint();
    h.moveTo(400, 200);
    h.press();
    h.release();
    h.window.keys.keys.end = true;
    h.frame();
    std::vector<double> times;
    for (int i = 0; i < 100; ++i) {
        h.window.keys.text = "a";
        const double start = cpuMs();
        if (h.frame()) h.paint();
        times.push_back(cpuMs() - start);
    }
    std::printf("keystroke in a 5,000-character multi-line field: update + paint median %.3f ms CPU\n", median(times));
}

}  // namespace

int main() {
    core::dsl::installTextMeasurer();
    listBench(true);
    listBench(false);
    keystrokeBench();
    return 0;
}
