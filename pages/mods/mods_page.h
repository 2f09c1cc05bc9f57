#pragma once
// The mods page: statistics, the list of installed mods in load order with switches, drag handles and
// a menu per row, the hint and save button under it. buildModsPage builds the page body inside the
// content area (x, width as the other pages); buildModsOverlays the row menu and the uninstall
// confirmation over the whole window.

#include "core/dsl/ui.h"

namespace plexo::pages {

class App;

// Height of the page body below the title, from its top (for the content area's scroll range).
float modsPageBottom();

void buildModsPage(core::dsl::Ui& ui, App& app, float x, float width);
void buildModsOverlays(core::dsl::Ui& ui, App& app, float screenW, float screenH, bool claimFocus);

}  // namespace plexo::pages
