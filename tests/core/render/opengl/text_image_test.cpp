// Text quads from the gray and colour atlases, and images clipped to a rounded rectangle.
#include <algorithm>
#include <vector>

#include "core/render/opengl/context_resources.h"
#include "tests/core/render/opengl/gl_test_support.h"

namespace {

using core::render::AtlasImage;
using core::render::TextDrawBatch;
using plexo::testing::near;

class TextAndImages : public plexo::testing::CanvasTest {
protected:
    // 16 x 16 coverage atlas: the left half fully covered, the right half empty.
    std::vector<unsigned char> grayPixels = [] {
        std::vector<unsigned char> p(16 * 16, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 8; ++x) p[static_cast<std::size_t>(y) * 16 + x] = 255;
        return p;
    }();
    // 4 x 4 colour atlas, all orange.
    std::vector<unsigned char> colorPixels = [] {
        std::vector<unsigned char> p;
        for (int i = 0; i < 16; ++i) p.insert(p.end(), {255, 128, 0, 255});
        return p;
    }();

    AtlasImage grayAtlas(std::uint64_t revision) {
        return {0, 16, 16, 1, revision, grayPixels.data()};
    }
    AtlasImage colorAtlas(std::uint64_t revision) {
        return {1, 4, 4, 4, revision, colorPixels.data()};
    }
    void drawText(const std::vector<float>& vertices, AtlasImage gray, AtlasImage color = {}) {
        TextDrawBatch batch;
        batch.vertices = vertices.data();
        batch.floatCount = vertices.size();
        batch.color = {0.2f, 0.2f, 0.2f, 1.0f};
        batch.grayAtlas = gray;
        batch.colorAtlas = color;
        backend().drawText(batch, W, H);
    }
    const core::render::opengl::TextResources& text() {
        return *core::render::opengl::findTextResources(window_->window);
    }
};

TEST_F(TextAndImages, GlyphQuadsSampleTheGrayAndTheColourAtlas) {
    std::vector<float> v = plexo::testing::textQuad({10, 10, 40, 40}, 0.05f, 0.05f, 0.3f, 0.95f, false);  // covered texels
    const auto empty = plexo::testing::textQuad({60, 10, 40, 40}, 0.7f, 0.05f, 0.95f, 0.95f, false);      // empty texels
    const auto emoji = plexo::testing::textQuad({110, 10, 40, 40}, 0.1f, 0.1f, 0.9f, 0.9f, true);
    v.insert(v.end(), empty.begin(), empty.end());
    v.insert(v.end(), emoji.begin(), emoji.end());
    drawText(v, grayAtlas(1), colorAtlas(1));
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255}));     // text colour at full coverage
    EXPECT_TRUE(near(pixel(80, 30), {0, 0, 0, 0}));          // zero coverage is discarded
    EXPECT_TRUE(near(pixel(130, 30), {255, 128, 0, 255}));   // colour glyph keeps its own colour
}

TEST_F(TextAndImages, AtlasIsUploadedOnlyWhenItsRevisionOrSizeChanges) {
    const auto quad = plexo::testing::textQuad({10, 10, 40, 40}, 0.05f, 0.05f, 0.3f, 0.95f, false);
    drawText(quad, grayAtlas(1));
    EXPECT_EQ(text().gray.uploads, 1u);
    const unsigned int texture = text().gray.texture;

    // Only gray glyphs: the gray atlas is bound on both units.
    GLint unit1 = 0;
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit1);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(static_cast<unsigned int>(unit1), texture);

    // Same revision: the changed pixels are not seen, the texture is not touched.
    std::fill(grayPixels.begin(), grayPixels.end(), 0);
    backend().clear({0, 0, 0, 0});
    drawText(quad, grayAtlas(1));
    EXPECT_EQ(text().gray.uploads, 1u);
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255}));

    // New revision: re-uploaded into the same texture, now empty.
    backend().clear({0, 0, 0, 0});
    drawText(quad, grayAtlas(2));
    EXPECT_EQ(text().gray.uploads, 2u);
    EXPECT_EQ(text().gray.texture, texture);
    EXPECT_TRUE(near(pixel(30, 30), {0, 0, 0, 0}));

    // New size: a new texture.
    std::vector<unsigned char> larger(32 * 32, 255);
    drawText(quad, {0, 32, 32, 1, 2, larger.data()});
    EXPECT_EQ(text().gray.uploads, 3u);
    EXPECT_EQ(text().gray.width, 32);
}

