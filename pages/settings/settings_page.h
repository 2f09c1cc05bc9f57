#pragma once
// The settings page: choose the game folder again, send feedback, migrate the legacy tool's mods.

#include "core/dsl/ui.h"

namespace plexo::pages {

class App;

void buildSettingsPage(core::dsl::Ui& ui, App& app, float left, float width);

}  // namespace plexo::pages
