/*
 * Builds the mods page and its overlays each frame from the App and its ModsPageState. The top
 * holds the buttons and the profiles select. Below come four statistics cards, then a panel with
 * search, filter, a column header, a virtualised scroll list of rows and a footer with the hint,
 * the fading status line and the save button. Rows read the page state for the drag offset,
 * thumbnails, conflict markers and the row being changed. Their callbacks write back into that
 * state or start the page's actions (toggleMod, dropMod, requestThumbnail, the context menu). A
 * pointer drag keeps dragging_mod, drag_dy and drag_scrolled in step through the row's mouse area,
 * the list's offset callback and the edge-scroll ticker; a controller reorder drives the same
 * fields through navigateMods. buildModsOverlays then draws the context menu and the conflict,
 * profile and uninstall dialogs, closing any whose subject has gone.
 */
#include "pages/mods/mods_page.h"

#include <algorithm>
#include <string>
#include <vector>

#include "components/context_menu.h"
#include "components/mouse_area.h"
#include "components/scroll_view.h"
#include "components/select.h"
#include "components/switch.h"
#include "components/tooltip.h"
#include "components/theme.h"
#include "core/dsl/animation.h"
#include "core/util/path_utf8.h"
#include "core/util/size_text.h"
#include "core/util/utf8.h"
#include "pages/app.h"
#include "pages/home/home_model.h"
#include "pages/main/ui_parts.h"
#include "pages/mods/mods_actions.h"

