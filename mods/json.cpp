/*
 * Reads and writes the small JSON files of the mod store. read_file loads a bounded regular file
 * without following links. parse and parse_object run the recursive-descent Reader over the text,
 * and any syntax fault becomes an Error carrying the caller's message. find, get_string,
 * get_uint64 and first_text pull typed members out of a parsed object. escape and quoted turn text
 * back into JSON string literals.
 */
#include "mods/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/util/path_utf8.h"
#include "mods/json_string.h"

namespace plexo::json {
namespace {

using detail::skip_spaces;

// Recursive-descent reader. Every fault is the caller's one message, so the reader only needs to
// know where it failed to stop, not why.
class Reader {
public:
    // The message is held by reference, so the caller's string must outlive the Reader; parse
    // passes its own parameter, which does.
    Reader(std::string_view text, const std::string& message) : text_(text), message_(message) {}

    // The text must be exactly one value with only spaces around it; "{} x" fails at the final
    // position check.
    Value document() {
        skip_spaces(text_, pos_);
        Value value = read_value(0);
        skip_spaces(text_, pos_);
        if (pos_ != text_.size()) fail();
        return value;
    }

private:
    [[noreturn]] void fail() const { throw Error(message_); }

    // substr stops at the end of the text, so a truncated "tru" at the end does not match "true".
    bool starts_with(std::string_view word) const { return text_.substr(pos_, word.size()) == word; }

    // `depth` is the depth of the enclosing container; each object or array is checked at depth +
    // 1, so a top-level "[[1]]" puts the outer array at 1 and the inner one at 2.
    Value read_value(int depth) {
        skip_spaces(text_, pos_);
        if (pos_ >= text_.size()) fail();
        Value value;
        const char c = text_[pos_];
        if (c == '{') {
            read_object(value, depth + 1);
        } else if (c == '[') {
            read_array(value, depth + 1);
        } else if (c == '"') {
            value.kind = Kind::String;
            read_string(value.string);
        } else if (starts_with("true")) {
            value.kind = Kind::Bool;
            value.boolean = true;
            pos_ += 4;
        } else if (starts_with("false")) {
            value.kind = Kind::Bool;
            pos_ += 5;
        } else if (starts_with("null")) {
            // null sets no field, so it returns the Value as constructed.
            pos_ += 4;
        } else {
            // Anything unrecognised is handed to read_number, which fails when it consumes
            // nothing, e.g. for "x" or for "]" after a trailing comma.
            value.kind = Kind::Number;
            value.number = read_number();
        }
        return value;
    }

    void read_object(Value& value, int depth) {
        // The depth is checked before the bracket is consumed, so nesting stops before recursion
        // goes deeper.
        if (depth > kMaxDepth) fail();
        value.kind = Kind::Object;
        ++pos_;  // {
        skip_spaces(text_, pos_);
        if (pos_ < text_.size() && text_[pos_] == '}') {
            ++pos_;
            return;
        }
        for (;;) {
            skip_spaces(text_, pos_);
            // Member names must be strings; this also makes "{"a":1,}" fail, because the comma
            // leads back here to a '}'.
            if (pos_ >= text_.size() || text_[pos_] != '"') fail();
            std::string name;
            read_string(name);
            skip_spaces(text_, pos_);
            if (pos_ >= text_.size() || text_[pos_] != ':') fail();
            ++pos_;
            Value member = read_value(depth);
            // The first of duplicated names wins; later ones are dropped without error.
            value.object.try_emplace(std::move(name), std::move(member));
            skip_spaces(text_, pos_);
            if (pos_ >= text_.size()) fail();
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] != '}') fail();
            ++pos_;
            return;
        }
    }

    void read_array(Value& value, int depth) {
        if (depth > kMaxDepth) fail();
        value.kind = Kind::Array;
        ++pos_;  // [
        skip_spaces(text_, pos_);
        if (pos_ < text_.size() && text_[pos_] == ']') {
            ++pos_;
            return;
        }
        for (;;) {
            value.array.push_back(read_value(depth));
            skip_spaces(text_, pos_);
            if (pos_ >= text_.size()) fail();
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] != ']') fail();
            ++pos_;
            return;
        }
    }

    void read_string(std::string& out) {
        // decode_string reads from the opening quote and advances pos_; any fault it reports,
        // whatever its kind, becomes the one message.
        if (detail::decode_string(text_, pos_, out) != detail::StringFault::None) fail();
    }

    bool digit_at(std::size_t i) const { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; }

    // The grammar is looser than JSON's (leading zeros, ".5" and "1." pass); what the decimal
    // conversion cannot take, or reports as out of range, fails.
    double read_number() {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        while (digit_at(pos_)) ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            while (digit_at(pos_)) ++pos_;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            // An exponent marker needs digits after it: "1e" and "1e+" fail here.
            if (!digit_at(pos_)) fail();
            while (digit_at(pos_)) ++pos_;
        }
        // pos_ can move past a lone "-" without any digit, e.g. "-", which then fails in
        // from_chars instead.
        if (pos_ == start) fail();
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        double number = 0.0;
        const auto [end, ec] = std::from_chars(first, last, number);
        // A range error such as "1e999", or a conversion that stops before the scanned end, fails.
        if (ec != std::errc() || end != last) fail();
        return number;
    }

    std::string_view text_;
    const std::string& message_;
    std::size_t pos_ = 0;
};

