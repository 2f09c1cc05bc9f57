// SVG through librsvg: placement in the 512 x 512 raster, documents that try to expand without
// bound or to reach files and servers, and the library opened only by the first rasterisation.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "core/render/decode/decoders.h"
#include "core/render/decode/image_decode.h"
#include "core/render/decode/svg_raster.h"
#include "tests/support/http_server.h"
#include "tests/support/image_files.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace core::render::image;

// Alpha is the fourth byte of each tightly packed RGBA pixel.
unsigned alphaAt(const StaticImageData& image, int x, int y) {
    return image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4 + 3];
}

// Reads every fourth byte starting at index 3, the alpha channel. An empty buffer counts as fully
// transparent.
bool allTransparent(const StaticImageData& image) {
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        if (image.pixels[i] != 0) return false;
    return true;
}

// Opaque white at a 2:1 aspect, so the letterbox bands in a square raster are easy to locate.
constexpr const char* kWideWhite =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="12"><rect width="24" height="12" fill="#ffffff"/></svg>)";

TEST(SvgRaster, DocumentIsScaledIntoTheSquareCentredWithItsAspect) {
    const auto image = rasterizeSvg(kWideWhite, kSvgRasterSize, kSvgRasterSize);
    ASSERT_TRUE(image.has_value());
    ASSERT_EQ(image->width, 512);
    ASSERT_EQ(image->height, 512);
    // 24 x 12 fills 512 x 256: 128 transparent rows above and below.
    EXPECT_EQ(alphaAt(*image, 256, 127), 0u);
    EXPECT_EQ(alphaAt(*image, 256, 128), 255u);
    // (0, 383) is the last filled row at the left edge and (511, 256) the right edge: the document
    // spans the whole width.
    EXPECT_EQ(alphaAt(*image, 0, 383), 255u);
    EXPECT_EQ(alphaAt(*image, 511, 256), 255u);
    EXPECT_EQ(alphaAt(*image, 256, 384), 0u);
    const unsigned char* p = image->pixels.data() + (200u * 512 + 200) * 4;
    EXPECT_EQ(p[0], 255);  // straight white, not premultiplied grey
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[2], 255);

    // The rectangle covers the top half of a 10 x 10 document with SVG's default black fill.
    // Flipped stores that half in the high rows, so row 10 is transparent and row 500 opaque.
    const auto flipped = rasterizeSvg(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="5"/></svg>)",
                                      512, 512, RowOrder::Flipped);
    ASSERT_TRUE(flipped.has_value());
    EXPECT_EQ(alphaAt(*flipped, 256, 10), 0u);
    EXPECT_EQ(alphaAt(*flipped, 256, 500), 255u);
}

TEST(SvgRaster, ViewBoxAloneGivesTheSizeAndHalfAlphaStaysStraight) {
    const auto image = rasterizeSvg(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20"><rect width="10" height="20" fill="#ff0000" fill-opacity="0.5"/></svg>)",
        512, 512);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(alphaAt(*image, 127, 256), 0u);  // 10 x 20 -> 256 x 512, centred horizontally
    // Fill opacity 0.5 gives alpha 128 while the colour stays 255, 0, 0; premultiplied output
    // would show about 128 in the red channel.
    EXPECT_EQ(alphaAt(*image, 129, 256), 128u);
    const unsigned char* p = image->pixels.data() + (256u * 512 + 256) * 4;
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[1], 0);
}

// Empty, unclosed and non-XML input, a zero width, and a document with neither size nor viewBox
// all give nothing; so does a file that cannot be read.
TEST(SvgRaster, UnusableDocumentsGiveNothing) {
    const char* cases[] = {
        "",
        "<svg",
        "plain text",
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="10"/>)",
        R"(<svg xmlns="http://www.w3.org/2000/svg"/>)",  // neither a size nor a viewBox
    };
    for (const char* svg : cases) {
        SCOPED_TRACE(svg);
        EXPECT_FALSE(rasterizeSvg(svg, 512, 512).has_value());
    }
    EXPECT_FALSE(rasterizeSvgFile("/nonexistent/icon.svg", 512, 512).has_value());
}

