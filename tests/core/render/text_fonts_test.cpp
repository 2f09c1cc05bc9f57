// Font resolution, font stacks and shaping against the real system fonts (Noto Sans CJK, Noto Color
// Emoji, DejaVu Sans, FontAwesome), as installed by scripts/setup.

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <filesystem>
#include <limits>
#include <string>

#include "core/render/font_face.h"
#include "core/render/font_resolution.h"
#include "core/render/font_stack.h"
#include "core/render/glyph_atlas.h"
#include "core/render/glyph_raster.h"
#include "core/render/text_measure.h"
#include "core/render/text_shaping.h"
#include "core/render/text_utf8.h"
#include "tests/core/render/font_packages.h"
#include "tests/support/temp_dir.h"
#include "tests/support/skip_policy.h"

namespace {

using namespace core::render;
namespace fs = std::filesystem;

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        setFontOverrides("", "");
        cjk_ = systemFontFile(SystemFont::ChineseSans);
        emoji_ = systemFontFile(SystemFont::ColorEmoji);
        if (!plexo::testing::fontPackageInstalled(plexo::testing::kCjkFontPackageFile) ||
            !plexo::testing::fontPackageInstalled(plexo::testing::kEmojiFontPackageFile))
            GTEST_SKIP() << plexo::testing::lacks("fonts", "fonts-noto-cjk or fonts-noto-color-emoji is not installed");
        ASSERT_FALSE(cjk_.empty()) << "the CJK face was not found although its package is installed";
        ASSERT_FALSE(emoji_.empty()) << "the colour emoji face was not found although its package is installed";
    }

    // The face that draws every glyph of `text`, or −1 when they differ; fails on a missing glyph.
    static long singleFace(FontInfoHolder& stack, std::string_view text) {
        const auto& glyphs = shapeText(stack, text);
        EXPECT_FALSE(glyphs.empty());
        long face = -1;
        for (const ShapedGlyph& g : glyphs) {
            EXPECT_NE(g.glyphIndex(), 0u) << "missing glyph for U+" << std::hex << static_cast<unsigned>(g.codePoint);
            if (face == -1) face = static_cast<long>(g.faceIndex());
            if (face != static_cast<long>(g.faceIndex())) return -2;
        }
        return face;
    }

    FontFile cjk_;
    FontFile emoji_;
};

TEST_F(Fonts, SystemFacesComeFromFontconfigWithTheChineseFaceOfTheCollection) {
    EXPECT_NE(cjk_.path.find("NotoSansCJK"), std::string::npos) << cjk_.path;
    // Face 0 of the collection is the Japanese face; the index must come from fontconfig.
    auto face = loadFontFace(cjk_, 16.0f);
    ASSERT_TRUE(face);
    EXPECT_EQ(cjk_.faceIndex, face->face ? static_cast<int>(face->face->face_index) : -1);
    EXPECT_STREQ(face->face->family_name, "Noto Sans CJK SC");
    EXPECT_TRUE(pathNamesEmojiFont(emoji_.path)) << emoji_.path;
}

TEST_F(Fonts, FamilyNamesResolveExactlyAndCaseSensitively) {
    EXPECT_EQ(resolveFontFamily("Microsoft YaHei"), cjk_);
    EXPECT_EQ(resolveFontFamily("microsoft yahei"), textFontFile());
    EXPECT_EQ(resolveFontFamily(""), textFontFile());
    EXPECT_EQ(resolveFontFamily("Title"), textFontFile());
    EXPECT_EQ(resolveFontFamily("Emoji"), emoji_);
    EXPECT_EQ(resolveFontFamily("Icon"), iconFontFile());
    EXPECT_EQ(resolveFontFamily("Font Awesome 7 Free"), iconFontFile());
    // Without the asset fonts the text font is the Chinese sans face and the icons are FontAwesome.
    EXPECT_EQ(textFontFile(), cjk_);
    EXPECT_NE(iconFontFile().path.find("FontAwesome"), std::string::npos) << iconFontFile().path;
    EXPECT_NE(resolveFontFamily("monospace").path.find("Mono"), std::string::npos);
    // A missing title font falls back to the text font rather than drawing nothing.
    EXPECT_EQ(resolveFontFamily("YouShe"), textFontFile());
    // A file name that exists nowhere stays as it is, so loading it fails.
    EXPECT_EQ(resolveFontFamily("no-such-font.ttf").path, "no-such-font.ttf");
}