// 2^63 and 2^64 as exact doubles, the bounds for the integer conversions below.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

}  // namespace

std::string read_file(const std::filesystem::path& file, std::uint64_t max_bytes, const std::string& too_large_message) {
    // Every caller reads a file of the mod store, where a link is never followed; O_NONBLOCK keeps a
    // FIFO planted there from blocking the open, and it is then refused as not a regular file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct ::stat st {};
    // A link (O_NOFOLLOW), a FIFO, a folder or a missing file all give the same "无法读取文件" error.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("无法读取文件：" + core::util::pathToUtf8(file));
    }
    // The size from fstat is compared, so a file exactly max_bytes long is still accepted.
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        throw std::runtime_error(too_large_message);
    }
    // The buffer is sized once from fstat; a file that shrinks meanwhile ends the loop early with
    // read returning 0.
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // A short read, from EOF or from a read error, fails as a whole instead of returning partial
    // text.
    if (done != bytes.size()) throw std::runtime_error("读取 JSON 失败");
    return bytes;
}

Value parse(std::string_view text, const std::string& message) {
    return Reader(text, message).document();
}

// Valid JSON of another kind, such as "[]", fails with the same message as a syntax fault.
Value parse_object(std::string_view text, const std::string& message) {
    Value value = parse(text, message);
    if (value.kind != Kind::Object) throw Error(message);
    return value;
}

// Returns nullptr for a non-object as well as for a missing name, so callers need only one check.
const Value* find(const Value& value, std::string_view name) {
    if (value.kind != Kind::Object) return nullptr;
    const auto it = value.object.find(std::string(name));
    return it == value.object.end() ? nullptr : &it->second;
}

// An empty string is accepted; only a missing or non-string member fails, naming the field.
std::string get_string(const Value& object, std::string_view name) {
    const Value* member = find(object, name);
    if (member == nullptr || member->kind != Kind::String) throw Error("JSON 字符串字段无效：" + std::string(name));
    return member->string;
}

std::uint64_t get_uint64(const Value& object, std::string_view name) {
    const Value* member = find(object, name);
    // Rejects NaN, infinity, negatives, fractions such as 1.5 and anything at or above 2^64, e.g.
    // 18446744073709551616.
    if (member == nullptr || member->kind != Kind::Number || !std::isfinite(member->number) || member->number < 0 ||
        std::trunc(member->number) != member->number || member->number >= kTwoTo64)
        throw Error("JSON 整数字段无效：" + std::string(name));
    const double v = member->number;
    // A double at or above 2^63 does not convert to int directly on every target; shift it down first.
    if (v >= kTwoTo63) return static_cast<std::uint64_t>(v - kTwoTo63) + (std::uint64_t{1} << 63);
    return static_cast<std::uint64_t>(v);
}

// Takes the first name that holds a non-empty string or a number; empty strings and members of
// other kinds are skipped. A number is truncated toward zero, so 3.9 gives "3" and -2.5 gives
// "-2". With no match the result is empty.
std::string first_text(const Value& object, const std::vector<std::string_view>& names) {
    for (const std::string_view name : names) {
        const Value* member = find(object, name);
        if (member == nullptr) continue;
        if (member->kind == Kind::String && !member->string.empty()) return member->string;
        if (member->kind == Kind::Number) {
            // Out-of-range numbers saturate: converting them to an integer directly is undefined.
            const double v = member->number;
            std::int64_t n = 0;
            // e.g. 1e20 gives "9223372036854775807".
            if (v >= kTwoTo63) n = std::numeric_limits<std::int64_t>::max();
            else if (v < -kTwoTo63) n = std::numeric_limits<std::int64_t>::min();
            else n = static_cast<std::int64_t>(v);
            return std::to_string(n);
        }
    }
    return {};
}

std::string quoted(std::string_view text) {
    // Built by appending: GCC 12 reports a false -Wrestrict for "\"" + std::string in Release builds.
    std::string out(1, '"');
    out += escape(text);
    out += '"';
    return out;
}

// Bytes from 0x80 up are copied unchanged, so UTF-8 text passes through. The casts to unsigned
// char keep those bytes from comparing below 0x20 where char is signed.
std::string escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[(static_cast<unsigned char>(c) >> 4) & 0xF];
                    out += kHex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace plexo::json