namespace plexo::pages {

namespace {

// ConflictKind::None and any other value fall through to the muted colour; the amber of LosesSome
// also colours the profile's "未保存的更改" badge.
Color conflictColour(mods::ConflictKind kind) {
    switch (kind) {
        case mods::ConflictKind::WinsAll: return {0.13f, 0.6f, 0.38f, 1};
        case mods::ConflictKind::LosesSome: return {0.86f, 0.5f, 0.08f, 1};
        case mods::ConflictKind::LosesAll: return kError;
        case mods::ConflictKind::None: break;
    }
    return kMuted;
}


using core::dsl::fixedSize;
using core::dsl::NodeKind;

constexpr Color kLine{0.9f, 0.89f, 0.95f, 1};
constexpr Color kSuccess{0.08f, 0.6f, 0.32f, 1};

constexpr float kStatsTop = 124, kStatsHeight = 100;
// The panel starts 20 below the cards: 124 + 100 + 20 = 244.
constexpr float kPanelTop = kStatsTop + kStatsHeight + 20;
constexpr float kPanelHeaderHeight = 76, kTableHeaderHeight = 40;
constexpr float kVisibleRows = 6;
// Six rows of 78 make the list 468 high, which is also the viewport edgeScrollSpeed measures
// against.
constexpr float kListHeight = kVisibleRows * kModRowHeight;
constexpr float kFooterHeight = 64;
// 76 + 40 + 468 + 64 = 648, so the page ends at 244 + 648 = 892.
constexpr float kPanelHeight = kPanelHeaderHeight + kTableHeaderHeight + kListHeight + kFooterHeight;
// Fixed columns from the right: 操作, 大小, ID, 状态.
constexpr float kActionW = 70, kSizeW = 100, kIdW = 80, kStateW = 90;
constexpr float kHandleW = 36, kPreviewW = 64;

void statistics(Ui& ui, const App& app, float x, float width) {
    const ModCounts counts = modCounts(app.mods);
    // Four cards share the width with three 16-wide gaps: a width of 1000 gives cards 238 wide at
    // x, x + 254, x + 508 and x + 762.
    const float gap = 16, w = std::max(0.0f, (width - 3 * gap) / 4);
    struct Stat {
        const char* id;
        const char* label;
        std::string value;
        Color accent;
    };
    const Stat stats[] = {
        {"installed", "已安装模组", std::to_string(counts.total) + " 个", kViolet},
        {"enabled", "已启用", std::to_string(counts.enabled) + " 个", kSuccess},
        {"disabled", "已禁用", std::to_string(counts.disabled) + " 个", kMuted},
        {"order", "加载顺序", "顶部优先", {0.12f, 0.52f, 0.94f, 1}},
    };
    for (int i = 0; i < 4; ++i) {
        const Stat& s = stats[i];
        const std::string id = std::string("content.mods.stats.") + s.id;
        const float cx = x + static_cast<float>(i) * (w + gap);
        placedCard(ui, id, cx, kStatsTop, w, kStatsHeight);
        placedRect(ui, id + ".accent", cx + 20, kStatsTop + 24, 4, 52, s.accent, 2);
        placedText(ui, id + ".label", cx + 36, kStatsTop + 18, w - 52, 24, s.label, {15, 20, kMuted});
        placedText(ui, id + ".value", cx + 36, kStatsTop + 46, w - 52, 36, s.value, {26, 32, kInk});
    }
}

components::SelectStyle lightSelect() {
    components::SelectStyle style;
    style.fieldFill = {1, 1, 1, 1};
    style.fieldHover = {0.96f, 0.94f, 1, 1};
    style.fieldPressed = {0.92f, 0.89f, 1, 1};
    style.popupFill = {1, 1, 1, 1};
    style.rowHover = {0.96f, 0.94f, 1, 1};
    style.rowPressed = {0.92f, 0.89f, 1, 1};
    style.text = kInk;
    style.placeholder = kMuted;
    style.accent = kViolet;
    style.border = {0.84f, 0.82f, 0.92f, 1};
    style.popupShadow = {true, 0, 8, 18, 0, {0.2f, 0.14f, 0.4f, 0.16f}, false};
    return style;
}

float listOffset(const Ui& ui, const std::string& scrollId) {
    // Before the scroll view has kept any state, for instance on its first frame, the list counts
    // as not scrolled.
    const core::dsl::ScrollState* scroll = ui.scrollState(scrollId);
    return scroll != nullptr ? scroll->offset : 0;
}

// One row, built inside the scroll view's row Stack (width × 78).
// `scrollId` is the list's qualified scroll id.
void modRow(Ui& ui, App& app, const mods::InstalledMod& mod, float width, bool canDrag, const std::string& scrollId) {
    ModsPageState& page = app.modsPage;
    const std::string id = "content.mods.item." + std::to_string(mod.id);
    const float right = width;
    // 36 + 64 + 8 = 108, the same offset the table header uses for its name column.
    const float nameX = kHandleW + kPreviewW + 8;
    // The name column takes what the four fixed columns (340) and the left part leave, less 12: a
    // row 900 wide gives 900 - 340 - 108 - 12 = 440.
    const float nameW = std::max(0.0f, right - kActionW - kSizeW - kIdW - kStateW - nameX - 12);
    // The dragged row follows the pointer above the others; a line marks where it would land.
    const bool dragged = page.dragging_mod == mod.id;
    // Only the dragged row is shifted, by drag_dy, and its zIndex of 10 draws it over the rows it
    // passes.
    auto row = placedStack(ui, id, 0, dragged ? page.drag_dy : 0, width, kModRowHeight);
    if (dragged) {
        row->zIndex = 10;
        // Clearing dragging_mod here is what onDragEnd later reads as a cancelled drag, so Escape
        // drops nothing.
        row->onEscape = [&page] {
            page.dragging_mod = 0;
            page.drag_dy = 0;
        };
    }
    row.children([&] {
        if (dragged) {
            Node& lift = placedRect(ui, id + ".dragged", 0, 0, width, kModRowHeight, {1, 1, 1, 0.96f}, 12);
            lift.shadow = {true, 0, 6, 18, 0, {0.2f, 0.14f, 0.4f, 0.22f}, false};
            // The dragged row always comes from app.mods, so the search finds it.
            const auto at = std::find_if(app.mods.begin(), app.mods.end(), [&](const mods::InstalledMod& m) { return m.id == mod.id; });
            const auto from = static_cast<std::size_t>(at - app.mods.begin());
            const std::size_t to = dropTarget(from, page.drag_dy, app.mods.size());
            // The slot is the boundary where the row would land, in the row's unshifted
            // coordinates. Going down it lies below the target row: from 2 to 4 gives 2 * 78 + 78
            // = 234. Going up it lies at the target's top: from 3 to 1 gives -156.
            const float slot = (static_cast<float>(to) - static_cast<float>(from)) * kModRowHeight + (to > from ? kModRowHeight : 0);
            // The row itself is shifted by drag_dy, so subtracting it pins the line to that list
            // position while the row moves; the 1 centres the 3-high line on the boundary.
            placedRect(ui, id + ".target", 0, slot - page.drag_dy - 1, width, 3, kViolet, 1.5f);
        }
        placedRect(ui, id + ".divider", 0, kModRowHeight - 1, width, 1, kLine);
        // While busy, handles, switches and drags are all dimmed or withheld; toggleMod also
        // ignores a change made then.
        const bool dim = page.busy;
        Node& handle = placedText(ui, id + ".handle", 0, 0, kHandleW, kModRowHeight, "⠿",
                                  {20, 0, canDrag && !dim ? kMuted : Color{0.8f, 0.79f, 0.86f, 1}, TextAlign::Centre, true});
        handle.hitTest = 2;
        if (canDrag && !dim) {
            components::MouseAreaProps drag(ui, id + ".drag");
            drag.hasX = drag.hasY = true;
            drag.x = 0;
            drag.y = 0;
            drag.width = kHandleW;
            drag.height = kModRowHeight;
            drag.dragThreshold = 3;
            const std::uint64_t modId = mod.id;
            // The grab point and the list's offset are recorded here, and the scroll share is
            // reset. Nothing is lifted yet: dragging_mod is set only by the first onDrag.
            drag.onDragStart = [&ui, &page, scrollId](const components::MouseEvent& press) {
                page.drag_grab_y = press.localY;
                page.drag_scrolled = 0;
                page.drag_start_offset = listOffset(ui, scrollId);
            };
            drag.onDrag = [&page, modId](const components::MouseDragEvent& event) {
                page.dragging_mod = modId;
                // The pointer's movement plus the list's scroll since the press keeps the row
                // under the pointer after the wheel or the edge scroll moved the list.
                page.drag_dy = event.offsetY + page.drag_scrolled;
            };
            drag.onDragEnd = [&app, modId](const components::MouseDragEvent& event) {
                ModsPageState& state = app.modsPage;
                // Another row or none in dragging_mod means Escape cleared this drag meanwhile.
                const bool cancelled = state.dragging_mod != modId;  // Escape during the drag
                const float dy = event.offsetY + state.drag_scrolled;
                // The drag state is cleared before dropMod, so the drop runs with no row lifted.
                state.dragging_mod = 0;
                state.drag_dy = state.drag_scrolled = 0;
                if (!cancelled) dropMod(app, modId, dy);
            };
            components::mouseArea(drag);
        }
        // Until its thumbnail exists a row shows the icon: the full preview would be decoded at full
        // size per row, and a GIF would animate in the list.
        // After a failed thumbnail a still preview is shown as it is; a GIF keeps the icon.
        const auto thumbnail = page.thumbnails.find(mod.id);
        const bool stillPreview = !mod.preview.empty() && page.thumbnails_failed.count(mod.id) != 0 &&
                                  core::util::pathToUtf8(mod.preview.extension()) != ".gif";
        if (thumbnail != page.thumbnails.end() || stillPreview) {
            Node& image = ui.node(NodeKind::Image, id + ".preview");
            image.hasX = image.hasY = true;
            image.x = kHandleW + 6;
            image.y = (kModRowHeight - 56) / 2;
            image.width = fixedSize(56);
            image.height = fixedSize(56);
            image.radius = 10;
            image.imageSource = core::util::pathToUtf8(thumbnail != page.thumbnails.end() ? thumbnail->second : mod.preview);
        } else {
            // Called on every frame the icon shows. requestThumbnail skips ids already running or
            // failed and keeps to kThumbnailJobsAtOnce, so rows scrolled into view start their
            // thumbnails as slots free up.
            requestThumbnail(app, mod.id);
            Node& icon = ui.node(NodeKind::Svg, id + ".preview");
            icon.hasX = icon.hasY = true;
            icon.x = kHandleW + 14;
            icon.y = (kModRowHeight - 36) / 2;
            icon.width = fixedSize(36);
            icon.height = fixedSize(36);
            icon.svgSource = "assets/plexo/puzzle.svg";
            icon.useTint = true;
            icon.tint = kViolet;
        }
        // An enabled mod sharing game files with another enabled one: a marker of its kind beside the
        // name, with the summary as its tooltip.
        const mods::ModConflicts* conflict = page.conflicts.find(mod.id);
        const bool contested = conflict != nullptr && conflict->kind != mods::ConflictKind::None;
        const float markerW = 92;
        // A contested name is shortened by the marker's 92 plus a 10 gap, so the two never
        // overlap.
        placedText(ui, id + ".name", nameX, 14, contested ? nameW - markerW - 10 : nameW, 26, mod.name, {16, 22, kInk});
        if (contested) {
            const Color colour = conflictColour(conflict->kind);
            // The marker sits at the right end of the name column.
            const float markerX = nameX + nameW - markerW;
            Node& marker = placedRect(ui, id + ".conflict", markerX, 16, markerW, 22, {colour.r, colour.g, colour.b, 0.12f}, 11);
            marker.interactive = true;
            // The tooltip's opacity follows the marker's hover blend, which state colours drive.
            marker.useStateColors = true;
            marker.hoverColor = {colour.r, colour.g, colour.b, 0.2f};
            marker.pressColor = marker.hoverColor;
            const std::uint64_t modId = mod.id;
            // Leaving clears the hover only if it still names this mod, so entering another marker
            // first is not undone by this one's late leave event.
            marker.onHoverChange = [&page, modId](bool on) {
                if (on) {
                    page.hovered_conflict = modId;
                } else if (page.hovered_conflict == modId) {
                    page.hovered_conflict = 0;
                }
            };
            Node& label = placedText(ui, id + ".conflict.text", markerX, 16, markerW, 22,
                                     std::string(mods::conflict_label(conflict->kind)), {12, 0, colour, TextAlign::Centre, true});
            label.hitTest = 2;
            if (page.hovered_conflict == mod.id) {
                components::TooltipBuilder(ui, id + ".conflict.tooltip")
                    .anchorId(id + ".conflict")
                    .text(mods::conflict_summary(*conflict))
                    .anchor(markerX + markerW / 2, 38)
                    .container(width, kModRowHeight * 3)
                    .widthRange(120, 360)
                    .zIndex(40)
                    .build();
            }
        }
        // The mod's text is cut to kModSummaryChars so the one-line summary fits its column.
        placedText(ui, id + ".summary", nameX, 42, nameW, 22, core::util::ellipsize(mod.txt, kModSummaryChars),
                   {13, 18, kMuted});
        const float stateX = right - kActionW - kSizeW - kIdW - kStateW;
        // The row a toggle or uninstall works on shows "处理中…" instead of its switch, so it cannot
        // be toggled again meanwhile.
        if (page.changing_mod == mod.id) {
            placedText(ui, id + ".busy", stateX, 0, kStateW, kModRowHeight, "处理中…", {14, 0, kViolet, TextAlign::Left, true});
        } else {
            auto slot = placedStack(ui, id + ".switch_position", stateX, (kModRowHeight - 30) / 2, 60, 30);
            slot->opacity = dim ? 0.45f : 1.0f;
            slot.children([&] {
                components::SwitchStyle style;
                style.off = {0.84f, 0.83f, 0.9f, 1};
                style.on = kViolet;
                style.knob = {1, 1, 1, 1};
                style.hover = {0.48f, 0.22f, 0.94f, 0.06f};
                style.pressed = {0.48f, 0.22f, 0.94f, 0.12f};
                const std::uint64_t modId = mod.id;
                components::SwitchBuilder(ui, id + ".switch")
                    .value(mod.enabled)
                    .hitSize(60, 30)
                    .trackSize(46, 24)
                    .style(style)
                    .onChange([&app, modId](bool on) {
                        // The switch reports the new value; toggleMod saves a pending order first
                        // when the displayed order is not yet stored.
                        toggleMod(app, modId, on ? mods::Activation::Enable : mods::Activation::Disable);
                    })
                    .build();
            });
        }
        placedText(ui, id + ".id", right - kActionW - kSizeW - kIdW, 0, kIdW, kModRowHeight, std::to_string(mod.id),
                   {14, 0, kMuted, TextAlign::Left, true});
        placedText(ui, id + ".size", right - kActionW - kSizeW, 0, kSizeW, kModRowHeight, core::util::sizeText(mod.size_bytes),
                   {14, 0, kMuted, TextAlign::Left, true});
        components::MouseAreaProps more(ui, id + ".more");
        more.hasX = more.hasY = true;
        more.x = right - kActionW + 8;
        more.y = (kModRowHeight - 36) / 2;
        more.width = 40;
        more.height = 36;
        more.radius = 10;
        more.fill = {0.96f, 0.94f, 1, 1};
        const std::uint64_t modId = mod.id;
        // The click's window position is where buildModsOverlays opens the context menu.
        more.onClickEvent = [&app, modId](const components::MouseEvent& event) {
            app.modsPage.context_mod = modId;
            app.modsPage.menu_x = event.x;
            app.modsPage.menu_y = event.y;
        };
        components::mouseArea(more);
        Node& dots = placedText(ui, id + ".more.text", right - kActionW + 8, (kModRowHeight - 36) / 2, 40, 36, "⋯",
                                {20, 0, kMuted, TextAlign::Centre, true});
        dots.hitTest = 2;
    });
}

// Where the dragged row's pointer is, in units below the list's top edge.
float dragPointerInList(const Ui& ui, const ModsPageState& page, int dragged, const std::string& scrollId) {
    // Row index times row height, plus the drag, plus where in the row the handle was grabbed,
    // less the scroll: index 3, drag_dy 20, grab 30 and offset 100 give 234 + 20 + 30 - 100 = 184.
    return static_cast<float>(dragged) * kModRowHeight + page.drag_dy + page.drag_grab_y - listOffset(ui, scrollId);
}

// While the dragged row's pointer is near the top or bottom edge, the list scrolls every frame and the
// row keeps up with it, so it stays under the pointer and lands where it is dropped.
void edgeScroll(Ui& ui, App& app, int dragged, const std::string& scrollId) {
    // The ticker node exists only while the pointer is inside an edge band, so a still drag away
    // from the edges asks for no frames.
    if (edgeScrollSpeed(dragPointerInList(ui, app.modsPage, dragged, scrollId), kListHeight) == 0) return;
    Node& ticker = placedRect(ui, "content.mods.list.edge_scroll", 0, 0, 1, 1, {0, 0, 0, 0});
    ticker.hitTest = 2;
    const std::uint64_t modId = app.modsPage.dragging_mod;
    ticker.onFrame = [&ui, &page = app.modsPage, dragged, modId, scrollId](float dt) {
        // A frame arriving after the drag ended, or after another row was lifted, scrolls nothing.
        if (page.dragging_mod != modId) return;
        const float speed = edgeScrollSpeed(dragPointerInList(ui, page, dragged, scrollId), kListHeight);
        // Scrolling first and then following the new offset moves drag_dy by the same amount, so
        // the row and its drop line keep up with the list.
        components::scrollViewBy(ui, scrollId, speed * dt);
        followListScroll(page, listOffset(ui, scrollId));
    };
}

constexpr float kProfileSelectW = 240;

// The profiles select ("方案：…") left of the page's buttons, with "未保存的更改" before it while the
// enabled set or order differs from the chosen profile's.
void profileSelect(Ui& ui, App& app, float x, float y) {
    ProfilesState& profiles = app.modsPage.profiles;
    // Nothing is shown until loadProfiles has read the profiles once.
    if (!profiles.loaded) return;
    // Memoised by list generation and profile, so the comparison is not redone every frame.
    const bool changed = profileChanged(profiles, app.mods, app.list_generation);
    if (changed) {
        const Color amber = conflictColour(mods::ConflictKind::LosesSome);
        const float w = 112;
        // The badge sits 12 units left of the select, vertically centred on its 42-high field.
        placedRect(ui, "content.mods.profile.changed", x - w - 12, y + 10, w, 22, {amber.r, amber.g, amber.b, 0.12f}, 11);
        placedText(ui, "content.mods.profile.changed.text", x - w - 12, y + 10, w, 22, "未保存的更改",
                   {12, 0, amber, TextAlign::Centre, true});
    }
    const std::vector<ProfileMenuItem> items = profileMenu(profiles, changed);
    std::vector<std::string> labels;
    // No row is selected when the current profile matches no Apply row, for instance "未选择"; the
    // field text still names the state.
    int selected = -1;
    for (const ProfileMenuItem& item : items) {
        // Only Apply rows can be the selection; the index counts every earlier row, since the
        // labels are pushed in items order.
        if (item.action == ProfileMenuAction::Apply && item.profile == profiles.current) selected = static_cast<int>(labels.size());
        labels.push_back(item.label);
    }
    components::SelectStyle style = lightSelect();
    // Choosing, opening and applying are withheld while a toggle, save or uninstall runs, or while
    // a profile job does.
    const bool disabled = app.modsPage.busy || profiles.working;
    auto slot = placedStack(ui, "content.mods.profile_position", x, y, kProfileSelectW, 42);
    slot->zIndex = 30;
    slot->opacity = disabled ? 0.6f : 1.0f;
    slot.children([&] {
        components::SelectBuilder(ui, "content.mods.profile")
            .options(std::move(labels))
            .selectedIndex(selected)
            .fieldText(profileFieldText(profiles))
            .open(profiles.select_open && !disabled)
            .size(kProfileSelectW, 42)
            .rowHeight(38)
            .style(style)
            .onSelect([&app, items](int i) {
                // items is copied into the callback, so an index refers to this frame's rows;
                // anything outside them is ignored.
                if (i >= 0 && static_cast<std::size_t>(i) < items.size()) chooseProfileMenuItem(app, items[static_cast<std::size_t>(i)]);
            })
            .onOpenChange([&profiles, disabled](bool open) { profiles.select_open = open && !disabled; })
            .build();
    });
}

}  // namespace

float modsPageBottom() { return kPanelTop + kPanelHeight; }

namespace {

// The mod of the row a control lies in ("….content.mods.item.<id>[.…]"), 0 for none.
std::uint64_t rowModOf(std::string_view control) {
    constexpr std::string_view kRow = "content.mods.item.";
    const std::size_t at = control.find(kRow);
    if (at == std::string_view::npos) return 0;
    std::uint64_t id = 0;
    for (std::size_t i = at + kRow.size(); i < control.size() && control[i] >= '0' && control[i] <= '9'; ++i) {
        id = id * 10 + static_cast<std::uint64_t>(control[i] - '0');
    }
    return id;
}

// X opens the focused row's "⋯" menu; Y lifts the row, which then takes up and down until A drops it
// (the order save of a drag) or B puts it back.
bool navigateMods(Ui& ui, App& app, core::NavigationCommand command, std::string_view focused) {
    using core::NavigationCommand;
    ModsPageState& page = app.modsPage;
    // A lift whose row is no longer dragged, for instance after Escape cleared it, is forgotten,
    // and the command is handled as usual.
    if (page.controller_reorder != 0 && page.dragging_mod != page.controller_reorder) page.controller_reorder = 0;
    if (page.controller_reorder != 0) {
        const std::uint64_t id = page.controller_reorder;
        const auto at = std::find_if(app.mods.begin(), app.mods.end(), [id](const mods::InstalledMod& m) { return m.id == id; });
        const auto from = static_cast<std::size_t>(at - app.mods.begin());
        switch (command) {
            case NavigationCommand::Up:
            case NavigationCommand::Down: {
                const std::size_t to = dropTarget(from, page.drag_dy, app.mods.size());
                // The move steps from the landing index, not from drag_dy, and stops at the first
                // and last row.
                const std::size_t next = command == NavigationCommand::Up ? (to > 0 ? to - 1 : 0) : std::min(to + 1, app.mods.size() - 1);
                // drag_dy is set to whole rows, so dropTarget rounds back to exactly next: from 2,
                // one Down gives 78 and lands on 3.
                page.drag_dy = (static_cast<float>(next) - static_cast<float>(from)) * kModRowHeight;
                return true;
            }
            case NavigationCommand::Activate: {
                const float dy = page.drag_dy;
                // Cleared before dropMod, as at the end of a pointer drag.
                page.dragging_mod = page.controller_reorder = 0;
                page.drag_dy = page.drag_scrolled = 0;
                dropMod(app, id, dy);
                return true;
            }
            case NavigationCommand::Back:
                page.dragging_mod = page.controller_reorder = 0;
                page.drag_dy = page.drag_scrolled = 0;
                return true;
            // Every other command is swallowed while a row is lifted, so focus cannot wander off
            // it.
            default: return true;  // nothing else until the row is dropped
        }
    }
    const std::uint64_t mod = rowModOf(focused);
    if (mod == 0) return false;
    if (command == NavigationCommand::Menu) {
        page.context_mod = mod;
        // A controller has no pointer, so the menu opens at the centre of the focused control.
        page.menu_x = ui.navFocusBox.x + ui.navFocusBox.w / 2;
        page.menu_y = ui.navFocusBox.y + ui.navFocusBox.h / 2;
        return true;
    }
    // Lifting follows the same rule as a pointer drag, and only for a mod still listed.
    if (command == NavigationCommand::Reorder && reorderAllowed(page, app.loading) &&
        std::any_of(app.mods.begin(), app.mods.end(), [mod](const mods::InstalledMod& m) { return m.id == mod; })) {
        page.dragging_mod = page.controller_reorder = mod;
        page.drag_dy = page.drag_scrolled = 0;
        // A pointer in the middle of the row, so the edge scroll of a drag stays still.
        page.drag_grab_y = kModRowHeight / 2;
        return true;
    }
    return false;
}

}  // namespace

void buildModsPage(Ui& ui, App& app, float x, float width) {
    ModsPageState& page = app.modsPage;
    // The folder button ends 20 left of the install button, and the profiles select sits 16
    // further left.
    pageButton(ui, {"content.mods.folder", "打开模组文件夹", x + width - 330, 40, 160, 42, 15, 12, ButtonKind::Secondary,
                    false, [&app] { app.openModsFolder(); }});
    pageButton(ui, {"content.mods.install", "+  安装模组", x + width - 150, 40, 150, 42, 15, 12, ButtonKind::Primary,
                    false, [&app] { app.openInstaller({}); }});
    profileSelect(ui, app, x + width - 330 - 16 - kProfileSelectW, 40);
    statistics(ui, app, x, width);

    const float top = kPanelTop;
    Node& panel = placedCard(ui, "content.mods.panel", x, top, width, kPanelHeight);
    // Find focuses the search field, unless the uninstall confirmation is waiting.
    if (page.pending_uninstall == 0) panel.onFind = [&ui] { ui.setFocus(textFieldFocusId("content.mods.search")); };
    const float inner = width - 48, left = x + 24;
    placedText(ui, "content.mods.panel.label", left, top + 20, 260, 36, "加载顺序（拖拽调整）", {18, 0, kInk, TextAlign::Left, true});
    // The search field is kept between 120 and 260 wide: an inner width of 852 leaves 460, so 260
    // is used.
    const float filterW = 120, searchW = std::min(260.0f, std::max(120.0f, inner - 260 - filterW - 12));
    textField(ui, {"content.mods.search", left + inner - filterW - 12 - searchW, top + 16, searchW, 44, &page.search,
                   "搜索模组名称", {}, [&page] { page.search.clear(); }, false, {}});
    {
        auto slot = placedStack(ui, "content.mods.filter_position", left + inner - filterW, top + 16, filterW, 44);
        slot->zIndex = 20;
        slot.children([&] {
            components::SelectBuilder(ui, "content.mods.filter")
                .options({"全部", "已启用", "已禁用"})
                .selectedIndex(static_cast<int>(page.filter))
                .open(page.filter_open)
                .size(filterW, 44)
                .rowHeight(38)
                .style(lightSelect())
                .onSelect([&page](int i) {
                    // The index is clamped to the three ModFilter values before the cast.
                    page.filter = static_cast<ModFilter>(std::clamp(i, 0, 2));
                    page.filter_open = false;
                })
                .onOpenChange([&page](bool open) { page.filter_open = open; })
                .build();
        });
    }

    const float headerY = top + kPanelHeaderHeight;
    placedRect(ui, "content.mods.table.header", left, headerY, inner, kTableHeaderHeight, {0.97f, 0.96f, 1, 1}, 10);
    // The same 108 offset as a row's nameX, plus the panel's left edge, so the header lines up
    // with the names.
    const float nameX = left + kHandleW + kPreviewW + 8;
    const TextSpec headerText{13, 0, kMuted, TextAlign::Left, true};
    placedText(ui, "content.mods.table.name", nameX, headerY, 200, kTableHeaderHeight, "模组名称", headerText);
    placedText(ui, "content.mods.table.state", left + inner - kActionW - kSizeW - kIdW - kStateW, headerY, kStateW,
               kTableHeaderHeight, "状态", headerText);
    placedText(ui, "content.mods.table.id", left + inner - kActionW - kSizeW - kIdW, headerY, kIdW, kTableHeaderHeight, "ID",
               headerText);
    placedText(ui, "content.mods.table.size", left + inner - kActionW - kSizeW, headerY, kSizeW, kTableHeaderHeight, "大小",
               headerText);
    placedText(ui, "content.mods.table.actions", left + inner - kActionW, headerY, kActionW, kTableHeaderHeight, "操作",
               headerText);

    const float listY = headerY + kTableHeaderHeight;
    const std::vector<std::size_t> shown = visibleModIndices(app.mods, page.search, page.filter);
    const bool canDrag = reorderAllowed(page, app.loading);
    // The dragged row's place in the list (all rows are shown while dragging is allowed), or -1.
    int dragged = -1;
    if (canDrag && page.dragging_mod != 0) {
        const auto at = std::find_if(app.mods.begin(), app.mods.end(),
                                     [&](const mods::InstalledMod& m) { return m.id == page.dragging_mod; });
        if (at != app.mods.end()) dragged = static_cast<int>(at - app.mods.begin());
    }
    // With no body text the list shows rows; otherwise the loading, no-mods or no-match text takes
    // the list's place.
    if (const char* text = modsBodyText(app.loaded, !app.mods.empty(), !shown.empty())) {
        placedText(ui, "content.mods.empty", left, listY, inner, kListHeight, text, {16, 0, kMuted, TextAlign::Centre, true});
    } else {
        auto list = placedStack(ui, "content.mods.list_position", left, listY, inner, kListHeight);
        // Controller commands reach navigateMods before the default focus movement; a false return
        // leaves them to it.
        list->onNavigate = [&ui, &app](core::NavigationCommand command, std::string_view focused) {
            return navigateMods(ui, app, command, focused);
        };
        list.children([&] {
            components::ScrollViewProps props;
            props.id = "content.mods.list";
            props.width = inner;
            props.height = kListHeight;
            props.rowCount = static_cast<int>(shown.size());
            props.rowHeight = kModRowHeight;
            props.overscan = static_cast<int>(kVisibleRows);
            props.scrollBarStyle = components::scrollBarStyle(components::lightTheme());
            // Qualified once, so the rows, the edge scroll and listOffset all name the same scroll
            // state.
            const std::string scrollId = ui.qualify(props.id);
            props.row = [&app, &shown, canDrag, &scrollId](Ui& rowUi, int index, float rowWidth) {
                // A row index counts visible rows; shown maps it back to its place in app.mods.
                modRow(rowUi, app, app.mods[shown[static_cast<std::size_t>(index)]], rowWidth, canDrag, scrollId);
            };
            // dragged indexes app.mods, which equals the row index only because canDrag means
            // shown lists every mod.
            props.pinnedRow = dragged;
            // The wheel turned during a drag moves the dragged row with the list.
            if (dragged >= 0) props.onOffsetChange = [&page](float offset) { followListScroll(page, offset); };
            components::scrollView(ui, props);
            // Built after the scroll view, inside the same list stack, with the same qualified id.
            if (dragged >= 0) edgeScroll(ui, app, dragged, scrollId);
        });
    }

    const float footerY = listY + kListHeight;
    placedRect(ui, "content.mods.footer.divider", left, footerY, inner, 1, kLine);
    // The hint stops 300 short of the right, leaving room for the status line and the save button.
    placedText(ui, "content.mods.hint", left, footerY + 10, inner - 300, 44, reorderHint(canDrag),
               {14, 0, kMuted, TextAlign::Left, true});
    if (!page.message.empty()) {
        // The holder's id carries the message's serial, so each message gets a timer of its own. Its
        // first timeout starts the fade, its second, once the fade is over, clears the message: after
        // that nothing on the page asks for frames.
        const std::uint64_t serial = page.message_serial;
        auto holder = placedStack(ui, "content.mods.status_timer." + std::to_string(serial), left + inner - 430,
                                  footerY + 10, 300, 44);
        // The transition's duration follows the animation time scale; the timer must not end before it.
        holder->timeoutSeconds = page.message_fading
                                     ? std::max(kStatusFadeSeconds * core::dsl::animationTimeScale(), 0.001f)
                                     : kStatusShownSeconds;
        holder->onTimeout = [&page, serial] {
            // A timer left from a replaced message does nothing.
            if (page.message_serial != serial) return;
            if (page.message_fading) {
                page.message.clear();
            } else {
                page.message_fading = true;
            }
        };
        holder.children([&] {
            Node& status = placedText(ui, "content.mods.status", 0, 0, 300, 44, page.message,
                                      {14, 0, kSuccess, TextAlign::Right, true});
            // A message that is not fading is fully visible, so a new one shows at once.
            status.opacity = page.message_fading ? 0 : 1;
            // Only the fade animates: a new message shows at once.
            if (page.message_fading) {
                const core::dsl::TransitionParams fade{.duration = kStatusFadeSeconds, .easing = 3};
                status.transition = components::forcedTransition(fade, core::dsl::kTransitionOpacity);
            }
        });
    }
    // The button is disabled unless the last order save failed and nothing else runs; a click
    // retries the save.
    pageButton(ui, {"content.mods.save", saveButtonLabel(page), left + inner - 120, footerY + 12, 120, 40, 14, 10,
                    ButtonKind::Secondary, !saveButtonEnabled(page, app.loading), [&app] { saveModOrder(app); }});
}

namespace {

std::string modName(const App& app, std::uint64_t id) {
    // A mod no longer listed is named by its id, so dialogs still read while the list reloads.
    for (const mods::InstalledMod& mod : app.mods)
        if (mod.id == id) return mod.name;
    return "ID " + std::to_string(id);
}

// "查看冲突": every file the mod shares with other enabled mods, the mods supplying it in load order
// (the first wins), the winner named.
void conflictsDialog(Ui& ui, App& app, float screenW, float screenH, bool claimFocus) {
    ModsPageState& page = app.modsPage;
    const std::uint64_t modId = page.conflicts_dialog;
    const mods::ModConflicts* conflict = page.conflicts.find(modId);
    // A dialog whose mod no longer conflicts, or is no longer in the report, closes itself.
    if (conflict == nullptr || conflict->kind == mods::ConflictKind::None) {
        page.conflicts_dialog = 0;  // resolved meanwhile
        return;
    }
    const std::string id = "mods.conflicts";
    constexpr float kLineH = 48;
    // At most 8 files are listed; the rest are counted on a line of their own.
    const std::size_t shown = std::min<std::size_t>(conflict->contested.size(), 8);
    // Up to 640 wide, shrinking with the screen while keeping 24 of margin on each side.
    const float w = std::min(std::max(screenW - 48, 0.0f), 640.0f), inner = w - 48;
    // 150 of frame, 48 per file and 26 for the count: 3 files give 294, and 12 files show 8 and
    // give 150 + 384 + 26 = 560.
    const float h = 150 + static_cast<float>(shown) * kLineH + (conflict->contested.size() > shown ? 26 : 0);
    const auto close = [&page] { page.conflicts_dialog = 0; };
    modalPanel(
        ui, id, screenW, screenH, w, h,
        [&] {
            placedText(ui, id + ".title", 24, 20, inner, 32, "冲突详情：" + modName(app, modId), {20, 28, kInk});
            placedText(ui, id + ".summary", 24, 54, inner, 22, mods::conflict_summary(*conflict), {14, 20, kMuted});
            for (std::size_t i = 0; i < shown; ++i) {
                // contested holds indices into the report's shared files list.
                const mods::ContestedFile& file = page.conflicts.files[conflict->contested[i]];
                const std::string line = id + ".file." + std::to_string(i);
                const float y = 86 + static_cast<float>(i) * kLineH;
                placedText(ui, line + ".path", 24, y, inner, 22, "0000/" + core::util::pathToUtf8(file.rel),
                           {14, 20, kInk});
                std::string suppliers;
                for (const std::uint64_t supplier : file.mods) {
                    // Suppliers are joined with " > " in load order, so the first named is the one
                    // that takes effect.
                    if (!suppliers.empty()) suppliers += " > ";
                    suppliers += modName(app, supplier);
                }
                placedText(ui, line + ".mods", 24, y + 22, inner, 20,
                           "生效：" + modName(app, file.winner()) + "（顺序：" + suppliers + "）", {13, 18, kMuted});
            }
            if (conflict->contested.size() > shown)
                placedText(ui, id + ".more", 24, 86 + static_cast<float>(shown) * kLineH, inner, 20,
                           "还有 " + std::to_string(conflict->contested.size() - shown) + " 个文件", {13, 18, kMuted});
            pageButton(ui, {id + ".close", "关闭", w - 154, h - 58, 130, 42, 15, 12, ButtonKind::Secondary, false, close});
        },
        [close](const core::KeyboardEvent& event) {
            // Enter and Escape both just close; the dialog changes nothing.
            if (event.keys.enter || event.keys.escape) close();
        },
        claimFocus);
}

// "保存为新方案…" and "重命名" ask for a name; "删除" asks for confirmation.
void profileDialog(Ui& ui, App& app, float screenW, float screenH, bool claimFocus) {
    ProfilesState& profiles = app.modsPage.profiles;
    const DialogActions actions{[&app] { closeProfileDialog(app); }, [&app] { confirmProfileDialog(app); },
                                !profiles.working && !app.modsPage.busy};
    // Deleting only asks for confirmation; saving and renaming share a name entry bound to
    // profiles.name.
    if (profiles.dialog == ProfileDialog::Delete) {
        const std::string id = "mods.profile.delete";
        const float w = std::min(std::max(screenW - 48, 0.0f), 480.0f), h = 220, inner = w - 48;
        modalPanel(
            ui, id, screenW, screenH, w, h,
            [&] {
                placedText(ui, id + ".title", 24, 20, inner, 32, "删除方案", {22, 28, kInk});
                placedText(ui, id + ".message", 24, 62, inner, 56,
                           "确定删除方案“" + profiles.current + "”吗？当前启用的 Mod 和加载顺序不会改变。",
                           {15, 22, kMuted, TextAlign::Left, false, true});
                // The last failed attempt's reason stays shown until the next attempt replaces it.
                placedText(ui, id + ".error", 24, 118, inner, 36, profiles.error, {13, 18, kError, TextAlign::Left, false, true});
                actionRow(ui, id, w, h, actions);
            },
            [actions](const core::KeyboardEvent& event) {
                if (event.keys.enter) actions.confirm();
                if (event.keys.escape) actions.cancel();
            },
            claimFocus);
        return;
    }
    const bool saving = profiles.dialog == ProfileDialog::SaveNew;
    entryDialog(ui, screenW, screenH, "mods.profile.name", saving ? "保存为新方案" : "重命名方案",
                saving ? "把当前启用的 Mod 和加载顺序保存为一个方案，之后可在“方案”中一键切换。"
                       : "为方案“" + profiles.current + "”输入新名称。",
                &profiles.name, "方案名称", profiles.error, actions, claimFocus);
}

}  // namespace

void buildModsOverlays(Ui& ui, App& app, float screenW, float screenH, bool claimFocus) {
    ModsPageState& page = app.modsPage;
    // Off the Mods page nothing is drawn, though a pending menu or dialog stays recorded in the
    // page state.
    if (app.page != Page::Mods) return;
    if (page.context_mod != 0) {
        components::ContextMenuStyle style;
        style.fill = {1, 1, 1, 1};
        style.itemHover = {0.96f, 0.94f, 1, 1};
        style.itemPressed = {0.92f, 0.89f, 1, 1};
        style.text = kInk;
        style.lastItemText = kError;
        style.border = {0.84f, 0.82f, 0.92f, 1};
        style.shadow = {true, 0, 8, 18, 0, {0.2f, 0.14f, 0.4f, 0.16f}, false};
        const std::uint64_t id = page.context_mod;
        // "查看冲突" only for a mod in conflict; "卸载 Mod" stays last (drawn in red).
        const mods::ModConflicts* conflict = page.conflicts.find(id);
        const bool contested = conflict != nullptr && conflict->kind != mods::ConflictKind::None;
        // The rows are the folder row, the conflict row when the mod is contested, then the
        // uninstall row, so uninstall's index is 2 or 1.
        std::vector<std::string> items = {"打开 Mod 文件夹"};
        if (contested) items.push_back("查看冲突");
        items.push_back("卸载 Mod");
        components::ContextMenuBuilder(ui, "mods.menu")
            .items(items)
            .open(true)
            .window(screenW, screenH)
            .position(page.menu_x, page.menu_y)
            .menuWidth(180)
            .itemHeight(40)
            .zIndex(90)
            .style(style)
            .onSelect([&app, id, contested](int item) {
                if (item == 0) openModFolder(app, id);
                if (contested && item == 1) app.modsPage.conflicts_dialog = id;
                if (item == (contested ? 2 : 1)) requestUninstall(app, id);
                // Any choice closes the menu.
                app.modsPage.context_mod = 0;
            })
            .onClose([&page] { page.context_mod = 0; })
            .build();
    }
    if (page.conflicts_dialog != 0) conflictsDialog(ui, app, screenW, screenH, claimFocus);
    if (page.profiles.dialog != ProfileDialog::None) profileDialog(ui, app, screenW, screenH, claimFocus);
    if (page.pending_uninstall != 0) {
        const auto it = std::find_if(app.mods.begin(), app.mods.end(),
                                     [&](const mods::InstalledMod& m) { return m.id == page.pending_uninstall; });
        // A mod that left the list meanwhile cancels the confirmation.
        if (it == app.mods.end()) {
            page.pending_uninstall = 0;
            return;
        }
        const std::string id = "mods.uninstall";
        const float w = std::min(std::max(screenW - 48, 0.0f), 480.0f), h = 220, inner = w - 48;
        const auto cancel = [&page] { page.pending_uninstall = 0; };
        const auto confirm = [&app] { confirmUninstall(app); };
        modalPanel(
            ui, id, screenW, screenH, w, h,
            [&] {
                placedText(ui, id + ".title", 24, 20, inner, 32, "卸载模组", {22, 28, kInk});
                placedText(ui, id + ".message", 24, 62, inner, 80,
                           "确定卸载“" + it->name + "”吗？游戏文件会按剩余模组顺序重新加载。",
                           {15, 22, kMuted, TextAlign::Left, false, true});
                pageButton(ui, {id + ".cancel", "取消", std::max(w - 304, 24.0f), h - 58, 130, 42, 15, 12,
                                ButtonKind::Secondary, false, cancel});
                pageButton(ui, {id + ".confirm", "确认卸载", std::max(w - 304, 24.0f) + 142, h - 58, 138, 42, 15, 12,
                                ButtonKind::Primary, page.busy, confirm});
            },
            [cancel, confirm](const core::KeyboardEvent& event) {
                if (event.keys.enter) confirm();
                if (event.keys.escape) cancel();
            },
            claimFocus);
    }
}

}  // namespace plexo::pages
