// The retained text primitive with real fonts: layout, atlases and what each setter invalidates.
// Nothing here needs a GL context; drawing is covered by the window test.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "core/render/font_resolution.h"
#include "core/render/glyph_atlas.h"
#include "core/render/text_measure.h"
#include "core/render/text_primitive.h"
#include "tests/core/render/font_packages.h"
#include "tests/support/skip_policy.h"

namespace {

using namespace core::render;

// Every test starts with no font overrides and no atlas references. TearDown runs after the test
// body's primitives are destroyed and checks that each one released its atlas reference.
class TextPrimitiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        setFontOverrides("", "");
        if (!plexo::testing::fontPackageInstalled(plexo::testing::kCjkFontPackageFile))
            GTEST_SKIP() << plexo::testing::lacks("fonts", "fonts-noto-cjk is not installed");
        ASSERT_FALSE(systemFontFile(SystemFont::ChineseSans).empty());
        // A leftover reference would keep the atlases alive and break this file's checks that
        // atlases are created and emptied.
        ASSERT_EQ(glyphAtlasReferenceCount(), 0);
    }
    void TearDown() override { EXPECT_EQ(glyphAtlasReferenceCount(), 0) << "a primitive leaked its atlas reference"; }

    // Sets the text before the size; the second setter is the one the stats test treats as already
    // applied.
    static std::unique_ptr<TextPrimitive> make(std::string_view text, float size = 20.0f) {
        auto p = std::make_unique<TextPrimitive>();
        p->setText(text);
        p->setFontSize(size);
        return p;
    }

    // Measures a layout without building a primitive, at the same 20-pixel size that make() uses
    // by default, so results compare directly with a primitive's.
    static TextSize layoutSize(std::string_view family, std::string_view text, WrapSettings wrap, float lineHeight) {
        TextLayoutQuery query;
        query.family = family;
        query.text = text;
        query.size = 20.0f;
        query.wrap = wrap;
        query.lineHeight = lineHeight;
        return measureTextLayout(query);
    }

    // Sums quads over all lines; glyphs without ink, such as spaces, add nothing.
    static std::size_t quadCount(TextPrimitive& p) {
        std::size_t n = 0;
        for (const TextLine& line : p.block().lines) n += line.quads.size();
        return n;
    }

    // Vertical centre of the drawn vertices.
    static float inkCentre(TextPrimitive& p) {
        // Reads the y of each vertex, which is index 1 of every kTextVertexFloats-float vertex,
        // and keeps the smallest and largest.
        const auto& v = p.vertices();
        float top = std::numeric_limits<float>::max(), bottom = std::numeric_limits<float>::lowest();
        for (std::size_t i = 1; i < v.size(); i += kTextVertexFloats) {
            top = std::min(top, v[i]);
            bottom = std::max(bottom, v[i]);
        }
        return (top + bottom) / 2;
    }
};