// Entity l0 is 3 characters and each of 12 levels repeats the previous one 10 times, so &l12;
// would expand to 3 * 10^12 characters. The use chain has 24 levels of 10, which would draw 10^24
// rectangles. Both must finish within 20 seconds, and any picture returned must be fully
// transparent.
TEST(SvgRaster, ExpansionBombsEndQuicklyWithoutAPicture) {
    std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE svg [<!ENTITY l0 "lol">)";
    for (int i = 1; i <= 12; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += R"(]><svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><text>&l12;</text></svg>)";

    std::string uses = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="10" height="10"><defs><rect id="u0" width="10" height="10"/>)";
    for (int i = 1; i <= 24; ++i) {
        uses += "<g id=\"u" + std::to_string(i) + "\">";
        for (int k = 0; k < 10; ++k) uses += "<use xlink:href=\"#u" + std::to_string(i - 1) + "\"/>";
        uses += "</g>";
    }
    uses += R"(</defs><use xlink:href="#u24"/></svg>)";

    for (const std::string* svg : {&laughs, &uses}) {
        const auto started = std::chrono::steady_clock::now();
        const auto image = rasterizeSvg(*svg, 512, 512);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        EXPECT_LT(seconds, 20.0) << "the library's limits must stop the expansion";
        if (image) {
            EXPECT_TRUE(allTransparent(*image));
        }
    }
}

// The same red 8 x 8 PNG is reachable as a file URL, over a local HTTP server and by a relative
// name. Loading any of them would paint red, so a returned raster must be fully transparent.
TEST(SvgRaster, ExternalReferencesAreNeverLoaded) {
    plexo::testing::TempDir dir;
    const auto red = plexo::testing::solidRgba(8, 8, {255, 0, 0, 255});
    plexo::testing::writeFile(dir / "secret.png", plexo::testing::encodePng(8, 8, red));
    plexo::testing::HttpServer server;
    server.setRoute("/pixel.png", plexo::testing::HttpResponse::withBody(200, plexo::testing::encodePng(8, 8, red)));

    const std::string images[] = {
        "file://" + (dir / "secret.png").string(),
        server.url("/pixel.png"),
        "secret.png",
    };
    for (const std::string& href : images) {
        SCOPED_TRACE(href);
        const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)"
                                R"(<image width="8" height="8" href=")" + href + R"(" xlink:href=")" + href + R"("/></svg>)";
        const auto image = rasterizeSvg(svg, 64, 64);
        if (image) {
            EXPECT_TRUE(allTransparent(*image));
        }
    }
    // An external stylesheet and an external <use> are references too.
    const std::string styled = R"(<?xml-stylesheet href=")" + server.url("/style.css") +
                               R"("?><svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)"
                               R"(<use xlink:href=")" + server.url("/other.svg#a") + R"("/></svg>)";
    (void)rasterizeSvg(styled, 64, 64);
    // The count covers every request made in this test, including the HTTP image above, as well as
    // the stylesheet and the external use.
    EXPECT_EQ(server.requestCount(), 0u);

}

TEST(SvgRaster, FilesAreDetectedAndRasterised) {
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "icon.svg", kWideWhite);
    // Leading whitespace and no extension: only the content can identify this file as SVG.
    plexo::testing::writeFile(dir / "no-extension", std::string("\n  ") + kWideWhite);
    for (const char* name : {"icon.svg", "no-extension"}) {
        SCOPED_TRACE(name);
        const auto image = decodeStaticImageFile(dir / name);
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->width, 512);
        EXPECT_EQ(alphaAt(*image, 256, 256), 255u);
        // At the size it is drawn at, placed as in the large square: 24 x 12 centred in 24 x 24.
        const auto icon = decodeStaticImageFile(dir / name, {.width = 24, .height = 24});
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(icon->width, 24);
        EXPECT_EQ(icon->height, 24);
        EXPECT_EQ(alphaAt(*icon, 12, 5), 0u);
        EXPECT_EQ(alphaAt(*icon, 12, 6), 255u);
        EXPECT_EQ(alphaAt(*icon, 0, 17), 255u);
        EXPECT_EQ(alphaAt(*icon, 12, 18), 0u);
    }
    EXPECT_EQ(sniffImageFile(dir / "no-extension"), ImageFormat::Svg);
    EXPECT_EQ(sniffImageFile(dir / "missing.svg"), ImageFormat::Unknown);
}

}  // namespace

