// The diagnosis on this machine (a build tree, every library and font installed system-wide), and
// what it says when something needed is missing.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/diagnose/diagnosis.h"
#include "core/network/tls_trust_for_tests.h"
#include "core/util/opened_libraries.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using core::diagnose::LibrarySource;

// On a build tree, every opened library must come from the system, exist on disk and appear in the
// text as the line a script reads. Libraries they pulled in are listed separately, all four fonts
// must have their sample glyph, and a CA file must be found.
TEST(Diagnosis, ABuildTreeFindsEverythingOnTheSystem) {
    const core::diagnose::Diagnosis d = core::diagnose::diagnose();
    const std::string text = core::diagnose::formatDiagnosis(d);
    EXPECT_TRUE(d.ok()) << text;
    EXPECT_TRUE(d.bundleLibraries.empty()) << "a build tree has no lib/ of its own";

    ASSERT_EQ(d.opened.size(), std::size(core::util::kOpenedLibraries));
    for (const core::diagnose::LibraryState& library : d.opened) {
        EXPECT_EQ(library.source, LibrarySource::System) << library.name << ": " << library.problem;
        EXPECT_TRUE(fs::exists(library.path)) << library.path;
        // "  <name>  系统  <path>（<use>）": the line a script reads.
        EXPECT_NE(text.find("  系统  " + library.path + "（" + library.use + "）\n"), std::string::npos) << text;
    }
    // What they pulled in is listed too, once, apart from them.
    bool libc = false;
    for (const core::diagnose::LibraryState& library : d.loaded) {
        libc |= library.name == "libc.so.6";
        // No loaded dependency may repeat an opened library's path.
        for (const core::diagnose::LibraryState& opened : d.opened) EXPECT_NE(library.path, opened.path);
    }
    EXPECT_TRUE(libc) << text;

    ASSERT_EQ(d.fonts.size(), 4u);
    for (const core::diagnose::FontState& font : d.fonts) EXPECT_TRUE(font.hasSample) << font.role << " " << font.file.path;
    EXPECT_NE(text.find("中文  " + d.fonts[0].file.path), std::string::npos) << text;
    EXPECT_FALSE(d.ca.file.empty());
    EXPECT_NE(text.find("结果：所需的一切均已找到\n"), std::string::npos) << text;
}

TEST(Diagnosis, NamesWhatIsMissingAndWhereItLooked) {
    plexo::testing::TempDir temp;
    // Both CA candidates are in an empty temp dir, so the lookup finds neither; the trust setting
    // is cleared again right after diagnose.
    core::network::testing::setCaBundleCandidatesForTests({temp / "a.pem", temp / "b.pem"});
    core::diagnose::Diagnosis d = core::diagnose::diagnose();
    core::network::testing::setTrustedCaFileForTests({});
    // OpenGL is reported as failed, with "no display" as the reason.
    d.gl = core::diagnose::GlState{"", "no display"};
    // A face that lacks its role's character does not count as found; the emoji face is optional.
    d.fonts[1].hasSample = false;
    d.fonts[3].hasSample = false;

    EXPECT_FALSE(d.ok());
    // Only fonts[1] is listed, in this order ahead of CA and OpenGL. The CA line names every path
    // searched, joined by "、".
    EXPECT_EQ(d.missing(), (std::vector<std::string>{"符号字体", "CA 证书", "OpenGL 3.3"}));
    const std::string text = core::diagnose::formatDiagnosis(d);
    EXPECT_NE(text.find("CA 证书：找不到 CA 证书文件，无法验证 HTTPS 连接（已查找：" + (temp / "a.pem").string() + "、" +
                        (temp / "b.pem").string() + "）\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("OpenGL 渲染器：无法创建 OpenGL 3.3 环境：no display\n"), std::string::npos) << text;
    EXPECT_NE(text.find("（可选：缺少时表情符号显示为方框）"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("结果：缺少 符号字体、CA 证书、OpenGL 3.3\n")) << text;
}

// fontFileHas reads the given file's glyphs: the Chinese face has 中, and the symbols face lacks it
// but has its own sample code point. A file that does not exist gives false.
TEST(Diagnosis, AFaceIsJudgedByTheGlyphsInItsFile) {
    using core::render::SystemFont;
    const core::render::FontFile chinese = core::render::systemFontFile(SystemFont::ChineseSans);
    const core::render::FontFile symbols = core::render::systemFontFile(SystemFont::Symbols);
    EXPECT_TRUE(core::render::fontFileHas(chinese, U'中'));
    EXPECT_FALSE(core::render::fontFileHas(symbols, U'中'));
    EXPECT_TRUE(core::render::fontFileHas(symbols, core::render::sampleCodePoint(SystemFont::Symbols)));
    EXPECT_FALSE(core::render::fontFileHas({"/nonexistent/font.ttf", 0}, U'A'));
}

}  // namespace
