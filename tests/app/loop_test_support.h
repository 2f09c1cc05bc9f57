#pragma once
// A main loop under test: real windows, a content that records what the loop asks of it, and
// passes that never block (an empty event is posted before every wait unless a test blocks on
// purpose).

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "app/main_loop.h"
#include "app/window_content.h"

namespace plexo::testing {

struct ContentLog {
    int attaches = 0;
    int detaches = 0;
    int updates = 0;
    int forcedUpdates = 0;
    int paints = 0;
    int releases = 0;
    bool destroyed = false;
    GLFWwindow* window = nullptr;
    std::vector<app::InputMode> inputs;
    std::function<void()> onUpdate;  // runs inside every update
    app::EscapeKey escape = app::EscapeKey::NotTracked;  // what the content reports after each update
};

class RecordingContent final : public app::WindowContent {
public:
    RecordingContent(std::shared_ptr<ContentLog> log, bool attachSucceeds) : log_(std::move(log)), attachOk_(attachSucceeds) {}
    ~RecordingContent() override { log_->destroyed = true; }

    bool attach(GLFWwindow* window) override;
    void detach(GLFWwindow*) override { ++log_->detaches; }
    bool pointerChanged(GLFWwindow*, double) const override { return false; }
    bool animating() const override { return false; }
    bool update(const app::FrameUpdate& frame) override;
    app::PaintReport paint(const app::PaintRequest& request) override;
    void release() override { ++log_->releases; }
    app::EscapeKey lastEscape() const override { return log_->escape; }

private:
    std::shared_ptr<ContentLog> log_;
    bool attachOk_;
};

enum class AttachResult { Succeeds, Fails };
app::WindowContentFactory recording(std::shared_ptr<ContentLog> log, AttachResult attach = AttachResult::Succeeds);

// Runs `stretch` up to three times until `paints` stays unchanged over one of them.
bool eventuallyIdle(const std::function<void()>& stretch, const int& paints);

class LoopTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `count` passes; each must keep the loop running.
    void passes(int count);
    app::MainLoop& loop() { return *loop_; }
    GLFWwindow* mainWindow() { return loop_->window(); }
    app::SecondaryWindow* secondary(std::size_t index) { return loop_->secondaryWindows().windows().at(index).get(); }

    std::shared_ptr<ContentLog> mainLog = std::make_shared<ContentLog>();
    // When false, the next wait really blocks until something wakes the loop.
    std::atomic<bool> postBeforeWait{true};
    std::function<void()> onIdleWait;  // runs right before the loop blocks

private:
    std::unique_ptr<app::MainLoop> loop_;
};

}  // namespace plexo::testing