TEST_F(TextPrimitiveTest, LaysOutMixedTextIntoTheAtlases) {
    auto p = make("Plexo 模组 \U0001F44D");
    ASSERT_TRUE(p->hasFont());
    EXPECT_TRUE(grayGlyphAtlas().created());
    EXPECT_FLOAT_EQ(p->textWidth(), measureText("", "Plexo 模组 \U0001F44D", 20.0f));
    EXPECT_FLOAT_EQ(p->textHeight(), 24.0f);  // one line of 1.2 × size
    // "Plexo" gives 5 quads, 模组 gives 2 and the emoji gives 1.
    EXPECT_EQ(quadCount(*p), 8u);             // spaces have no quads
    const auto& quads = p->block().lines[0].quads;
    EXPECT_EQ(quads.back().atlas, AtlasKind::Color);
    EXPECT_TRUE(colorGlyphAtlas().created());
    // The emoji bitmap sits on the bottom of its face's line box, below the baseline.
    auto stack = acquireFontStack(textFontFile(), 20.0f);
    ASSERT_TRUE(stack);
    // The last face of the stack is taken as the emoji face, which relies on the emoji fallback
    // having been the last face loaded for this text.
    const FontFace& emoji = stack->face(stack->faceCount() - 1);
    ASSERT_TRUE(emoji.isColor);
    EXPECT_NEAR(quads.back().y + quads.back().h, emoji.ascender - emoji.descender, 0.01f);
    EXPECT_GT(quads.back().y + quads.back().h, p->ascender());
    EXPECT_EQ(p->vertices().size(), 8u * 6u * kTextVertexFloats);

    // A second primitive finds the glyphs in the atlas: no new revision.
    const auto revision = grayGlyphAtlas().revision();
    auto q = make("模组 Plexo");
    // 2 ideographs and 5 Latin letters, all already rasterised by p.
    EXPECT_EQ(quadCount(*q), 7u);
    EXPECT_EQ(grayGlyphAtlas().revision(), revision);

    // The last primitive going empties both atlases.
    p.reset();
    // q still holds a reference, so the gray atlas survives p's destruction.
    EXPECT_TRUE(grayGlyphAtlas().created());
    q.reset();
    EXPECT_FALSE(grayGlyphAtlas().created());
    EXPECT_FALSE(colorGlyphAtlas().created());
}

TEST_F(TextPrimitiveTest, SpacesAdvanceWithoutQuads) {
    auto p = make("     ");
    EXPECT_GT(p->textWidth(), 5.0f);
    EXPECT_EQ(quadCount(*p), 0u);
    EXPECT_TRUE(p->vertices().empty());
}

TEST_F(TextPrimitiveTest, LinesSplitAtLineFeedsAndDropCarriageReturns) {
    // The text splits into "ab", "cd", an empty line and "ef"; the carriage return adds no glyph.
    auto p = make("ab\r\ncd\n\nef");
    ASSERT_EQ(p->block().lines.size(), 4u);
    EXPECT_EQ(p->block().lines[0].quads.size(), 2u);
    EXPECT_FLOAT_EQ(p->block().lines[0].width, measureText("", "ab", 20.0f));
    EXPECT_FALSE(p->block().lines[2].hasInk);
    // The default line height is 1.2 × 20 = 24, so four lines give 96; at a line height of 30 they
    // give 120.
    EXPECT_FLOAT_EQ(p->textHeight(), 96.0f);
    p->setLineHeight(30.0f);
    EXPECT_FLOAT_EQ(p->textHeight(), 120.0f);
    // Layout measures the same box without a primitive.
    const TextSize size = layoutSize("", "ab\r\ncd\n\nef", {}, 30.0f);
    EXPECT_FLOAT_EQ(size.width, p->textWidth());
    EXPECT_FLOAT_EQ(size.height, 120.0f);
}

TEST_F(TextPrimitiveTest, WrapsWithARealFont) {
    auto p = make("模组模组模组模组");  // ideographs are one size wide
    const float w = measureText("", "模", 20.0f);
    p->setWrapMode(TextWrap::AnyGlyph);
    // 3.5 ideograph widths hold three per line, so the eight ideographs split 3, 3, 2.
    p->setWrapWidth(3.5f * w);
    ASSERT_EQ(p->block().lines.size(), 3u);
    EXPECT_EQ(p->block().lines[0].quads.size(), 3u);
    EXPECT_NEAR(p->textWidth(), 3 * w, 0.01f);
    // A line height of 0 in the query gives the same height as the primitive's default line
    // height.
    const TextSize size = layoutSize("", "模组模组模组模组", {TextWrap::AnyGlyph, 3.5f * w}, 0.0f);
    EXPECT_FLOAT_EQ(size.width, p->textWidth());
    EXPECT_FLOAT_EQ(size.height, p->textHeight());
    // A family that resolves to no loadable font measures zero height.
    EXPECT_EQ(layoutSize("missing.ttf", "模组", {}, 0.0f).height, 0.0f);
}

