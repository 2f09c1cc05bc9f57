/*
 * Tests the json module. parse accepts a lenient grammar but still enforces string rules,
 * surrogate pairs, number range and nesting depth, and it reports every failure with the message
 * the caller passes in. The value tree keeps object members sorted by name. The field helpers
 * get_string, get_uint64 and first_text are checked on edge-case numbers. escape is checked for
 * round-tripping through the parser, and read_file is checked for its size limit and its error
 * type.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "mods/json.h"
#include "tests/support/temp_dir.h"

namespace {

namespace json = plexo::json;
using plexo::testing::TempDir;
using plexo::testing::writeFile;

const std::string kMessage = "文档无效";

json::Value parse(std::string_view text) { return json::parse(text, kMessage); }

// Returns true when the text parses. On failure the thrown json::Error must carry exactly
// kMessage, so no parser-specific text leaks out.
bool parses(std::string_view text) {
    try {
        json::parse(text, kMessage);
        return true;
    } catch (const json::Error& e) {
        EXPECT_EQ(std::string(e.what()), kMessage) << text;
        return false;
    }
}

TEST(JsonParse, AcceptsAndRefusesDocuments) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"{}", true},
        {" \t\r\n\v\f{ \n }\f", true},
        {"[ ]", true},
        {"[1,2,[3,{}]]", true},
        {"\"text\"", true},
        {"true", true},
        {"false", true},
        {"null", true},
        {"-0", true},
        {"0012", true},
        {"1.", true},
        {".5", true},
        {"1e5", true},
        {"1E+5", true},
        {"2.5e-3", true},
        {"{\"a\":1,}", false},  // a name must follow a comma
        {"[1,]", false},
        {"[1 2]", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"{\"a\":1", false},
        {"[", false},
        {"", false},
        {"   ", false},
        {"+1", false},
        {"1e", false},
        {"-", false},
        {".", false},
        {"-.", false},
        {"1e400", false},    // out of range for a double
        {"truex", false},    // the letters are recognised, the stray x is left over
        {"nul", false},
        {"{} {}", false},
        {"\"a\nb\"", false},  // raw control byte
        {"\"abc", false},
        {"\"\\x\"", false},
        {"\"\\", false},
        {"\"\\u12\"", false},
        {"\"\\u12g4\"", false},
        {"\"\\uDE00\"", false},         // lone low unit
        {"\"\\uD83D\"", false},         // high unit without partner
        {"\"\\uD83Dx\"", false},
        {"\"\\uD83D\\u0041\"", false},  // partner is not a low unit
        {"\"\\uD83D\\uDE00\"", true},
        {"\"\\uabcd\\uABCD\"", true},
    };
    for (const Case& c : cases) EXPECT_EQ(parses(c.text), c.ok) << "text: " << c.text;
}

TEST(JsonParse, BuildsTheValueTree) {
    const json::Value v = parse(R"({"b":[true,false,null,"s",-2.5],"a":1,"a":2,"o":{}})");
    ASSERT_EQ(v.kind, json::Kind::Object);
    ASSERT_EQ(v.object.size(), 3u);
    // Members are kept in name order, so "a" comes first though written second, and the duplicate
    // "a" leaves three members.
    EXPECT_EQ(v.object.begin()->first, "a");  // members are kept in byte order of the name
    EXPECT_EQ(json::find(v, "a")->number, 1.0);  // the first of duplicated names wins
    const json::Value& b = *json::find(v, "b");
    ASSERT_EQ(b.kind, json::Kind::Array);
    ASSERT_EQ(b.array.size(), 5u);
    EXPECT_TRUE(b.array[0].boolean);
    EXPECT_EQ(b.array[1].kind, json::Kind::Bool);
    EXPECT_FALSE(b.array[1].boolean);
    EXPECT_EQ(b.array[2].kind, json::Kind::Null);
    EXPECT_EQ(b.array[3].string, "s");
    EXPECT_EQ(b.array[4].number, -2.5);
    EXPECT_EQ(json::find(v, "o")->kind, json::Kind::Object);
    EXPECT_EQ(json::find(v, "missing"), nullptr);
    EXPECT_EQ(json::find(b, "a"), nullptr);  // not an object
}

TEST(JsonParse, DecodesStringsToUtf8) {
    EXPECT_EQ(parse(R"("\uD83D\uDE00")").string, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parse(R"("\u00e9\u4e2d\u0041")").string, "\xC3\xA9\xE4\xB8\xAD" "A");
    EXPECT_EQ(parse(R"("\"\/\\\b\f\n\r\t")").string, "\"/\\\b\f\n\r\t");
    // Raw bytes are not validated, so the 0xFF byte passes through.
    EXPECT_EQ(parse("\"\xE4\xB8\xAD\xFF\"").string, "\xE4\xB8\xAD\xFF");  // raw bytes pass unchecked
    EXPECT_EQ(parse(R"("\u0000")").string, std::string(1, '\0'));
    // -0 keeps its sign, and leading zeros are read as decimal, so "0012" gives 12.
    EXPECT_TRUE(std::signbit(parse("-0").number));
    EXPECT_EQ(parse("0012").number, 12.0);
}

TEST(JsonParse, BoundsNestingDepth) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Exactly kMaxDepth levels parse; one level more fails.
    EXPECT_TRUE(parses(nested(json::kMaxDepth)));
    EXPECT_FALSE(parses(nested(json::kMaxDepth + 1)));
    EXPECT_FALSE(parses(std::string(1000000, '[')));  // hostile input fails instead of overflowing the stack
    EXPECT_FALSE(parses(std::string(1000000, '{')));
}

TEST(JsonParse, ParseObjectRefusesOtherTopLevelValues) {
    // parse_object accepts only a top-level object and throws the given message for any other
    // value.
    EXPECT_NO_THROW(json::parse_object(" {} ", kMessage));
    for (const char* text : {"[]", "1", "\"x\"", "null"}) {
        try {
            json::parse_object(text, "备份清单无效");
            ADD_FAILURE() << text;
        } catch (const json::Error& e) {
            EXPECT_STREQ(e.what(), "备份清单无效");
        }
    }
}

TEST(JsonFields, GetStringAndGetUint64) {
    // "top" is the largest double below 2^64, and "two64" is 2^64 itself, the first value out of
    // range.
    const json::Value v = parse(R"({"s":"x","n":3,"f":3.0,"half":3.5,"neg":-1,"big":1e300,"top":18446744073709549568,
        "two64":18446744073709551616,"hi":9223372036854775808,"negzero":-0,"str":"3"})");
    EXPECT_EQ(json::get_string(v, "s"), "x");
    EXPECT_EQ(json::get_uint64(v, "n"), 3u);
    // get_uint64 accepts a double holding a whole number in [0, 2^64), with -0 giving 0.
    // Fractions, negatives, out-of-range values, strings and missing names throw a message that
    // names the field.
    EXPECT_EQ(json::get_uint64(v, "f"), 3u);
    EXPECT_EQ(json::get_uint64(v, "top"), 18446744073709549568ull);  // largest double below 2^64
    EXPECT_EQ(json::get_uint64(v, "hi"), 9223372036854775808ull);
    EXPECT_EQ(json::get_uint64(v, "negzero"), 0u);
    for (const char* name : {"half", "neg", "big", "two64", "str", "missing"}) {
        try {
            json::get_uint64(v, name);
            ADD_FAILURE() << name;
        } catch (const json::Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("JSON 整数字段无效：") + name);
        }
    }
    for (const char* name : {"n", "missing"}) {
        try {
            json::get_string(v, name);
            ADD_FAILURE() << name;
        } catch (const json::Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("JSON 字符串字段无效：") + name);
        }
    }
}

TEST(JsonFields, FirstTextTakesStringsAndNumbers) {
    const json::Value v = parse(R"({"empty":"","id":42,"neg":-7.9,"name":"名字","obj":{},"huge":1e300,"tiny":-1e300})");
    // first_text returns the first key whose value is a non-empty string or a number, skipping
    // missing keys, empty strings and objects. Numbers are truncated toward zero, so -7.9 gives
    // "-7".
    EXPECT_EQ(json::first_text(v, {"missing", "empty", "obj", "id", "name"}), "42");
    EXPECT_EQ(json::first_text(v, {"name", "id"}), "名字");
    EXPECT_EQ(json::first_text(v, {"neg"}), "-7");
    EXPECT_EQ(json::first_text(v, {"empty", "obj"}), "");
    // Numbers beyond the int64 range clamp to its ends, INT64_MAX and INT64_MIN.
    EXPECT_EQ(json::first_text(v, {"huge"}), "9223372036854775807");
    EXPECT_EQ(json::first_text(v, {"tiny"}), "-9223372036854775808");
    // On a value that is not an object, every key is missing and the result is empty.
    EXPECT_EQ(json::first_text(parse("[1]"), {"0"}), "");
}

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytes) {
    EXPECT_EQ(json::escape("\t\x01\""), "\\t\\u0001\\\"");
    // '/' and 0x7F are left as they are. Quotes, backslashes and bytes below 0x20 are escaped,
    // using short forms where JSON has them.
    EXPECT_EQ(json::escape("a\\b/c\x7F\b\f\n\r\x1f"), "a\\\\b/c\x7F\\b\\f\\n\\r\\u001f");
    EXPECT_EQ(json::escape("中文 é"), "中文 é");
    EXPECT_EQ(json::escape(std::string(1, '\0')), "\\u0000");
    // What escape writes, the reader gives back.
    std::string all;
    // Every byte value except NUL, which is checked separately above, must round-trip through
    // escape and parse.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    EXPECT_EQ(parse("\"" + json::escape(all) + "\"").string, all);
}

TEST(JsonReadFile, ReadsAndRefuses) {
    TempDir dir;
    const auto file = dir / "m.json";
    writeFile(file, std::string(4 * 1024 * 1024, ' '));
    // The limit is inclusive: exactly 4 MiB is read, and one byte more throws the given message.
    EXPECT_EQ(json::read_file(file, 4194304, "JSON 文件过大").size(), 4194304u);
    writeFile(file, std::string(4 * 1024 * 1024 + 1, ' '));
    try {
        json::read_file(file, 4194304, "JSON 文件过大");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "JSON 文件过大");
    }
    // An empty file reads as an empty string, not an error.
    writeFile(file, "");
    EXPECT_EQ(json::read_file(file, 10, "x"), "");
    try {
        // A missing file throws a std::runtime_error naming the path, and not a json::Error.
        json::read_file(dir / "不存在.json", 10, "x");
        ADD_FAILURE();
    } catch (const json::Error&) {
        ADD_FAILURE() << "file errors are not json::Error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "无法读取文件：" + (dir / "不存在.json").string());
    }
}

}  // namespace
