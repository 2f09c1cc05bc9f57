/*
 * Tests parse_mod_info, a strict reader for a JSON object whose only members are the strings name
 * and txt. Any refusal throws InstallError with code 4 and a message that names the kind of
 * problem.
 */
#include <gtest/gtest.h>

#include <string>

#include "mods/install_error.h"
#include "mods/mod_info.h"

namespace {

using plexo::mods::InstallError;
using plexo::mods::parse_mod_info;

TEST(ParseModInfo, AcceptsBothMembersInEitherOrder) {
    // Whitespace around tokens and a trailing CR LF are accepted, and the \n escape is decoded.
    const auto a = parse_mod_info(" {\"name\" : \"卡图\" ,\n\"txt\":\"说明\\n第二行\"} \r\n");
    EXPECT_EQ(a.name, "卡图");
    EXPECT_EQ(a.txt, "说明\n第二行");
    // Members may appear in either order, and an empty name is allowed.
    const auto b = parse_mod_info(R"({"txt":"t","name":""})");
    EXPECT_EQ(b.name, "");
    EXPECT_EQ(b.txt, "t");
    EXPECT_EQ(parse_mod_info(R"({"name":"\uD83D\uDE00","txt":"\u0041"})").name, "\xF0\x9F\x98\x80");
}

TEST(ParseModInfo, EveryRefusalHasItsMessage) {
    struct Case {
        std::string text;
        std::string message;
    };
    // The order of checks shows in the results. An unknown member is reported whichever position
    // it holds. A value that is a number or is missing gives the string-type message. For a
    // duplicate member, its value is read (and can fail on an escape) before the duplicate is
    // reported.
    const Case cases[] = {
        {"", "mod.json 格式无效"},
        {"[]", "mod.json 格式无效"},
        {"\xEF\xBB\xBF{\"name\":\"a\",\"txt\":\"b\"}", "mod.json 格式无效"},  // byte-order mark
        {"{ }", "mod.json 缺少 name 或 txt 字段"},
        {R"({"name":"a"})", "mod.json 缺少 name 或 txt 字段"},
        {R"({name:"a"})", "mod.json 格式无效"},
        {R"({"id":"1","name":"a","txt":"b"})", "mod.json 包含不支持的字段：id"},
        {R"({"name":"a","txt":"b","id":"1"})", "mod.json 包含不支持的字段：id"},
        {R"({"Name":"a"})", "mod.json 包含不支持的字段：Name"},
        {R"({"name" "a"})", "mod.json 格式无效"},
        {R"({"name":1,"txt":"b"})", "mod.json 的 name 和 txt 必须是字符串"},
        {R"({"name":)", "mod.json 的 name 和 txt 必须是字符串"},
        {R"({"name":"a","name":"b","txt":""})", "mod.json 包含重复 name 字段"},
        {R"({"txt":"a","name":"b","txt":""})", "mod.json 包含重复 txt 字段"},
        {R"({"name":"a","name":"\x"})", "mod.json 转义无效"},  // the duplicate's value is read first
        {R"({"name":"a","txt":"b")", "mod.json 格式无效"},
        {R"({"name":"a","txt":"b",})", "mod.json 格式无效"},
        {R"({"name":"a";"txt":"b"})", "mod.json 格式无效"},
        {R"({"name":"a","txt":"b"}x)", "mod.json 末尾包含无效内容"},
        {R"({"name":"a","txt":"b"}{})", "mod.json 末尾包含无效内容"},
        {R"({"name":"a)", "mod.json 字符串未闭合"},
        {"{\"name\":\"a\tb\",\"txt\":\"\"}", "mod.json 字符串包含控制字符"},
        {"{\"name\":\"a\\", "mod.json 转义无效"},
        {R"({"name":"\q","txt":""})", "mod.json 转义无效"},
        {R"({"name":"\u12","txt":""})", "mod.json Unicode 转义无效"},
        {R"({"name":"\u12G4","txt":""})", "mod.json Unicode 转义无效"},
        {R"({"name":"\uDE00","txt":""})", "mod.json Unicode 代理对无效"},
        {R"({"name":"\uD83Dx","txt":""})", "mod.json Unicode 代理对无效"},
        {R"({"name":"\uD83D\u0041","txt":""})", "mod.json Unicode 代理对无效"},
    };
    for (const Case& c : cases) {
        try {
            parse_mod_info(c.text);
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const InstallError& e) {
            EXPECT_EQ(e.what(), c.message) << c.text;
            // Every refusal in the table uses the same error code, 4.
            EXPECT_EQ(e.code(), 4);
        }
    }
}

}  // namespace