TEST_F(Fonts, AssetFontsAndOverridesComeFirst) {
    plexo::testing::TempDir dir;
    const fs::path dejavu = systemFontFile(SystemFont::Symbols).path;
    ASSERT_FALSE(dejavu.empty());
    fs::create_directories(dir / "assets");
    fs::copy_file(dejavu, dir / "assets" / std::string(kTextFontAsset));
    fs::copy_file(dejavu, dir / "custom.ttf");

    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    setFontOverrides("", "");  // forget what was resolved from the old folder
    const FontFile asset = textFontFile();
    setFontOverrides("custom.ttf", "");
    const FontFile overridden = textFontFile();
    const FontFile viaFamily = resolveFontFamily("PingFang SC");
    fs::current_path(previous);
    setFontOverrides("", "");

    EXPECT_EQ(fs::path(asset.path).filename(), kTextFontAsset);
    EXPECT_EQ(fs::path(overridden.path).filename(), "custom.ttf");
    EXPECT_EQ(viaFamily, overridden);
    EXPECT_EQ(textFontFile(), cjk_);
}

// Sizes of one file share one parsed FreeType face; work at one size between two at another must not
// take the other's scale (advances and bitmaps would come out at the wrong size).
TEST_F(Fonts, SizesShareOneFaceAndKeepTheirOwnScale) {
    const GlyphAtlasReference atlas;
    auto small = acquireFontStack(cjk_, 16.0f);
    auto large = acquireFontStack(cjk_, 32.0f);
    ASSERT_TRUE(small && large);
    EXPECT_EQ(small->primary().face, large->primary().face);
    EXPECT_NEAR(large->primary().ascender, 2.0f * small->primary().ascender, 1.0f);

    // Different strings each time: a stack keeps what it shaped.
    const float smallFirst = shapeText(*small, "模").at(0).advance;
    const float largeAdvance = shapeText(*large, "组").at(0).advance;
    const float smallAgain = shapeText(*small, "组").at(0).advance;
    EXPECT_GT(smallFirst, 10.0f);
    EXPECT_FLOAT_EQ(smallAgain, smallFirst);  // ideographs advance one em
    EXPECT_NEAR(largeAdvance, 2.0f * smallFirst, 0.5f);

    const std::uint32_t glyph = shapeText(*small, "模").at(0).glyphIndex();
    const auto smallQuad = rasterizeGlyph(small->primary(), glyph);
    const auto largeQuad = rasterizeGlyph(large->primary(), glyph);
    const auto smallQuadAgain = rasterizeGlyph(small->primary(), shapeText(*small, "模组").at(0).glyphIndex());
    ASSERT_TRUE(smallQuad && largeQuad && smallQuadAgain);
    EXPECT_NEAR(largeQuad->h, 2.0f * smallQuad->h, 2.0f);
    EXPECT_FLOAT_EQ(smallQuadAgain->h, smallQuad->h);
}

TEST_F(Fonts, StacksAreSharedWhileAliveAndShareTheFileBytes) {
    auto a = acquireFontStack(cjk_, 16.0f);
    auto b = acquireFontStack(cjk_, 16.0f);
    auto c = acquireFontStack(cjk_, 24.0f);
    ASSERT_TRUE(a && c);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    // One copy of the 20 MB collection, however many sizes use it.
    EXPECT_EQ(a->primary().fileBytes, c->primary().fileBytes);
    EXPECT_EQ(fontStackKey(cjk_, 16.0f), fontFileKey(cjk_) + "#1024");

    // The size fixes ascender − descender.
    EXPECT_NEAR(a->primary().ascender - a->primary().descender, 16.0f, 1.0f);

    // Fallbacks: text font (= primary here, skipped), icon font, emoji, symbols; nothing loaded yet.
    const auto fallbacks = a->fallbackFiles();
    ASSERT_EQ(fallbacks.size(), 3u);
    EXPECT_EQ(fallbacks[0], iconFontFile());
    EXPECT_EQ(fallbacks[1], emoji_);
    EXPECT_EQ(fallbacks[2], systemFontFile(SystemFont::Symbols));
    EXPECT_EQ(a->faceCount(), 1u);
}

