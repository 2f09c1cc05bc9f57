#pragma once
// Shared helpers of the component tests: a harness whose compose function the test sets, frames
// and colours looked up by id, and keyboard events fed through the fake window.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/dsl/ui.h"
#include "tests/core/dsl/ui_harness.h"

namespace plexo::testing {

// A window-sized harness (800 × 600 unless set) building whatever `compose` holds at that moment.
struct ComponentHarness : UiHarness {
    std::function<void(core::dsl::Ui&, const core::dsl::Screen&)> compose;

    ComponentHarness(int w = 800, int h = 600)
        : UiHarness([this](core::dsl::Ui& ui, const core::dsl::Screen& s) {
              if (compose) compose(ui, s);
          }) {
        width = w;
        height = h;
    }

    core::dsl::Node& node(std::string_view id) {
        core::dsl::Node* n = ui.find(id);
        if (n == nullptr) {
            ADD_FAILURE() << "no node " << id;
            static core::dsl::Node none;
            return none;
        }
        return *n;
    }
    bool has(std::string_view id) const { return ui.find(id) != nullptr; }
    core::Rect frameOf(std::string_view id) { return node(id).frame; }

    // One frame with these keys typed.
    void keys(core::KeyboardEvent event) {
        window.keys = std::move(event);
        frame();
    }
    void type(std::string text) {
        core::KeyboardEvent e;
        e.text = std::move(text);
        keys(std::move(e));
    }
    void key(void (*set)(core::KeyFlags&), bool shift = false) {
        core::KeyboardEvent e;
        set(e.keys);
        e.shift = shift;
        keys(std::move(e));
    }
    void click(double x, double y) {
        moveTo(x, y);
        press();
        release();
    }
    void wheel(double x, double y, double notches) {
        moveTo(x, y);
        window.wheelY = notches;
        frame();
    }
};

inline void expectRect(const core::Rect& r, float x, float y, float w, float h, const char* what) {
    EXPECT_NEAR(r.x, x, 1e-3) << what;
    EXPECT_NEAR(r.y, y, 1e-3) << what;
    EXPECT_NEAR(r.w, w, 1e-3) << what;
    EXPECT_NEAR(r.h, h, 1e-3) << what;
}

inline void expectColor(const core::dsl::Color& c, const core::dsl::Color& want, const char* what) {
    EXPECT_NEAR(c.r, want.r, 1e-4) << what;
    EXPECT_NEAR(c.g, want.g, 1e-4) << what;
    EXPECT_NEAR(c.b, want.b, 1e-4) << what;
    EXPECT_NEAR(c.a, want.a, 1e-4) << what;
}

}  // namespace plexo::testing
