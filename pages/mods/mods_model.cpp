/*
 * Decides what the mods page shows and where a drag lands, from the App's installed list and a
 * ModsPageState, without touching the store or drawing anything. Search and filter pick the
 * visible row indices. Those, with the loaded flag, choose between rows and a body text. Drag
 * distance becomes a target index that moveMod applies, and the footer's save button, counts and
 * status line read the page flags. The profiles select gets its rows, a memoised check of whether
 * the current profile still matches the list, and the profile to keep after a reload.
 */
#include "pages/mods/mods_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace plexo::pages {

namespace {

// Folds only A to Z, so every other byte passes unchanged, including each byte of a multibyte
// UTF-8 name: a Chinese search term matches byte for byte.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool containsIgnoringAsciiCase(std::string_view text, std::string_view term) {
    // Needed for empty names: std::search with an empty term returns text.begin(), which equals
    // text.end() when the name is empty too, so without this guard such a row would vanish under
    // an empty search.
    if (term.empty()) return true;
    const auto equal = [](char a, char b) { return asciiLower(a) == asciiLower(b); };
    return std::search(text.begin(), text.end(), term.begin(), term.end(), equal) != text.end();
}

}  // namespace

bool modMatches(const mods::InstalledMod& mod, std::string_view search, ModFilter filter) {
    // The filter is checked before the text; ModFilter::All lets every mod through to the search.
    if (filter == ModFilter::Enabled && !mod.enabled) return false;
    if (filter == ModFilter::Disabled && mod.enabled) return false;
    return containsIgnoringAsciiCase(mod.name, search);
}

std::vector<std::size_t> visibleModIndices(const std::vector<mods::InstalledMod>& mods, std::string_view search,
                                           ModFilter filter) {
    std::vector<std::size_t> shown;
    // At most every mod is shown, so one reservation covers any search and filter.
    shown.reserve(mods.size());
    for (std::size_t i = 0; i < mods.size(); ++i) {
        if (modMatches(mods[i], search, filter)) shown.push_back(i);
    }
    return shown;
}

const char* modsBodyText(bool loaded, bool anyMods, bool anyVisible) {
    // Order matters: before the first load the loading text shows even for an empty list; after
    // it, an empty list says none are installed, and a list whose rows are all filtered out says
    // nothing matches.
    if (!loaded) return kModsLoadingText;
    if (anyVisible) return nullptr;
    return anyMods ? kNoMatchText : kNoModsText;
}

bool reorderAllowed(const ModsPageState& state, bool loading) {
    // Drops are taken only when every row is shown and no reload runs, so a row's index on screen
    // equals its index in the App's list.
    return state.search.empty() && state.filter == ModFilter::All && !loading;
}

const char* reorderHint(bool allowed) { return allowed ? kReorderHint : kReorderBlockedHint; }

std::size_t dropTarget(std::size_t from, float dy, std::size_t count) {
    // Guards count - 1 below, which would wrap for an empty list.
    if (count == 0) return 0;
    // std::round rounds halves away from zero.
    const double target = static_cast<double>(from) + std::round(static_cast<double>(dy) / kModRowHeight);
    // Clamping in double before the cast keeps a negative target from wrapping: with row height
    // 78, from 2 and dy 100 gives 2 + round(1.28) = 3, and from 0 and dy -200 gives -3, clamped to
    // 0.
    return static_cast<std::size_t>(std::clamp(target, 0.0, static_cast<double>(count - 1)));
}

bool moveMod(std::vector<mods::InstalledMod>& mods, std::size_t from, std::size_t to) {
    // A false return means the list is unchanged.
    if (from >= mods.size() || to >= mods.size() || from == to) return false;
    // Moving down rotates [from, to] left by one: from 1 to 3 in A B C D E gives A C D B E. Moving
    // up rotates [to, from] right: from 3 to 1 gives A D B C E.
    if (from < to) {
        std::rotate(mods.begin() + static_cast<std::ptrdiff_t>(from), mods.begin() + static_cast<std::ptrdiff_t>(from) + 1,
                    mods.begin() + static_cast<std::ptrdiff_t>(to) + 1);
    } else {
        std::rotate(mods.begin() + static_cast<std::ptrdiff_t>(to), mods.begin() + static_cast<std::ptrdiff_t>(from),
                    mods.begin() + static_cast<std::ptrdiff_t>(from) + 1);
    }
    return true;
}

std::vector<std::uint64_t> modIds(const std::vector<mods::InstalledMod>& mods) {
    std::vector<std::uint64_t> ids;
    ids.reserve(mods.size());
    for (const mods::InstalledMod& mod : mods) ids.push_back(mod.id);
    return ids;
}

