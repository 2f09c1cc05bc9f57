#pragma once
// The gallery's components page: every component of components/ in the light theme the application
// uses, live (fields edit, switches toggle, the select opens, the menu and the dialog open from
// buttons). Used for the screenshot in docs/, for pixel checks and by hand.

#include <memory>
#include <string>

#include "app/ui_content.h"
#include "core/dsl/ui.h"

namespace app::gallery {

struct ComponentsPageState {
    std::string search;
    std::string notes = "多行输入：\n换行、撤销与重做。";
    bool autoUpdate = true;
    bool startWithSystem = false;
    bool compact = true;
    bool selectOpen = true;
    int selected = 1;
    bool menuOpen = true;
    bool dialogOpen = false;
    int clicks = 0;
    int menuChoice = -1;
};

// Node ids (under the root id "components") tests point at.
inline constexpr const char* kComponentsRoot = "components";

core::dsl::Ui::ComposeFunction componentsCompose(std::shared_ptr<ComponentsPageState> state);

UiContentOptions componentsContent(std::shared_ptr<ComponentsPageState> state);

}  // namespace app::gallery
