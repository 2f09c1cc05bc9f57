#pragma once
// The modal dialog: a backdrop over the whole screen and an animated panel holding a title, a
// message and two action buttons, or custom content. A dialog is on screen while its caller builds
// it; `open` selects the open or closed look and the panel animates between them. While open,
// Escape runs the cancel action; clicks on the panel never reach the backdrop, and the wheel over
// the dialog never reaches what lies beneath.
//
// Nodes (ids under `id`): id (Stack) > ".backdrop" (Rect), ".panel" (Stack) > ".panel.bg",
// ".panel.hit" (Rects), then either the content or ".title", ".message" (Text), ".actions" (Row) >
// ".secondary", ".primary" (buttons).

#include <functional>
#include <string>
#include <utility>

#include "components/button.h"
#include "components/theme.h"
#include "core/dsl/ui.h"

namespace components {

struct DialogStyle {
    Color backdrop;
    Color panel;
    Color panelBorder;
    Color titleColor;
    Color messageColor;
    Color primary;
    Color secondary;
    Color primaryHover;
    Color primaryPressed;
    Color secondaryHover;
    Color secondaryPressed;
    core::dsl::Shadow shadow;
    float radius = 18;
};

DialogStyle dialogStyle(const Theme& theme);
// The fixed palette every dialog of the application uses.
DialogStyle lightDialogStyle();

struct DialogProps {
    DialogProps(core::dsl::Ui& ui, std::string id) : ui(ui), id(std::move(id)) {}

    core::dsl::Ui& ui;
    std::string id;
    DialogStyle style = dialogStyle(darkTheme());
    core::dsl::TransitionParams transition{true, 0.16f, 0, 4, core::dsl::kTransitionAll};
    core::dsl::ClickHandler onConfirm;
    core::dsl::ClickHandler onCancel;  // empty: the cancel action is onClose
    core::dsl::ClickHandler onClose;   // backdrop click
    // Builds the panel's content (positioned relative to the panel); empty: title, message, actions.
    std::function<void()> content;
    std::string title = "Dialog";
    std::string message = "Use dialogs for focused confirmation or short blocking workflows.";
    std::string confirmLabel = "Confirm";
    std::string cancelLabel = "Cancel";
    bool open = false;
    float screenWidth = 800;  // the area the dialog covers, normally the Screen
    float screenHeight = 600;
    float preferredWidth = 420;
    float preferredHeight = 220;
    int zIndex = 1000;
};

// The panel's place and the standard content's sizes (logical units).
struct DialogMetrics {
    float panelX = 0;
    float panelY = 0;
    float panelW = 0;
    float panelH = 0;
    float innerW = 0;
    float buttonW = 0;
    float actionsW = 0;
    float actionsX = 0;  // relative to the panel
    float actionsY = 0;
};
DialogMetrics dialogMetrics(const DialogProps& props);

void dialog(const DialogProps& props);

// An open dialog in the light palette, 600 × 230 preferred, with "确定" and "关闭"; `onDone` is its
// confirm, cancel and close action.
void messageBox(core::dsl::Ui& ui, const core::dsl::Screen& screen, const std::string& id, const std::string& title,
                const std::string& message, core::dsl::ClickHandler onDone);

}  // namespace components
