/*
 * Builds the frame-statistics window title. addPaintReport adds each paint's counters into the
 * sums kept in WindowState. updateTitleStatistics runs at most once per elapsed second and only
 * when the statistics are on. It samples process load, turns the sums into per-frame averages
 * through formatStatsTitle, sets the title and zeroes every counter. formatStatsTitle chooses one
 * of four layouts, depending on whether a GPU load and paint timings exist. Every title is cut to
 * 511 bytes on a UTF-8 boundary.
 */
#include "app/title_stats.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "app/settings/app_settings.h"
#include "app/window_state.h"

namespace app {

namespace {

constexpr std::size_t kMaxTitleBytes = 511;

__attribute__((format(printf, 1, 2))) std::string format(const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    va_list copy;
    va_copy(copy, args);
    // The first vsnprintf, with a null buffer, only measures the output. It uses a copy because it
    // consumes the va_list that the second call still needs.
    const int needed = std::vsnprintf(nullptr, 0, pattern, copy);
    va_end(copy);
    std::string text;
    if (needed > 0) {
        // One extra byte holds the NUL that vsnprintf writes; the resize after the call drops it.
        // An empty or failed format leaves `text` empty.
        text.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(text.data(), text.size(), pattern, args);
        text.resize(static_cast<std::size_t>(needed));
    }
    va_end(args);
    return text;
}

// Cuts to at most kMaxTitleBytes without splitting a UTF-8 sequence.
std::string limitTitle(std::string text) {
    if (text.size() <= kMaxTitleBytes) return text;
    // This walks back over continuation bytes. If a three-byte character starts at byte 510, byte
    // 511 is a continuation, so `end` becomes 510 and the whole character is dropped.
    std::size_t end = kMaxTitleBytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

}  // namespace

void addPaintReport(WindowState& state, const PaintReport& report) {
    if (!report.valid) return;
    const double pixels = static_cast<double>(report.width) * static_cast<double>(report.height);
    FrameStatSums& s = state.statSums;
    s.dirtyRects += report.dirtyRectCount;
    // A full repaint counts as 100%. Otherwise dirty pixels are taken as a share of the canvas:
    // 50000 of a 1000×500 canvas adds 10.
    s.dirtyAreaPercent += report.full ? 100.0 : (pixels > 0.0 ? report.dirtyPixels * 100.0 / pixels : 0.0);
    s.copyAreaPercent += pixels > 0.0 ? report.copiedPixels * 100.0 / pixels : 0.0;
    s.rectDraws += report.rectDraws;
    s.polygonDraws += report.polygonDraws;
    s.textPreparations += report.textPreparations;
    s.textDraws += report.textDraws;
    s.imageDraws += report.imageDraws;
    s.clears += report.clears;
    s.passes += report.passes;
    s.copies += report.copies;
    ++state.statFrames;
    if (report.full) ++state.fullFrames;
    if (report.canvasUsed) ++state.cachedFrames;
    if (report.canvasRecreated) ++state.rebuiltFrames;
}

std::string formatStatsTitle(const std::string& title, const WindowState& state, double elapsedSeconds,
                             const platform::LoadSample& load) {
    const std::string cpu = load.cpuValid ? format("%.0f%%", load.cpuPercent) : std::string("n/a");
    // NaN marks that no paint time was recorded in this interval.
    const double paintAverage =
        state.paintCount > 0 ? state.paintMsTotal / state.paintCount : std::numeric_limits<double>::quiet_NaN();

    std::string suffix;
    if (state.statFrames > 0) {
        // Sums become per-frame averages. For example, 120 dirty rects over 60 frames shows as
        // "Dirty 2.0".
        const double n = std::max(1, state.statFrames);
        const FrameStatSums& s = state.statSums;
        suffix = format(" | Dirty %.1f/%.0f%% | Draw R%.0f P%.0f TP%.0f T%.0f I%.0f | Pass %.1f C%.1f B%.1f/%.0f%% | "
                      "Full %.0f%% Cache %.0f%% Re %.0f%%",
                      s.dirtyRects / n, s.dirtyAreaPercent / n, s.rectDraws / n, s.polygonDraws / n,
                      s.textPreparations / n, s.textDraws / n, s.imageDraws / n, s.passes / n, s.clears / n,
                      s.copies / n, s.copyAreaPercent / n, state.fullFrames * 100.0 / n, state.cachedFrames * 100.0 / n,
                      state.rebuiltFrames * 100.0 / n);
    }

    const double fps = elapsedSeconds > 0.0 ? state.framesSinceTitle / elapsedSeconds : 0.0;
    const bool havePaint = !std::isnan(paintAverage);
    const char* name = title.c_str();
    std::string text;
    // Without a GPU load, the average paint time fills the GPU slot in ms. With both values, it
    // moves to a separate "Render" field.
    if (!load.gpuValid && !havePaint) {
        text = format("%s - %.0f FPS | CPU %s | GPU n/a%s", name, fps, cpu.c_str(), suffix.c_str());
    } else if (!load.gpuValid) {
        text = format("%s - %.0f FPS | CPU %s | GPU %.2f ms%s", name, fps, cpu.c_str(), paintAverage, suffix.c_str());
    } else if (!havePaint) {
        text = format("%s - %.0f FPS | CPU %s | GPU %.0f%%%s", name, fps, cpu.c_str(), load.gpuPercent, suffix.c_str());
    } else {
        text = format("%s - %.0f FPS | CPU %s | GPU %.0f%% | Render %.2f ms%s", name, fps, cpu.c_str(), load.gpuPercent,
                      paintAverage, suffix.c_str());
    }
    return limitTitle(std::move(text));
}

std::string initialStatsTitle(const std::string& title) { return limitTitle(title + " - 0 FPS"); }

void updateTitleStatistics(GLFWwindow* window, WindowState& state, double now) {
    if (!appShowFrameStats()) return;
    const double elapsed = now - state.lastTitleUpdate;
    // Before a full second has passed, the counters keep accumulating and the title stays as it
    // is.
    if (elapsed < 1.0) return;
    platform::LoadSample load;
    if (state.perfMonitor) load = state.perfMonitor->sample(elapsed);
    glfwSetWindowTitle(window, formatStatsTitle(appTitle(), state, elapsed, load).c_str());
    // The reset makes the next title describe only the new interval.
    state.lastTitleUpdate = now;
    state.framesSinceTitle = 0;
    state.paintMsTotal = 0.0;
    state.statSums = {};
    state.paintCount = 0;
    state.statFrames = 0;
    state.fullFrames = 0;
    state.cachedFrames = 0;
    state.rebuiltFrames = 0;
}

}  // namespace app
