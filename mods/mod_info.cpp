/*
 * Parses mod.json by hand, moving one position index through the text: skip_spaces and
 * decode_string advance it, and every deviation throws InstallError with kInstallFailed through
 * refuse. Each key must be name or txt and each value a string. Each value lands in its own
 * optional, so duplicate and missing fields are caught.
 */
#include "mods/mod_info.h"

#include <optional>

#include "mods/install_error.h"
#include "mods/json_string.h"

namespace plexo::mods {
namespace {

using json::detail::skip_spaces;
using json::detail::StringFault;

[[noreturn]] void refuse(const std::string& message) { throw InstallError(message, kInstallFailed); }

// Each decode fault gets its own message; the final refuse covers a fault value the switch does
// not list, so the caller never continues without a decoded string.
void read_string(std::string_view text, std::size_t& pos, std::string& out) {
    switch (json::detail::decode_string(text, pos, out)) {
        case StringFault::None: return;
        case StringFault::Unterminated: refuse("mod.json 字符串未闭合");
        case StringFault::ControlByte: refuse("mod.json 字符串包含控制字符");
        case StringFault::BadEscape: refuse("mod.json 转义无效");
        case StringFault::BadUnicodeEscape: refuse("mod.json Unicode 转义无效");
        case StringFault::BadSurrogate: refuse("mod.json Unicode 代理对无效");
    }
    refuse("mod.json 格式无效");
}

}  // namespace

ModInfo parse_mod_info(std::string_view text) {
    std::size_t pos = 0;
    skip_spaces(text, pos);
    // A UTF-8 byte-order mark is not whitespace, so a file that starts with one fails here.
    if (pos >= text.size() || text[pos] != '{') refuse("mod.json 格式无效");
    ++pos;
    skip_spaces(text, pos);
    // An empty object gets the missing-field message here; without this check the key test in the
    // loop would call it a format error.
    if (pos < text.size() && text[pos] == '}') refuse("mod.json 缺少 name 或 txt 字段");

    std::optional<std::string> name;
    std::optional<std::string> txt;
    for (;;) {
        if (pos >= text.size() || text[pos] != '"') refuse("mod.json 格式无效");
        std::string key;
        read_string(text, pos, key);
        if (key != "name" && key != "txt") refuse("mod.json 包含不支持的字段：" + key);
        skip_spaces(text, pos);
        if (pos >= text.size() || text[pos] != ':') refuse("mod.json 格式无效");
        ++pos;
        skip_spaces(text, pos);
        if (pos >= text.size() || text[pos] != '"') refuse("mod.json 的 name 和 txt 必须是字符串");
        std::string value;
        read_string(text, pos, value);
        // Duplicates are reported only after their value was read, so a broken value wins.
        std::optional<std::string>& slot = key == "name" ? name : txt;
        if (slot) refuse(key == "name" ? "mod.json 包含重复 name 字段" : "mod.json 包含重复 txt 字段");
        slot = std::move(value);

        skip_spaces(text, pos);
        if (pos >= text.size()) refuse("mod.json 格式无效");
        // After a comma the loop requires another quoted key, so a trailing comma such as
        // {"name":"a",} is refused as a format error.
        if (text[pos] == ',') {
            ++pos;
            skip_spaces(text, pos);
            continue;
        }
        if (text[pos] != '}') refuse("mod.json 格式无效");
        ++pos;
        break;
    }
    skip_spaces(text, pos);
    if (pos != text.size()) refuse("mod.json 末尾包含无效内容");
    // Reached with one field absent, as in {"name":"a"}, which is refused here even though its
    // syntax is valid.
    if (!name || !txt) refuse("mod.json 缺少 name 或 txt 字段");
    return ModInfo{std::move(*name), std::move(*txt)};
}

}  // namespace plexo::mods
