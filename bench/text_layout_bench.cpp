// Times text layout with the real fonts and prints the figures:
//   - resident memory before and after loading the font stack (the CJK collection is shared),
//   - the first layout (shaping + rasterising) of a 200-character mixed Chinese/Latin paragraph,
//   - a re-layout of the same text once shaping and glyphs are cached,
//   - shaping alone of a string never seen before.
// Run from the build's bin/ folder (like the program) so asset fonts are found the same way.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "core/render/font_resolution.h"
#include "core/render/font_stack.h"
#include "core/render/text_measure.h"
#include "core/render/text_primitive.h"

namespace {

using namespace core::render;
using Clock = std::chrono::steady_clock;

double residentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0.0;
}

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string paragraph() {
    // 200 code points: Chinese with Latin words, digits and punctuation, as the mod pages show.
    const std::u32string text =
        U"Plexo 模组管理器可以安装、启用和卸载 Master Duel 的模组。每个模组的文件在替换前都会备份，"
        U"所以任何时候都能恢复原始游戏数据。Download 页面列出在线目录中的 mods，点击即可下载并安装；"
        U"版本 2.1.0 修复了 ZIP 包名称乱码的问题，并加快了启动速度。如果游戏目录无法找到，请在设置中选择 "
        U"Steam 库文件夹，然后重新扫描。卡图、音效与界面文字都可以替换，顺序越靠前的模组优先级越高。";
    std::u32string cut = text.substr(0, 200);
    std::string out;
    for (char32_t c : cut) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

int main() {
    const std::string text = paragraph();
    std::printf("font roles on this machine:\n");
    const auto show = [](const char* role, const FontFile& f) {
        std::printf("  %-10s %s (face %d)\n", role, f.path.empty() ? "(none)" : f.path.c_str(), f.faceIndex);
    };
    show("text", textFontFile());
    show("icon", iconFontFile());
    show("emoji", systemFontFile(SystemFont::ColorEmoji));
    show("symbols", systemFontFile(SystemFont::Symbols));
    show("cjk", systemFontFile(SystemFont::ChineseSans));
    show("monospace", resolveFontFamily("monospace"));

    const double rssBefore = residentMegabytes();
    const auto loadStart = Clock::now();
    auto stack = acquireFontStack(textFontFile(), 16.0f);
    const double loadMicros = microseconds(Clock::now() - loadStart);
    if (!stack) {
        std::printf("the text font could not be loaded\n");
        return 1;
    }
    const double rssStack = residentMegabytes();
    measureText("", "\U0001F44D \u2713 \uF077", 16.0f);  // pulls in the emoji, symbol and icon fallbacks
    const double rssFallbacks = residentMegabytes();

    // First layouts: every size is new to the shaping cache and the atlas; its stack is loaded beforehand.
    std::vector<double> firstLayouts;
    std::vector<TextPrimitive> keep;
    keep.reserve(10);
    for (int i = 0; i < 10; ++i) {
        const float size = 14.0f + static_cast<float>(i) * 1.5f;
        auto sized = acquireFontStack(textFontFile(), size);
        keep.emplace_back();
        TextPrimitive& p = keep.back();
        p.setText(text);
        p.setFontSize(size);
        p.setWrapMode(TextWrap::AnyGlyph);
        p.setWrapWidth(600.0f);
        p.hasFont();
        const auto start = Clock::now();
        p.vertices();
        firstLayouts.push_back(microseconds(Clock::now() - start));
    }

    // Cached re-layout: the same primitive laid out again (wrap width toggled), and a new primitive
    // with the same text, size and font.
    TextPrimitive& warm = keep.front();
    std::vector<double> relayouts;
    for (int i = 0; i < 2000; ++i) {
        warm.setWrapWidth(i % 2 ? 600.0f : 601.0f);
        const auto start = Clock::now();
        warm.vertices();
        relayouts.push_back(microseconds(Clock::now() - start));
    }
    std::vector<double> freshPrimitive;
    for (int i = 0; i < 500; ++i) {
        TextPrimitive p;
        p.setText(text);
        p.setFontSize(14.0f);
        p.setWrapMode(TextWrap::AnyGlyph);
        p.setWrapWidth(600.0f);
        p.hasFont();
        const auto start = Clock::now();
        p.vertices();
        freshPrimitive.push_back(microseconds(Clock::now() - start));
    }
    std::vector<double> vertexOnly;
    for (int i = 0; i < 2000; ++i) {
        warm.setPosition(static_cast<float>(i % 7), 0.0f);
        const auto start = Clock::now();
        warm.vertices();
        vertexOnly.push_back(microseconds(Clock::now() - start));
    }
    std::vector<double> shapingOnly;
    for (int i = 0; i < 200; ++i) {
        const std::string unique = text + std::to_string(i);  // never shaped before
        const auto start = Clock::now();
        measureText("", unique, 16.0f);
        shapingOnly.push_back(microseconds(Clock::now() - start));
    }

    std::printf("paragraph: 200 code points, %zu bytes\n", text.size());
    std::printf("load text font stack (16 px):      %9.1f us\n", loadMicros);
    std::printf("first layout (shape + rasterise):  %9.1f us median, %.1f us first size\n", median(firstLayouts),
                firstLayouts.front());
    std::printf("cached re-layout, same primitive:  %9.2f us median\n", median(relayouts));
    std::printf("cached layout, new primitive:      %9.2f us median\n", median(freshPrimitive));
    std::printf("vertices only (position change):   %9.2f us median\n", median(vertexOnly));
    std::printf("shaping only, uncached string:     %9.1f us median\n", median(shapingOnly));
    std::printf("RSS before fonts:                  %9.1f MB\n", rssBefore);
    std::printf("RSS after loading the text stack:  %9.1f MB\n", rssStack);
    std::printf("RSS with emoji/symbol/icon faces:  %9.1f MB\n", rssFallbacks);
    std::printf("RSS after the layouts (atlases):   %9.1f MB\n", residentMegabytes());
    return 0;
}
