#pragma once
// A main loop showing a compose function in a real window under Xvfb, and what the tests read back
// from it: the paints of a stretch of passes and the retained canvas's pixels.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/main_loop.h"
#include "app/ui_content.h"
#include "core/dsl/paint_stats.h"

namespace plexo::testing {

struct CanvasPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // rows top to bottom

    const unsigned char* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
    int luminance(int x, int y) const {
        const unsigned char* p = at(x, y);
        return (p[0] * 30 + p[1] * 59 + p[2] * 11) / 100;
    }
    // As the window shows it (opaque).
    bool savePng(const char* path) const;
};

class UiWindowTest : public ::testing::Test {
protected:
    void TearDown() override { loop_.reset(); }

    // Opens the main window with `options`' content and runs a few passes; false without a display.
    bool start(app::UiContentOptions options);
    // Runs `count` passes and returns the paints they made (each paint's published stats).
    std::vector<core::dsl::PaintStats> passes(int count);

    GLFWwindow* window() const { return loop_->window(); }
    app::UiContent& content() { return *content_; }
    core::dsl::Ui& ui() { return content_->ui(); }
    app::MainLoop& loop() { return *loop_; }
    // The retained canvas as last painted.
    CanvasPixels readCanvas();

private:
    std::unique_ptr<app::MainLoop> loop_;
    app::UiContent* content_ = nullptr;
};

// Sum of the repainted pixels of `paints`, and whether any of them drew.
std::uint64_t dirtyPixels(const std::vector<core::dsl::PaintStats>& paints);
int drawCalls(const std::vector<core::dsl::PaintStats>& paints);

}  // namespace plexo::testing