TEST_F(Fonts, MissingOrBrokenFontsLoadNothingAndMeasureZero) {
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "empty.ttf", "");
    plexo::testing::writeFile(dir / "garbage.ttf", "this is not a font file at all");
    for (const fs::path& p : {dir / "missing.ttf", dir / "empty.ttf", dir / "garbage.ttf"}) {
        EXPECT_FALSE(acquireFontStack(FontFile{p.string(), 0}, 16.0f)) << p;
        EXPECT_EQ(measureText(p.string(), "abc 模组", 16.0f), 0.0f) << p;
        const CaretMeasurement carets = measureTextCarets(p.string(), "ab", 16.0f);
        EXPECT_EQ(carets.width, 0.0f);
    }
    EXPECT_FALSE(acquireFontStack(cjk_, 0.0f));
    EXPECT_FALSE(acquireFontStack(cjk_, std::numeric_limits<float>::quiet_NaN()));
}

TEST_F(Fonts, ChineseTextComesFromTheChineseFace) {
    EXPECT_GT(measureText("", "模组管理", 16.0f), 40.0f);
    // Through a Latin primary font, the Chinese characters fall back to the CJK face.
    auto stack = acquireFontStack(systemFontFile(SystemFont::Symbols), 16.0f);
    ASSERT_TRUE(stack);
    const long face = singleFace(*stack, "模组管理");
    ASSERT_GE(face, 0);
    EXPECT_EQ(stack->face(static_cast<std::size_t>(face)).file, cjk_);
}

TEST_F(Fonts, EmojiUseTheColourFaceAndLoadItFirst) {
    auto stack = acquireFontStack(cjk_, 20.0f);
    ASSERT_TRUE(stack);
    struct Case { const char* text; const char* what; };
    for (const Case& c : {Case{"\U0001F44D", "thumbs up"}, Case{"\u2764\uFE0F", "heart with VS16"},
                          Case{"\U0001F468\u200D\U0001F469\u200D\U0001F467", "ZWJ family"}}) {
        const long face = singleFace(*stack, c.text);
        ASSERT_GE(face, 0) << c.what << ": split over faces";
        EXPECT_TRUE(stack->face(static_cast<std::size_t>(face)).isColor) << c.what;
    }
    // The emoji font was loaded before the icon font that precedes it in the fallback list.
    ASSERT_EQ(stack->faceCount(), 2u);
    EXPECT_EQ(stack->face(1).file, emoji_);
    EXPECT_LT(stack->face(1).strikeScale, 1.0f);  // a 109-pixel strike scaled down to 20 pixels
    EXPECT_EQ(shapeText(*stack, "\U0001F468\u200D\U0001F469\u200D\U0001F467").size(), 1u);
}

// A fallback that fontconfig's index says lacks a character is not opened to look for it: "⌄" on the
// launch button comes from the symbols face without the icon and colour emoji fonts being loaded.
TEST_F(Fonts, FallbacksKnownToLackACharacterStayClosed) {
    if (!plexo::testing::fontPackageInstalled(plexo::testing::kSymbolsFontPackageFile))
        GTEST_SKIP() << plexo::testing::lacks("fonts", "fonts-dejavu-core is not installed");
    ASSERT_FALSE(systemFontFile(SystemFont::Symbols).empty()) << "the symbols face was not found although its package is installed";
    EXPECT_FALSE(fontFileMayHave(emoji_, U'\u2304'));
    EXPECT_TRUE(fontFileMayHave(emoji_, U'\U0001F44D'));
    EXPECT_TRUE(fontFileMayHave(systemFontFile(SystemFont::Symbols), U'\u2304'));
    // A file fontconfig does not index may have anything.
    plexo::testing::TempDir dir;
    fs::copy_file(systemFontFile(SystemFont::Symbols).path, dir / "copy.ttf");
    EXPECT_TRUE(fontFileMayHave(FontFile{(dir / "copy.ttf").string(), 0}, U'\U0001F44D'));

    auto stack = acquireFontStack(cjk_, 23.0f);
    ASSERT_TRUE(stack);
    const long face = singleFace(*stack, "\u2304");
    ASSERT_GE(face, 0);
    EXPECT_EQ(stack->face(static_cast<std::size_t>(face)).file, systemFontFile(SystemFont::Symbols));
    for (std::size_t i = 0; i < stack->faceCount(); ++i) {
        EXPECT_NE(stack->face(i).file, emoji_) << "the colour emoji font was opened";
        EXPECT_NE(stack->face(i).file, iconFontFile()) << "the icon font was opened";
    }
    // A later character the skipped fallback has still finds it.
    const long emoji = singleFace(*stack, "\U0001F44D");
    ASSERT_GE(emoji, 0);
    EXPECT_EQ(stack->face(static_cast<std::size_t>(emoji)).file, emoji_);
}