// A glyph atlas fills shelf by shelf from the top: a context uploads only the rows below the settled
// line it saw last, down to the rows in use; a new generation (the atlas emptied and created again)
// uploads from the top.
TEST_F(TextAndImages, OnlyTheAtlasRowsThatCanHaveChangedAreUploaded) {
    const auto band = [](int firstRow, int lastRow) {  // left, covered half of rows firstRow..lastRow
        return plexo::testing::textQuad({10, 10, 40, 40}, 0.05f, (static_cast<float>(firstRow) + 0.5f) / 16,
                                        0.3f, (static_cast<float>(lastRow) + 0.5f) / 16, false);
    };
    const auto atlas = [&](std::uint64_t revision, int used, int settled, std::uint64_t generation) {
        AtlasImage image = grayAtlas(revision);
        image.usedRows = used;
        image.settledRows = settled;
        image.generation = generation;
        return image;
    };
    std::fill(grayPixels.begin() + 8 * 16, grayPixels.end(), 0);  // rows 8.. hold nothing yet
    drawText(band(0, 5), atlas(1, 8, 4, 1));
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255}));

    // Rows 0-3 were settled: even changed in memory (which the atlas never does) they are not sent
    // again, while the glyphs added on rows 8-11 are.
    std::fill(grayPixels.begin(), grayPixels.begin() + 4 * 16, 0);
    for (int y = 8; y < 12; ++y) std::fill_n(grayPixels.begin() + y * 16, 8, 255);
    backend().clear({0, 0, 0, 0});
    drawText(band(0, 3), atlas(2, 12, 8, 1));
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255})) << "settled rows were uploaded again";
    backend().clear({0, 0, 0, 0});
    drawText(band(8, 11), atlas(2, 12, 8, 1));
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255})) << "rows added below the settled line were not uploaded";

    // The atlas emptied and created again: everything in use is sent from the top.
    backend().clear({0, 0, 0, 0});
    drawText(band(0, 3), atlas(3, 12, 8, 2));
    EXPECT_TRUE(near(pixel(30, 30), {0, 0, 0, 0})) << "a new generation kept the old rows";
    EXPECT_EQ(text().gray.uploads, 3u);
}

// The texture holds only the atlas's rows in use, rounded up; glyphs on rows beyond it make a taller
// texture, and glyph coordinates (fractions of the whole atlas) land on the same pixels either way.
TEST_F(TextAndImages, AnAtlasTextureGrowsWithTheRowsInUse) {
    constexpr int kWidth = 4, kRows = 1024;
    std::vector<unsigned char> tall(static_cast<std::size_t>(kWidth) * kRows, 0);
    const auto fillRows = [&](int first, int last, unsigned char value) {
        std::fill(tall.begin() + first * kWidth, tall.begin() + (last + 1) * kWidth, value);
    };
    const auto band = [](int first, int last) {
        return plexo::testing::textQuad({10, 10, 40, 40}, 0.4f, (static_cast<float>(first) + 0.5f) / kRows, 0.6f,
                                        (static_cast<float>(last) + 0.5f) / kRows, false);
    };
    const auto atlas = [&](std::uint64_t revision, int used, int settled) {
        AtlasImage image{0, kWidth, kRows, 1, revision, tall.data()};
        image.usedRows = used;
        image.settledRows = settled;
        image.generation = 1;
        return image;
    };
    fillRows(0, 9, 255);
    drawText(band(0, 9), atlas(1, 10, 0));
    EXPECT_EQ(text().gray.textureRows, 256);
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255}));

    // Glyphs added far below: the texture is made taller and filled from the top, so both the new
    // rows and the old ones draw.
    fillRows(600, 609, 255);
    backend().clear({0, 0, 0, 0});
    drawText(band(600, 609), atlas(2, 610, 256));
    EXPECT_EQ(text().gray.textureRows, 768);
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255})) << "rows beyond the first texture did not draw";
    backend().clear({0, 0, 0, 0});
    drawText(band(0, 9), atlas(2, 610, 256));
    EXPECT_TRUE(near(pixel(30, 30), {51, 51, 51, 255})) << "rows of the first texture were lost when it grew";
    // Empty rows in between stay empty.
    backend().clear({0, 0, 0, 0});
    drawText(band(300, 309), atlas(2, 610, 256));
    EXPECT_TRUE(near(pixel(30, 30), {0, 0, 0, 0}));
}

