// Build and layout cost of a realistic page: a sidebar, a header and a list of 1,000 rows of 12
// nodes each (the row, its background, a content row, thumbnail, a column with title and
// description, a switch made of a stack, a track and a thumb, a size label and a menu icon) inside
// columns and rows.
//
// Prints the median time of one build (begin + compose + layout) over many frames, the layout
// share of it, and the bytes and allocations one steady-state build makes, counted by replacing
// the global operator new.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "core/dsl/layout.h"
#include "core/dsl/ui.h"

namespace {

// Counters for every allocation made through the replaced operator new below; callers zero both,
// run one build or layout, then read them, so the figures cover just that call.
std::atomic<std::size_t> gBytes{0};
std::atomic<std::size_t> gCount{0};

// Shared by every replaced operator new: the plain forms pass align 0 and take malloc, the aligned
// forms above max_align_t take aligned_alloc. aligned_alloc needs a size that is a multiple of the
// alignment, so the size is rounded up (10 bytes at align 64 gives (10+63)/64*64 = 64). The count
// records the requested size, not the rounded one.
void* countedAlloc(std::size_t size, std::size_t align) {
    gBytes.fetch_add(size, std::memory_order_relaxed);
    gCount.fetch_add(1, std::memory_order_relaxed);
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// Replacing the global forms counts every allocation in the program, including strings, vectors
// and the UI library's own.
void* operator new(std::size_t size) { return countedAlloc(size, 0); }
void* operator new[](std::size_t size) { return countedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return countedAlloc(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAlloc(size, static_cast<std::size_t>(a)); }
// Every delete form frees with free, which matches both malloc and aligned_alloc in countedAlloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

using core::dsl::Color;
using core::dsl::Edges;
using core::dsl::fillSize;
using core::dsl::fixedSize;
using core::dsl::Node;
using core::dsl::NodeKind;
using core::dsl::Screen;
using core::dsl::Ui;

constexpr int kRows = 1000;

// Matches the parts modRow creates per row: stack, bg, content, thumb, info, title, desc, switch,
// track, switch thumb, size and menu. It is only printed, so changing modRow means updating it by
// hand.
constexpr int kNodesPerRow = 12;

struct ModRow {
    std::string name;
    std::string description;
    std::string size;
    std::string thumbnail;
    bool enabled;
};

// How a row names its parts each frame.
enum class Ids {
    Concatenated,  // ui.node(kind, id + ".bg"): a temporary string per node
    Suffixed,      // ui.node(kind, id, ".bg"): joined straight into the node's id
};

// Example for i = 5: description count 40 + 5 % 17 = 45, size "6.4 MB", and enabled is false
// because 5 % 3 is not 0 (rows 0, 3, 6, ... are off).
std::vector<ModRow> makeRows() {
    std::vector<ModRow> rows(kRows);
    for (int i = 0; i < kRows; ++i) {
        ModRow& r = rows[static_cast<std::size_t>(i)];
        r.name = "卡图替换包 " + std::to_string(i);
        r.description = "替换 " + std::to_string(40 + i % 17) + " 张卡片的插图与边框";
        r.size = std::to_string(1 + i % 900) + ".4 MB";
        r.thumbnail = "mods/mod/" + std::to_string(1000 + i) + "/mod.png";
        r.enabled = i % 3 != 0;
    }
    return rows;
}

// Creates a node named row id + suffix in the chosen way.
struct RowNamer {
    // Holds references to the Ui and to modRow's local id string, so a RowNamer must not outlive
    // the modRow call that made it.
    Ui& ui;
    const std::string& id;
    Ids ids;

    // The Concatenated branch builds a temporary string of id plus suffix on each call, which the
    // counted operator new sees whenever the result outgrows the string's inline buffer; the two
    // measurements in main differ only in this choice.
    core::dsl::NodeBuilder operator()(NodeKind kind, const char* suffix) const {
        if (ids == Ids::Concatenated) return ui.node(kind, id + suffix);
        return ui.node(kind, id, suffix);
    }
};

// Returns the node so the caller can set one more field on it, as the title's fontWeight and the
// size label's textAlign do.
Node& text(Node& t, const std::string& value, float w, float h, float size) {
    t.text = value;
    t.width = fixedSize(w);
    t.height = fixedSize(h);
    t.fontSize = size;
    t.textColor = {0.12f, 0.12f, 0.18f, 1};
    t.textVAlign = 1;
    return t;
}

// Each part's id is the row id plus its suffix, e.g. row 7's background is
// "content.mods.list.row.7.bg".
void modRow(Ui& ui, const ModRow& row, int index, int* clicks, Ids ids) {
    const std::string id = "content.mods.list.row." + std::to_string(index);
    const RowNamer name{ui, id, ids};
    auto stack = ui.node(NodeKind::Stack, id);
    stack->width = fillSize();
    stack->height = fixedSize(84);
    stack.children([&] {
        Node& bg = name(NodeKind::Rect, ".bg");
        bg.width = fillSize();
        bg.height = fillSize();
        bg.fillColor = {1, 1, 1, 0.92f};
        bg.hoverColor = {0.96f, 0.94f, 1, 1};
        bg.pressColor = {0.92f, 0.9f, 1, 1};
        bg.useStateColors = true;
        bg.interactive = true;
        bg.cursor = 1;
        bg.radius = 14;
        bg.border = {1, {0.84f, 0.79f, 0.98f, 1}};
        bg.shadow.enabled = true;
        bg.shadow.blur = 12;
        bg.transition.enabled = true;
        // Adds the row index to the counter main returns on; no click is issued here, so it stays
        // 0 on a normal run.
        bg.onClick = [clicks, index] { *clicks += index; };

        auto content = name(NodeKind::Row, ".content");
        content->width = fillSize();
        content->height = fillSize();
        content->padding = Edges::symmetric(16, 10);
        content->gap = 14;
        content->align = 1;
        content.children([&] {
            Node& thumb = name(NodeKind::Image, ".thumb");
            thumb.width = fixedSize(64);
            thumb.height = fixedSize(64);
            thumb.radius = 10;
            thumb.imageSource = row.thumbnail;

            auto info = name(NodeKind::Column, ".info");
            info->grow = 1;
            info->gap = 4;
            info.children([&] {
                text(name(NodeKind::Text, ".title"), row.name, 360, 24, 17).fontWeight = 600;
                text(name(NodeKind::Text, ".desc"), row.description, 420, 20, 13);
            });

            auto toggle = name(NodeKind::Stack, ".switch");
            toggle->width = fixedSize(48);
            toggle->height = fixedSize(28);
            toggle.children([&] {
                Node& track = name(NodeKind::Rect, ".switch.track");
                track.width = fillSize();
                track.height = fillSize();
                track.radius = 14;
                track.fillColor = row.enabled ? Color{0.48f, 0.22f, 0.94f, 1} : Color{0.8f, 0.8f, 0.85f, 1};
                track.interactive = true;
                track.transition.enabled = true;
                Node& knob = name(NodeKind::Rect, ".switch.thumb");
                knob.width = fixedSize(22);
                knob.height = fixedSize(22);
                knob.hasX = knob.hasY = true;
                // Enabled puts the knob at the right end of the 48-wide track: 48 - 22 - 3 = 23,
                // the same 3 margin as the off position.
                knob.x = row.enabled ? 23 : 3;
                knob.y = 3;
                knob.radius = 11;
                knob.transition.enabled = true;
                knob.animateFrame = true;
            });

            text(name(NodeKind::Text, ".size"), row.size, 80, 20, 13).textAlign = 2;
            Node& menu = name(NodeKind::Svg, ".menu");
            menu.width = fixedSize(24);
            menu.height = fixedSize(24);
            menu.svgSource = "assets/plexo/more.svg";
        });
    });
}

// Reads ids on every build, so switching it between builds changes how every row part is named
// from then on.
void composePage(Ui& ui, const Screen& screen, const std::vector<ModRow>& rows, int* clicks, Ids ids) {
    auto root = ui.node(NodeKind::Row, "main");
    root->width = fixedSize(screen.width);
    root->height = fixedSize(screen.height);
    root.children([&] {
        auto sidebar = ui.node(NodeKind::Column, "sidebar");
        sidebar->width = fixedSize(240);
        sidebar->height = fillSize();
        sidebar->padding = Edges::all(20);
        sidebar->gap = 8;
        sidebar.children([&] {
            // Each nav id is built as a fresh string per build, a fixed cost shared by both id
            // modes.
            for (const char* page : {"home", "mods", "online", "settings"}) {
                const std::string id = std::string("sidebar.nav.") + page;
                Node& nav = ui.node(NodeKind::Rect, id);
                nav.width = fillSize();
                nav.height = fixedSize(52);
                nav.interactive = true;
            }
        });
        auto content = ui.node(NodeKind::Column, "content.mods");
        content->width = fillSize();
        content->height = fillSize();
        content->padding = Edges::all(24);
        content->gap = 16;
        content.children([&] {
            text(ui.node(NodeKind::Text, "content.mods.title"), "模组管理", 300, 40, 28);
            auto list = ui.node(NodeKind::Column, "content.mods.list");
            list->width = fillSize();
            list->gap = 10;
            list.children([&] {
                for (int i = 0; i < kRows; ++i) modRow(ui, rows[static_cast<std::size_t>(i)], i, clicks, ids);
            });
        });
    });
}

// CPU time of this thread: what a frame costs without the time other processes take the core.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Takes the upper middle for an even count; an empty vector is out of range, which main avoids by
// forcing at least one frame.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

struct Figures {
    double wallMedian, wallP90, wallMin, cpuMedian, cpuMin;
    std::size_t bytes, allocations;  // of one steady-state build
};

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Twenty warm-up builds, then one untimed build whose allocations are counted, then frames timed
// builds; the warm-up also absorbs any change of id mode made just before the call.
Figures measure(Ui& ui, const Screen& screen, int frames) {
    for (int i = 0; i < 20; ++i) ui.build(screen);  // warm-up: slots, buffers and tables reach their size
    Figures f{};
    gBytes = 0;
    gCount = 0;
    ui.build(screen);
    f.bytes = gBytes;
    f.allocations = gCount;
    std::vector<double> wall;
    std::vector<double> cpu;
    for (int i = 0; i < frames; ++i) {
        // The CPU reading is taken outside the wall-clock pair, so each frame's CPU span covers
        // the whole timed build.
        const double c0 = threadCpuMs();
        const auto t0 = Clock::now();
        ui.build(screen);
        const auto t1 = Clock::now();
        cpu.push_back(threadCpuMs() - c0);
        wall.push_back(ms(t1 - t0));
    }
    f.wallMedian = median(wall);
    f.wallP90 = percentile(wall, 0.9);
    f.wallMin = percentile(wall, 0.0);
    f.cpuMedian = median(cpu);
    f.cpuMin = percentile(cpu, 0.0);
    return f;
}

void print(const char* title, const Figures& f) {
    std::printf("  %s\n", title);
    std::printf("    build + layout, wall clock: median %.3f ms, p90 %.3f ms, min %.3f ms\n", f.wallMedian, f.wallP90,
                f.wallMin);
    std::printf("    build + layout, thread CPU: median %.3f ms, min %.3f ms\n", f.cpuMedian, f.cpuMin);
    std::printf("    allocated per build: %zu bytes in %zu allocations\n", f.bytes, f.allocations);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<ModRow> rows = makeRows();
    int clicks = 0;
    Ids ids = Ids::Concatenated;
    // The compose callback captures ids by reference, so later assignments to ids take effect on
    // the next build.
    Ui ui("plexo", [&](Ui& u, const Screen& s) { composePage(u, s, rows, &clicks, ids); });
    const Screen screen{1440, 900};
    // Frames per figure; the default gives stable medians, a small count suits cache simulators.
    const int kFrames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;

    // The first build is counted separately because it still creates nodes and grows buffers that
    // steady-state builds reuse.
    gBytes = 0;
    gCount = 0;
    ui.build(screen);
    const std::size_t firstBytes = gBytes;
    const std::size_t firstCount = gCount;
    std::size_t nodes = 0;
    // Walks the built tree with an explicit stack of pointers and counts every node reached from
    // the roots.
    std::vector<const Node*> pending(ui.roots.begin(), ui.roots.end());
    while (!pending.empty()) {
        const Node* n = pending.back();
        pending.pop_back();
        ++nodes;
        pending.insert(pending.end(), n->children.begin(), n->children.end());
    }

    const Figures concatenated = measure(ui, screen, kFrames);
    // The suffixed run follows the concatenated one on the same Ui, so its own warm-up in measure
    // absorbs the switch.
    ids = Ids::Suffixed;
    const Figures suffixed = measure(ui, screen, kFrames);

    std::vector<double> layout;
    gBytes = 0;
    gCount = 0;
    // One untimed layout pass is counted for allocations; the timed loop then repeats layout alone
    // on the tree left by the last build.
    core::dsl::layoutTree(ui, screen.width, screen.height);
    const std::size_t layoutCount = gCount;
    for (int i = 0; i < kFrames; ++i) {
        const double c0 = threadCpuMs();
        core::dsl::layoutTree(ui, screen.width, screen.height);
        layout.push_back(threadCpuMs() - c0);
    }

    // The knob of row 999, the last row since kRows is 1000; its printed frame keeps the layout
    // result in use, and nothing is printed if the lookup finds no node.
    const Node* last = ui.find("content.mods.list.row.999.switch.thumb");
    std::printf("ui_build_bench: %zu nodes per build (%d rows of %d nodes), window %gx%g, %d frames each\n", nodes,
                kRows, kNodesPerRow, screen.width, screen.height, kFrames);
    print("part ids as ui.node(kind, id + \".bg\"):", concatenated);
    print("part ids as ui.node(kind, id, \".bg\"):", suffixed);
    std::printf("  layout alone, thread CPU: median %.3f ms; %zu allocations\n", median(layout), layoutCount);
    std::printf("  first build: %zu bytes in %zu allocations\n", firstBytes, firstCount);
    if (last) std::printf("  (last switch thumb at %.1f, %.1f)\n", last->frame.x, last->frame.y);
    // A non-zero exit means some build ran a row's onClick.
    return clicks == 0 ? 0 : 1;
}