TEST_F(TextPrimitiveTest, MiddleAlignmentCentresTheInk) {
    // Lowercase "ag" and capitals "AG" have different ink, yet middle alignment centres each one's
    // ink on y 100.
    auto low = make("ag", 40.0f);
    auto high = make("AG", 40.0f);
    for (TextPrimitive* p : {low.get(), high.get()}) {
        p->setPosition(0.0f, 100.0f);
        p->setVerticalAlign(VerticalAlign::Middle);
        EXPECT_NEAR(inkCentre(*p), 100.0f, 0.01f);
    }
    // Same anchor, different ink, so the baselines (bottoms of "a" and "A") differ.
    const std::size_t bottomY = 2 * kTextVertexFloats + 1;
    EXPECT_GT(high->vertices()[bottomY] - low->vertices()[bottomY], 3.0f);
}

TEST_F(TextPrimitiveTest, AFullAtlasDropsQuadsButKeepsTheWidth) {
    auto holder = make("x");
    ASSERT_TRUE(holder->hasFont());
    // Fill the gray atlas with one bitmap that leaves no room for another shelf.
    const int side = grayGlyphAtlas().width() - 3;
    std::vector<unsigned char> block(static_cast<std::size_t>(side) * side, 0);
    ASSERT_TRUE(grayGlyphAtlas().insert("test#filler", AtlasBitmap{block.data(), side, side, side}, 0, 0));
    AtlasBitmap dot{block.data(), 1, 1, 1};
    EXPECT_FALSE(grayGlyphAtlas().insert("test#dot", dot, 0, 0));

    // Only "x" was rasterised so far, so every glyph of this text needs a new atlas slot.
    const std::string text = "新字形不在图集";
    auto p = make(text);
    EXPECT_EQ(quadCount(*p), 0u);
    EXPECT_TRUE(p->vertices().empty());
    // Layout width comes from shaping, so it matches measureText even though no glyph could be
    // stored.
    EXPECT_FLOAT_EQ(p->textWidth(), measureText("", text, 20.0f));
    EXPECT_GT(p->textWidth(), 50.0f);
}

TEST_F(TextPrimitiveTest, ShelvesPackLeftToRightThenDown) {
    auto holder = make("x");
    ASSERT_TRUE(holder->hasFont());
    GlyphAtlas& atlas = grayGlyphAtlas();
    std::vector<unsigned char> pixels(1000 * 10, 200);
    const auto before = atlas.revision();
    const AtlasEntry* a = atlas.insert("a", AtlasBitmap{pixels.data(), 1000, 1000, 10}, 0, 0);
    const AtlasEntry* b = atlas.insert("b", AtlasBitmap{pixels.data(), 1000, 1000, 5}, 0, 0);
    ASSERT_TRUE(a && b);
    EXPECT_GT(atlas.revision(), before);
    // The first bitmap starts 1 pixel in from the left of a 2048-wide atlas. The second follows
    // after 1000 pixels and a 1-pixel gap: 1 + 1000 + 1 = 1002.
    EXPECT_FLOAT_EQ(a->u0, 1.0f / 2048);
    EXPECT_FLOAT_EQ(b->u0, 1002.0f / 2048);
    // The third does not fit beside them (1 + 1001 + 1001 + 1000 + 1 ≥ 2048): a new shelf under the tallest.
    const AtlasEntry* c = atlas.insert("c", AtlasBitmap{pixels.data(), 1000, 1000, 4}, 0, 0);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->u0, 1.0f / 2048);
    // The first shelf's tallest bitmap, a, covers rows 1 to 10. The new shelf starts at row 12,
    // which leaves row 11 empty, as the two pixel checks show.
    EXPECT_FLOAT_EQ(c->v0, 12.0f / 2048);
    EXPECT_EQ(atlas.pixels()[12 * 2048 + 1], 200);
    EXPECT_EQ(atlas.pixels()[11 * 2048 + 1], 0);
}