TEST_F(TextAndImages, TextWithoutAGrayAtlasDrawsNothing) {
    const auto quad = plexo::testing::textQuad({10, 10, 40, 40}, 0, 0, 1, 1, true);
    drawText(quad, AtlasImage{}, colorAtlas(1));
    EXPECT_TRUE(near(pixel(30, 30), {0, 0, 0, 0}));
    drawText({}, grayAtlas(1));  // no vertices
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// 2 x 2 texture: red, green / blue, white.
const unsigned char kQuadrants[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

TEST_F(TextAndImages, ImageIsTintedAndClippedToItsRadius) {
    auto* texture = backend().createTexture(kQuadrants, 2, 2);
    ASSERT_NE(texture, nullptr);
    const core::render::PixelRect box{40, 20, 120, 120};
    const auto v = plexo::testing::imageQuad(box);
    backend().drawImage(texture, {v.data(), static_cast<int>(v.size()), {1, 1, 1, 1}, box, 0}, W, H);
    // The texture's first row is the top of the quad.
    EXPECT_TRUE(near(pixel(42, 22), {255, 0, 0, 255}, 12));
    EXPECT_TRUE(near(pixel(157, 22), {0, 255, 0, 255}, 12));
    EXPECT_TRUE(near(pixel(42, 137), {0, 0, 255, 255}, 12));

    backend().clear({0, 0, 0, 0});
    backend().drawImage(texture, {v.data(), static_cast<int>(v.size()), {1, 0, 0, 1}, box, 60}, W, H);
    EXPECT_TRUE(near(pixel(130, 110), {255, 0, 0, 255}, 12));  // white quadrant times a red tint...
    EXPECT_TRUE(near(pixel(44, 24), {0, 0, 0, 0}));            // ...and the corners are cut by the circle
    EXPECT_TRUE(near(pixel(100, 21), {128, 0, 0, 255}, 40));   // the top edge centre is still inside

    backend().clear({0, 0, 0, 0});
    backend().drawImage(texture, {v.data(), 41, {1, 1, 1, 1}, box, 0}, W, H);  // fewer than 42 floats
    backend().drawImage(texture, {v.data(), 42, {1, 1, 1, 0}, box, 0}, W, H);  // invisible tint
    backend().drawImage(nullptr, {v.data(), 42, {1, 1, 1, 1}, box, 0}, W, H);
    EXPECT_TRUE(near(pixel(100, 80), {0, 0, 0, 0}));
    backend().destroyTexture(texture);
}

TEST_F(TextAndImages, TexturesRejectBadInputAndFollowUpdates) {
    EXPECT_EQ(backend().createTexture(nullptr, 2, 2), nullptr);
    EXPECT_EQ(backend().createTexture(kQuadrants, 0, 2), nullptr);
    EXPECT_EQ(backend().createTexture(kQuadrants, 2, -1), nullptr);
    backend().destroyTexture(nullptr);

    auto* texture = backend().createTexture(kQuadrants, 2, 2);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(backend().updateTexture(nullptr, kQuadrants, 2, 2));
    EXPECT_FALSE(backend().updateTexture(texture, nullptr, 2, 2));
    EXPECT_FALSE(backend().updateTexture(texture, kQuadrants, 0, 2));

    const unsigned char white[] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    EXPECT_TRUE(backend().updateTexture(texture, white, 4, 1));  // new size re-specifies the storage
    EXPECT_EQ(texture->width, 4);
    EXPECT_EQ(texture->height, 1);
    const core::render::PixelRect box{0, 0, 40, 40};
    const auto v = plexo::testing::imageQuad(box);
    backend().drawImage(texture, {v.data(), 42, {1, 1, 1, 1}, box, 0}, W, H);
    EXPECT_TRUE(near(pixel(20, 20), {255, 255, 255, 255}));
    backend().destroyTexture(texture);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