const char* saveButtonLabel(const ModsPageState& state) {
    // Saving takes precedence, so a retry that is running shows its progress rather than the old
    // failure.
    if (state.order_saving) return "保存中…";
    if (state.order_failed) return "重试保存";
    return "已保存";
}

bool saveButtonEnabled(const ModsPageState& state, bool loading) {
    // Only clickable after a failed save, and never while a save, another job or a list reload
    // runs.
    return state.order_failed && !state.order_saving && !state.busy && !loading;
}

ModCounts modCounts(const std::vector<mods::InstalledMod>& mods) {
    ModCounts counts;
    counts.total = mods.size();
    for (const mods::InstalledMod& mod : mods) counts.enabled += mod.enabled ? 1 : 0;
    // The disabled count is derived from the other two, so the three cards always add up.
    counts.disabled = counts.total - counts.enabled;
    return counts;
}

void showStatus(ModsPageState& state, std::string message) {
    state.message = std::move(message);
    // The page's status timer is keyed by this serial, so showing the same text again restarts its
    // full display time; clearing the fade flag shows it at once.
    ++state.message_serial;
    state.message_fading = false;
}

void followListScroll(ModsPageState& state, float offset) {
    // The scroll since the drag began; only the change since the last call is added to drag_dy.
    // With a start offset of 100, offsets 130 then 150 add 30 and then 20.
    const float scrolled = offset - state.drag_start_offset;
    state.drag_dy += scrolled - state.drag_scrolled;
    state.drag_scrolled = scrolled;
}

float edgeScrollSpeed(float y, float height) {
    // The band is at most half the viewport, so the top and bottom bands never overlap: for the
    // list's 468 the band is 40.
    const float band = std::min(kEdgeScrollBand, std::max(height, 0.0f) / 2);
    // A zero or negative height, or a NaN, gives no scrolling and avoids dividing by zero below.
    if (!(band > 0)) return 0;
    const float depth = y < band ? band - y : y > height - band ? y - (height - band) : 0;
    // With band 40, y = 10 is 30 deep and scrolls at 450 upwards; y = -40 is 80 deep and scrolls
    // at 1200; depth 160 or more hits the 2400 cap. Between the bands depth is 0, so the speed is
    // 0.
    const float speed = std::min(depth / band * kEdgeScrollSpeed, kEdgeScrollMaxSpeed);
    return y < band ? -speed : speed;
}

std::string profileFieldText(const ProfilesState& profiles) {
    return "方案：" + (profiles.current.empty() ? std::string("未选择") : profiles.current);
}

std::vector<ProfileMenuItem> profileMenu(const ProfilesState& profiles, bool changed) {
    std::vector<ProfileMenuItem> items;
    for (const mods::Profile& profile : profiles.list) items.push_back({profile.name, ProfileMenuAction::Apply, profile.name});
    items.push_back({"保存为新方案…", ProfileMenuAction::SaveNew, {}});
    // Saving changes, renaming and deleting need a current profile that is still saved; a stale or
    // empty name gets only "保存为新方案…".
    if (mods::find_profile(profiles.list, profiles.current) != nullptr) {
        if (changed) items.push_back({"保存更改到“" + profiles.current + "”", ProfileMenuAction::SaveChanges, profiles.current});
        items.push_back({"重命名", ProfileMenuAction::Rename, profiles.current});
        items.push_back({"删除", ProfileMenuAction::Delete, profiles.current});
    }
    return items;
}

bool profileChanged(ProfilesState& profiles, const std::vector<mods::InstalledMod>& installed, std::uint64_t generation) {
    // checked_generation starts at the largest value, so the first call always computes;
    // afterwards a new list load or another chosen profile recomputes it.
    if (profiles.checked_generation != generation || profiles.checked_profile != profiles.current) {
        const mods::Profile* profile = mods::find_profile(profiles.list, profiles.current);
        // No saved profile under the current name counts as unchanged, so no badge shows when
        // nothing is chosen.
        profiles.changed = profile != nullptr && mods::profile_differs(*profile, installed);
        profiles.checked_generation = generation;
        profiles.checked_profile = profiles.current;
    }
    return profiles.changed;
}

std::string currentProfileAfterLoad(const std::vector<mods::Profile>& list, const std::string& current,
                                    const std::vector<mods::InstalledMod>& installed) {
    // The first profile matching the store wins when several do; none matching gives "", shown as
    // "未选择".
    if (mods::find_profile(list, current) != nullptr) return current;
    for (const mods::Profile& profile : list)
        if (!mods::profile_differs(profile, installed)) return profile.name;
    return {};
}

bool modsDialogOpen(const ModsPageState& state) {
    // Any of the three dialogs counts, including a profile dialog whose job is still running.
    return state.pending_uninstall != 0 || state.conflicts_dialog != 0 || state.profiles.dialog != ProfileDialog::None;
}

}  // namespace plexo::pages
