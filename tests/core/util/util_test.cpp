/*
 * Checks small core::util helpers against fixed expectations: 64-bit FNV-1a hashing, UTF-8 path
 * conversion and validation, shortening text by characters, ASCII-only case folding, digit and hex
 * parsing, the running executable's location, and binding functions from a shared library. Each
 * test stands alone; only the executable and library tests depend on the real process and system.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/util/ascii.h"
#include "core/util/hash.h"
#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"
#include "core/util/shared_library.h"
#include "core/util/utf8.h"

namespace {

using core::util::fnv1a64;

// The empty input leaves the offset basis unchanged, and the string_view and pointer-plus-length
// forms must agree on every row.
TEST(Fnv1a64, MatchesReferenceValues) {
    // Reference values of the 64-bit FNV-1a function; cache names on disk depend on them.
    struct Case { std::string_view input; std::uint64_t expected; };
    const Case cases[] = {
        {"", 0xcbf29ce484222325ULL},
        {"a", 0xaf63dc4c8601ec8cULL},
        {"foobar", 0x85944171f73967e8ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fnv1a64(c.input), c.expected) << c.input;
        EXPECT_EQ(core::util::fnv1a64Bytes(c.input.data(), c.input.size()), c.expected) << c.input;
    }
}

// A hash passed as seed continues from it, so hashing "bar" from the hash of "foo" equals hashing
// "foobar". The loop recomputes FNV-1a by hand from the offset basis and prime over unsigned
// bytes, so an implementation that widened signed chars would differ on these bytes above 0x7f.
TEST(Fnv1a64, ContinuesFromSeedAndHashesHighBytesUnsigned) {
    EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
    const std::string high = "\xe4\xb8\xad";  // a non-ASCII character: bytes must not be sign-extended
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : high) h = (h ^ c) * 0x100000001b3ULL;
    EXPECT_EQ(fnv1a64(high), h);
}

TEST(PathUtf8, RoundTripsChineseNames) {
    const std::string name = "模组/日本語 ファイル.zip";
    const auto p = core::util::pathFromUtf8(name);
    EXPECT_EQ(core::util::pathToUtf8(p), name);
    EXPECT_EQ(core::util::pathToUtf8(p.filename()), "日本語 ファイル.zip");
}

// The limit counts characters, not bytes: longer text keeps its first `chars` characters and gains
// "...", while text at the limit is unchanged. Each stray byte of a broken sequence counts as one
// character and becomes one replacement character, so two leftover bytes after "ab" fit a limit of
// 4 exactly but exceed 3.
TEST(Ellipsize, CutsWholeCharactersAndMarksTheCut) {
    struct Case {
        std::string text;
        std::size_t chars;
        std::string expected;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcdef..."},
        {"", 3, ""},
        {"青眼白龙新卡图", 4, "青眼白龙..."},
        {"青眼白龙", 4, "青眼白龙"},
        {"a😀b😀c", 2, "a😀..."},
        {"😀😀", 2, "😀😀"},
        // A four-byte sequence cut after two bytes (by an earlier byte limit): replacement characters,
        // never half a sequence.
        {"ab\xf0\x9f", 3, "ab\xef\xbf\xbd..."},
        {"ab\xf0\x9f", 4, "ab\xef\xbf\xbd\xef\xbf\xbd"},
        {"ab\xf0\x9f" "cd", 2, "ab..."},
        {"\x80x", 1, "\xef\xbf\xbd..."},
    };
    for (const Case& c : cases) EXPECT_EQ(core::util::ellipsize(c.text, c.chars), c.expected) << c.text;
}

// Only complete, shortest-form, non-surrogate sequences pass, so text in another multibyte
// encoding is rejected.
TEST(PathUtf8, ValidatesUtf8) {
    struct Case { std::string bytes; bool valid; };
    const Case cases[] = {
        {"plain", true},         {"中文", true},           {"\xf0\x9f\x98\x80", true},
        {"\xc0\xaf", false},     // overlong '/'
        {"\xed\xa0\x80", false}, // surrogate
        {"\xe4\xb8", false},     // cut short
        {"\xff", false},
        {"\xd6\xd0\xce\xc4", false},  // GBK bytes for 中文
    };
    for (const auto& c : cases) EXPECT_EQ(core::util::isValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Ascii, FoldsAndComparesOnlyAsciiLetters) {
    // '@' and '[' sit just outside A-Z, '`' and '{' just outside a-z; "É" is two UTF-8 bytes.
    EXPECT_EQ(core::util::asciiLower("AZaz@[`{09\xC3\x89"), "azaz@[`{09\xC3\x89");
    EXPECT_EQ(core::util::asciiLower('Q'), 'q');
    EXPECT_EQ(core::util::asciiLower('\xC3'), '\xC3');
    // Comparison needs equal lengths and folds only ASCII letters; two empty strings compare
    // equal.
    EXPECT_TRUE(core::util::asciiEqualsIgnoringCase("Content-Length", "content-LENGTH"));
    EXPECT_FALSE(core::util::asciiEqualsIgnoringCase("\xC3\x89", "\xC3\xA9"));  // É and é differ
    EXPECT_FALSE(core::util::asciiEqualsIgnoringCase("https", "https:"));
    EXPECT_TRUE(core::util::asciiEqualsIgnoringCase("", ""));
}

// Leading zeros are accepted, but the empty string, signs, spaces, a decimal point, the characters
// just outside '0'-'9' and non-ASCII digits all fail.
TEST(Ascii, AllDigits) {
    EXPECT_TRUE(core::util::asciiAllDigits("0"));
    EXPECT_TRUE(core::util::asciiAllDigits("00120"));
    EXPECT_FALSE(core::util::asciiAllDigits(""));
    for (const char* text : {"12a", " 12", "12 ", "-3", "+3", "1.0", "/", ":", "\xD9\xA3"})  // last: Arabic-Indic 3
        EXPECT_FALSE(core::util::asciiAllDigits(text)) << text;
}

// Any character outside 0-9, a-f and A-F gives -1, including the neighbours of each range and a
// byte above 0x7f.
TEST(Ascii, HexDigitValues) {
    const struct { char c; int value; } cases[] = {
        {'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
        {'g', -1}, {'G', -1}, {'/', -1}, {':', -1}, {'@', -1}, {'`', -1}, {'\xC3', -1},
    };
    for (const auto& c : cases) EXPECT_EQ(core::util::asciiHexValue(c.c), c.value) << c.c;
}

TEST(ProgramDirectory, IsTheFolderOfTheRunningExecutable) {
    const auto exe = core::util::executablePath();
    ASSERT_FALSE(exe.empty());
    EXPECT_TRUE(std::filesystem::exists(exe));
    EXPECT_EQ(core::util::programDirectory(), exe.parent_path());
}

// libm.so.6 is the system math library, so cos(0) must be 1. A failed bindSymbol resets the
// function pointer to null and names the symbol in the library's error; a failed open names the
// file, and findSymbol on an unloaded library returns null.
TEST(SharedLibrary, OpensOnDemandAndNamesWhatIsMissing) {
    core::util::SharedLibrary math = core::util::openSharedLibrary("libm.so.6");
    ASSERT_TRUE(math.loaded()) << math.error;
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(core::util::bindSymbol(math, cosine, "cos")) << math.error;
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);

    EXPECT_FALSE(core::util::bindSymbol(math, cosine, "plexo_no_such_function"));
    EXPECT_EQ(cosine, nullptr);
    EXPECT_NE(math.error.find("plexo_no_such_function"), std::string::npos) << math.error;

    core::util::SharedLibrary missing = core::util::openSharedLibrary("libplexo-no-such-library.so.9");
    EXPECT_FALSE(missing.loaded());
    EXPECT_NE(missing.error.find("libplexo-no-such-library.so.9"), std::string::npos) << missing.error;
    EXPECT_EQ(core::util::findSymbol(missing, "cos"), nullptr);
}

}  // namespace