TEST_F(Fonts, HebrewIsShapedRightToLeft) {
    auto stack = acquireFontStack(cjk_, 16.0f);
    ASSERT_TRUE(stack);
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD";  // shalom
    const auto& glyphs = shapeText(*stack, hebrew);
    ASSERT_EQ(glyphs.size(), 4u);
    for (const ShapedGlyph& g : glyphs) {
        EXPECT_TRUE(g.rightToLeft);
        EXPECT_NE(g.glyphIndex(), 0u);
    }
    // Visual order: the first letter of the word is drawn last (rightmost).
    EXPECT_EQ(glyphs.front().clusterStart, 6u);
    EXPECT_EQ(glyphs.back().clusterStart, 0u);
    EXPECT_EQ(glyphs.back().clusterEnd, 2u);
}

TEST_F(Fonts, CaretStopsCoverEveryClusterInOrder) {
    const std::string text = "ab模组 c";
    const CaretMeasurement m = measureTextCarets("", text, 16.0f);
    EXPECT_FLOAT_EQ(m.width, measureText("", text, 16.0f));
    std::vector<std::size_t> offsets;
    for (const CaretStop& s : m.stops) offsets.push_back(s.byteOffset);
    EXPECT_EQ(offsets, (std::vector<std::size_t>{0, 1, 2, 5, 8, 9, 10}));
    for (std::size_t i = 1; i < m.stops.size(); ++i) EXPECT_GT(m.stops[i].x, m.stops[i - 1].x);
    EXPECT_EQ(m.stops.front().x, 0.0f);
    EXPECT_FLOAT_EQ(m.stops.back().x, m.width);
    EXPECT_FLOAT_EQ(m.xAt(3), m.stops[2].x);  // inside a character: the stop before it

    const CaretMeasurement empty = measureTextCarets("", "", 16.0f);
    ASSERT_EQ(empty.stops.size(), 1u);
    EXPECT_EQ(empty.stops[0].byteOffset, 0u);
}

TEST_F(Fonts, SpacesAdvanceAndCombiningMarksDoNot) {
    EXPECT_GT(measureText("", "   ", 16.0f), 3.0f);
    auto stack = acquireFontStack(systemFontFile(SystemFont::Symbols), 16.0f);
    ASSERT_TRUE(stack);
    // A combining acute accent kept in its own cluster adds no width.
    const float base = shapedWidth(shapeText(*stack, "e"));
    const auto& glyphs = shapeText(*stack, "e\u0301");
    EXPECT_NEAR(shapedWidth(glyphs), base, 0.01f);
}

TEST(Utf8Decoding, BrokenBytesBecomeQuestionMarks) {
    struct Case { std::string bytes; std::u32string expected; };
    const Case cases[] = {
        {"a\xE6\xA8\xA1", U"a模"},
        {"\xF0\x9F\x91\x8D", U"\U0001F44D"},
        {"a\xFF" "b", U"a?b"},                 // invalid lead byte
        {"\xE6\xA8", U"??"},                   // lead byte with too few bytes at the end
        {"\xE6" "ab", U"?ab"},                 // lead byte followed by non-continuation bytes
        {"\x80", U"?"},                        // stray continuation byte
        {"\xC0\x80", U"??"},                   // overlong
        {"\xED\xA0\x80", U"???"},              // surrogate
        {"\xF4\x90\x80\x80", U"????"},         // above U+10FFFF
    };
    for (const Case& c : cases) {
        std::u32string decoded;
        for (std::size_t offset = 0; offset < c.bytes.size();) {
            const DecodedCodePoint d = decodeUtf8At(c.bytes, offset);
            ASSERT_GT(d.length, 0u);
            decoded += d.codePoint;
            offset += d.length;
        }
        EXPECT_EQ(decoded, c.expected) << c.bytes;
    }
}

TEST_F(Fonts, InvalidUtf8ShapesAsQuestionMarks) {
    EXPECT_FLOAT_EQ(measureText("", "a\xFF" "b", 16.0f), measureText("", "a?b", 16.0f));
}

}  // namespace