namespace {

// The folder path is relative, so this needs the working directory that contains assets/plexo.
// Every .svg there must draw something not fully transparent, and the count shows the folder was
// found.
TEST(SvgRaster, TheProgramsIconsDraw) {
    int icons = 0;
    for (const auto& entry : std::filesystem::directory_iterator("assets/plexo")) {
        if (entry.path().extension() != ".svg") continue;
        SCOPED_TRACE(entry.path().string());
        ++icons;
        const auto image = core::render::image::rasterizeSvgFile(entry.path(), 512, 512);
        ASSERT_TRUE(image.has_value());
        EXPECT_FALSE(allTransparent(*image));
    }
    EXPECT_GT(icons, 0);
}

}  // namespace

namespace {

constexpr const char* kRenderer = "librsvg-2.so.2";
constexpr const char* kXmlParser = "libxml2.so.2";  // the check before librsvg, opened the same way

// With RTLD_NOLOAD, dlopen returns a handle only if the library is already loaded, and never loads
// it.
bool inProcess(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);  // only the reference RTLD_NOLOAD added
    return true;
}

// svgRendererProblem returns an empty string when the library opens and every function is found.
// Otherwise it returns a message naming the library that failed to open, or the first function
// that is missing. libm opens but has none of the functions, so the message names
// g_memory_input_stream_new_from_data, the first one looked up.
TEST(SvgLibrary, EveryFunctionIsFoundAndAMissingOneIsNamed) {
    // The cairo, GIO and GObject functions are found through librsvg's handle, as its dependencies.
    EXPECT_EQ(core::render::image::detail::svgRendererProblem(kRenderer), "");
    const std::string missing = core::render::image::detail::svgRendererProblem("libplexo-no-such-renderer.so.2");
    EXPECT_NE(missing.find("libplexo-no-such-renderer.so.2"), std::string::npos) << missing;
    // A library that opens but lacks the functions: the first one looked up is named.
    const std::string lacking = core::render::image::detail::svgRendererProblem("libm.so.6");
    EXPECT_NE(lacking.find("g_memory_input_stream_new_from_data"), std::string::npos) << lacking;
}

// Run by the next test in a fresh copy of this program, where nothing has rasterised yet.
TEST(DISABLED_SvgLibraryChild, OpensAtTheFirstRasterisation) {
    // Both libraries must be absent before any rasterisation; otherwise the later checks that they
    // were loaded would prove nothing.
    ASSERT_FALSE(inProcess(kRenderer)) << "the test program itself links " << kRenderer;
    ASSERT_FALSE(inProcess(kXmlParser)) << "the test program itself links " << kXmlParser;
    const auto image = rasterizeSvg(kWideWhite, 24, 24);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(alphaAt(*image, 12, 12), 255u);
    EXPECT_TRUE(inProcess(kRenderer));
    EXPECT_TRUE(inProcess(kXmlParser));
}

// The parent process has already rasterised in other tests, and a plain fork would inherit the
// loaded libraries. The child therefore re-executes this program through /proc/self/exe, filtered
// to the disabled child test, in a fresh process image. stdout goes to /dev/null while stderr
// keeps the child's report. If execv fails, the child exits with 127. The parent requires a normal
// exit with status 0.
TEST(SvgLibrary, IsOpenedByTheFirstRasterisationNotAtStart) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) ::dup2(devnull, 1);
        char self[] = "/proc/self/exe";
        char filter[] = "--gtest_filter=DISABLED_SvgLibraryChild.OpensAtTheFirstRasterisation";
        char disabled[] = "--gtest_also_run_disabled_tests";
        char* argv[] = {self, filter, disabled, nullptr};
        ::execv(self, argv);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended with status " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's test failed (its report is on stderr)";
}

}  // namespace