TEST_F(TextPrimitiveTest, SettersInvalidateOnlyWhatTheyMust) {
    auto p = make("模组 Plexo");
    // Builds the vertices once so the baseline counts include the initial font load, layout and
    // vertex build.
    p->vertices();
    const TextPrimitiveStats base = p->stats();
    // Calls vertices() first so lazily built vertices are counted. The expected numbers are totals
    // since the baseline, not since the previous call.
    const auto expectStats = [&](int fontLoads, int layouts, int vertexBuilds, const char* what) {
        p->vertices();
        EXPECT_EQ(p->stats().fontLoads - base.fontLoads, fontLoads) << what;
        EXPECT_EQ(p->stats().layouts - base.layouts, layouts) << what;
        EXPECT_EQ(p->stats().vertexBuilds - base.vertexBuilds, vertexBuilds) << what;
    };

    // Each setter gets the value already in place, or a matrix that is disabled and within the
    // identity tolerance, so nothing is rebuilt.
    p->setText("模组 Plexo");
    p->setFontSize(20.0f);
    p->setColor(Color{1, 0, 0, 1});
    p->setPerspective(PerspectiveMatrix{{1.00005f, 0, 0, 0, 1, 0, 0, 0, 1}, false});
    expectStats(0, 0, 0, "unchanged values");
    p->setPosition(5.0f, 5.0f);
    p->setHorizontalAlign(HorizontalAlign::Right);
    expectStats(0, 0, 1, "position and alignment");
    // A new wrap width forces a layout, and the layout forces a vertex rebuild.
    p->setWrapWidth(50.0f);
    expectStats(0, 1, 2, "wrap width");
    // New text relayouts but keeps the loaded font, because family and size are unchanged.
    p->setText("模组");
    expectStats(0, 2, 3, "text");
    // A style change reloads the font, which cascades into a layout and a vertex build.
    p->setStyle(1);
    expectStats(1, 3, 4, "style");
    p->setPosition(std::nanf(""), 5.0f);
    p->setPosition(std::nanf(""), 5.0f);
    p->vertices();
    p->setPosition(std::nanf(""), 5.0f);
    // NaN never equals itself, so each NaN position invalidates. The two sets before vertices()
    // cost one build, and the third set costs another when expectStats calls vertices(): 4 becomes
    // 6.
    expectStats(1, 3, 6, "NaN always counts as a change");
}

TEST_F(TextPrimitiveTest, AMissingFontDrawsNothingAndMeasuresZero) {
    auto p = make("模组 Plexo");
    p->setFontFamily("no-such-font.ttf");
    EXPECT_FALSE(p->hasFont());
    EXPECT_EQ(p->textWidth(), 0.0f);
    EXPECT_EQ(p->textHeight(), 0.0f);
    EXPECT_TRUE(p->vertices().empty());
    // Without a font the primitive holds no atlas reference.
    EXPECT_EQ(glyphAtlasReferenceCount(), 0);
    p->draw(100, 100);  // no backend, no font: nothing happens

    // Switching to a real font recovers, and reset() drops the font but keeps the properties.
    p->setFontFamily("");
    EXPECT_GT(p->textWidth(), 0.0f);
    // Loading a real font takes exactly one atlas reference.
    EXPECT_EQ(glyphAtlasReferenceCount(), 1);
    p->reset();
    EXPECT_EQ(glyphAtlasReferenceCount(), 0);
    EXPECT_GT(p->textWidth(), 0.0f);
    // Destroys the primitive explicitly, so any reference taken since reset() is released before
    // TearDown checks the count.
    p.reset();
}

TEST_F(TextPrimitiveTest, InvalidUtf8DrawsQuestionMarks) {
    auto broken = make("a\xFF\xFE" "b");
    auto clean = make("a??b");
    EXPECT_FLOAT_EQ(broken->textWidth(), clean->textWidth());
    EXPECT_EQ(quadCount(*broken), 4u);
}

}  // namespace
