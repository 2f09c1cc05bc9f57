#pragma once
// The home page: disk space of the installed mods and the card with the game folder and the website.

#include "core/dsl/ui.h"

namespace plexo::pages {

class App;

// Emits the page body for the content area at `left` with width `width`.
void buildHomePage(core::dsl::Ui& ui, App& app, float left, float width);

// The bottom of the page body (from the content area's top), for the scroll range.
float homePageBottom(const App& app, float width);

}  // namespace plexo::pages
