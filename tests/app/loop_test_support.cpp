/*
 * Provides a window content that counts every call the main loop makes into a shared ContentLog, a
 * factory that builds it, and the LoopTest fixture that starts a real MainLoop with that content.
 * The log outlives the content, so a test can still read the counters, and the destroyed flag,
 * after the loop has deleted it. SetUp installs an idle hook that runs onIdleWait and, while
 * postBeforeWait is set, posts an empty GLFW event so the wait returns at once. TearDown destroys
 * the loop and then resumes the background jobs.
 */
#include "tests/app/loop_test_support.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "core/dsl/background_jobs.h"
#include "core/render/current_backend.h"
#include "core/render/render_backend.h"
#include "tests/app/ui_window_support.h"

namespace plexo::testing {

bool RecordingContent::attach(GLFWwindow* window) {
    ++log_->attaches;
    log_->window = window;
    // A factory built with AttachResult::Fails makes this return false.
    return attachOk_;
}

bool RecordingContent::update(const app::FrameUpdate& frame) {
    ++log_->updates;
    if (frame.force) ++log_->forcedUpdates;
    log_->inputs.push_back(frame.input);
    // The hook runs after the counters are bumped, so it already sees this update counted.
    if (log_->onUpdate) log_->onUpdate();
    return false;
}

// Clears the whole screen with the scissor off and reports one full paint with one clear and one
// pass. Without a current backend nothing is drawn, but the same report is returned.
app::PaintReport RecordingContent::paint(const app::PaintRequest& request) {
    ++log_->paints;
    if (auto* backend = core::render::currentBackend()) {
        backend->bindScreen();
        backend->setScissor(core::render::ScissorMode::Off, {}, request.framebufferHeight);
        backend->clear(request.clearColor);
    }
    app::PaintReport report;
    report.valid = true;
    report.full = true;
    report.width = request.framebufferWidth;
    report.height = request.framebufferHeight;
    report.clears = 1;
    report.passes = 1;
    return report;
}

app::WindowContentFactory recording(std::shared_ptr<ContentLog> log, AttachResult attach) {
    return [log, attach]() -> std::unique_ptr<app::WindowContent> {
        return std::make_unique<RecordingContent>(log, attach == AttachResult::Succeeds);
    };
}

// paints is a reference, so the comparison sees paints made during stretch. Counts of 4 before and
// 4 after return true on the first try; three stretches that each paint return false.
bool eventuallyIdle(const std::function<void()>& stretch, const int& paints) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const int before = paints;
        stretch();
        if (paints == before) return true;
    }
    return false;
}

void LoopTest::SetUp() {
    app::MainLoopOptions options;
    options.mainContent = recording(mainLog);
    options.beforeIdleWait = [this] {
        if (onIdleWait) onIdleWait();
        if (postBeforeWait.load()) glfwPostEmptyEvent();
    };
    loop_ = std::make_unique<app::MainLoop>(std::move(options));
    const bool started = loop_->start();
    // A loop that failed to start is dropped before the window requirement is checked.
    if (!started) loop_.reset();
    PLEXO_REQUIRE_WINDOW(started);
}

void LoopTest::TearDown() {
    loop_.reset();
    // The loop's shutdown stopped the job pool; the window tests after this one in the same program
    // decode their pictures on it.
    core::dsl::resumeJobs();
}

void LoopTest::passes(int count) {
    // An ASSERT failure returns only from this helper, so the remaining passes are skipped.
    for (int i = 0; i < count; ++i) ASSERT_TRUE(loop_->runPass()) << "the loop ended at pass " << i;
}

}  // namespace plexo::testing
