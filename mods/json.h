#pragma once
// plexo::json — the small JSON reader behind backup manifests, installed mods' mod.json files and the
// online services' responses, plus `escape`, the one string-escaping rule of every JSON the program
// writes by hand.
//
// Error contract: syntax errors raise json::Error carrying the caller's message (so the message names
// the document, e.g. "备份清单无效"); missing or mistyped fields raise json::Error with a field-specific
// text; file problems in read_file raise std::runtime_error.

#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::json {

enum class Kind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// One parsed value. Only the payload that belongs to `kind` is meaningful.
struct Value {
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;                  // integers are stored as doubles too
    std::string string;                   // UTF-8 bytes
    std::vector<Value> array;
    std::map<std::string, Value> object;  // sorted by the bytes of the name; each name once
};

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Deepest nesting of arrays and objects the reader accepts; deeper documents fail with the caller's
// message instead of exhausting the stack. Real documents stay below ten levels.
inline constexpr int kMaxDepth = 512;

// The bytes of `file`. Throws std::runtime_error: "无法读取文件：<path>" when it cannot be opened or is
// not a regular file (a symbolic link at `file` is not followed),
// `too_large_message` when it is larger than `max_bytes`, "读取 JSON 失败" when reading fails.
std::string read_file(const std::filesystem::path& file, std::uint64_t max_bytes, const std::string& too_large_message);

// Parses a whole document (whitespace around the value allowed, nothing else). When an object names a
// member twice the first one wins. Throws Error(message) on any syntax error.
Value parse(std::string_view text, const std::string& message);

// As parse, and the top-level value must be an object.
Value parse_object(std::string_view text, const std::string& message);

// The member `name` of an object, or nullptr (also when `value` is not an object).
const Value* find(const Value& value, std::string_view name);

// A string member. Throws Error("JSON 字符串字段无效：<name>") when missing or not a string.
std::string get_string(const Value& object, std::string_view name);

// A number member that is finite, not negative, integral and below 2^64.
// Throws Error("JSON 整数字段无效：<name>") otherwise.
std::uint64_t get_uint64(const Value& object, std::string_view name);

// The first of `names` whose member is a non-empty string (returned as is) or a number (returned as
// its value truncated to a signed 64-bit integer, in decimal); empty when none qualifies. For fields
// that arrive either as strings or as numbers.
std::string first_text(const Value& object, const std::vector<std::string_view>& names);

// `text` escaped for use between double quotes: quote, backslash and control bytes are escaped, all
// other bytes (multi-byte UTF-8 included) are copied.
std::string escape(std::string_view text);

// escape(text) between double quotes: a JSON string value.
std::string quoted(std::string_view text);

}  // namespace plexo::json
