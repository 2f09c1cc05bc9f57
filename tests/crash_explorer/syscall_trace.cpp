/*
 * Turns an strace log into SystemCall records. read_trace takes each line's pid and body, skips
 * exit and signal lines, and joins a call's "<unfinished ...>" start to its "resumed>" end for the
 * same pid. parse_call then takes the name before '(' and splits the arguments with
 * split_arguments, which decodes strings with read_quoted and numbers with parse_number. It reads
 * the result after " = ". The accessors number and bytes throw on any argument that did not decode
 * cleanly, so a cut-off string can never be used as if it were whole.
 */
#include "tests/crash_explorer/syscall_trace.h"

#include <fstream>
#include <map>
#include <stdexcept>

namespace plexo::testing::crash {

namespace {

// Returns -1 for a non-hex character, so callers must test both digits before combining them.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of a quoted string starting at text[pos] == '"'; pos ends after the closing quote. strace's
// -xx prints every byte as \xNN, but the common C escapes are read too.
std::string read_quoted(const std::string& text, std::size_t& pos) {
    std::string bytes;
    // Precondition: text[pos] is the opening quote, which is skipped here.
    ++pos;
    while (pos < text.size() && text[pos] != '"') {
        if (text[pos] != '\\') {
            bytes += text[pos++];
            continue;
        }
        if (pos + 1 >= text.size()) throw std::runtime_error("unterminated escape");
        const char kind = text[pos + 1];
        // For example, "\x41" gives 4*16+1 = 65 and pos moves past four characters. A "\x" without
        // two hex digits misses this branch; 'x' is not in the simple map and no octal digit
        // follows, so it throws "unknown escape".
        if (kind == 'x' && pos + 3 < text.size() && hex_digit(text[pos + 2]) >= 0 && hex_digit(text[pos + 3]) >= 0) {
            bytes += static_cast<char>(hex_digit(text[pos + 2]) * 16 + hex_digit(text[pos + 3]));
            pos += 4;
            continue;
        }
        static const std::map<char, char> simple = {{'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'v', '\v'},
                                                    {'f', '\f'}, {'"', '"'},  {'\\', '\\'}};
        if (const auto it = simple.find(kind); it != simple.end()) {
            bytes += it->second;
            pos += 2;
            continue;
        }
        // Octal: \NNN.
        int value = 0;
        std::size_t digits = 0;
        // Reads at most three octal digits: "\101" gives 1*64+0*8+1 = 65, and "\0" followed by a
        // non-digit gives 0 from one digit.
        while (digits < 3 && pos + 1 + digits < text.size() && text[pos + 1 + digits] >= '0' &&
               text[pos + 1 + digits] <= '7')
            value = value * 8 + (text[pos + 1 + digits++] - '0');
        if (digits == 0) throw std::runtime_error("unknown escape");
        bytes += static_cast<char>(value);
        pos += 1 + digits;
    }
    // The loop also stops at the end of the text, which means the closing quote never came.
    if (pos >= text.size()) throw std::runtime_error("unterminated string");
    ++pos;
    return bytes;
}

std::optional<long long> parse_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::size_t used = 0;
    try {
        // Base 0 accepts decimal, 0-prefixed octal and 0x hex, so "0x1a" gives 26. Text that is
        // only partly a number, such as "12abc", fails the whole-length check and gives nullopt,
        // as does any exception from the conversions.
        const long long value = std::stoll(text, &used, 0);
        if (used == text.size()) return value;
        // Hex values above LLONG_MAX (flags with the top bit) read as unsigned.
        const unsigned long long unsigned_value = std::stoull(text, &used, 0);
        if (used == text.size()) return static_cast<long long>(unsigned_value);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// Splits `a, "b", [c, d]` at the commas outside strings and brackets; `pos` is left after the ')' that
// closes the argument list.
std::vector<TraceArgument> split_arguments(const std::string& text, std::size_t& pos) {
    std::vector<TraceArgument> arguments;
    std::string raw;
    int depth = 0;
    const auto finish = [&] {
        while (!raw.empty() && raw.back() == ' ') raw.pop_back();
        // finish runs at each top-level comma and at the closing ')'. For "f()" nothing was
        // collected and no argument is added.
        if (raw.empty() && arguments.empty()) return;  // a call without arguments
        TraceArgument argument;
        argument.raw = raw;
        // A string argument keeps its bytes only when the quotes span the whole argument, or when
        // exactly "..." follows them (strace's mark of a cut string). Otherwise bytes stays empty
        // and SystemCall::bytes throws.
        if (raw.front() == '"') {
            std::size_t end = 0;
            std::string bytes = read_quoted(raw, end);
            argument.truncated = raw.compare(end, std::string::npos, "...") == 0;
            if (end == raw.size() || argument.truncated) argument.bytes = std::move(bytes);
        } else {
            argument.number = parse_number(raw);
        }
        arguments.push_back(std::move(argument));
        raw.clear();
    };
    while (pos < text.size()) {
        const char c = text[pos];
        // Quoted strings are copied through whole, so commas and brackets inside them neither
        // split the argument nor change the depth.
        if (c == '"') {
            const std::size_t start = pos;
            read_quoted(text, pos);
            raw += text.substr(start, pos - start);
            continue;
        }
        // In `3, [{iov_base="a", iov_len=1}], 1)` the brackets raise the depth, so the inner comma
        // stays inside the second argument. Only a ')' at depth 0 ends the list.
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ')') {
            if (depth == 0) {
                ++pos;
                finish();
                return arguments;
            }
            --depth;
        } else if (c == ',' && depth == 0) {
            finish();
            ++pos;
            while (pos < text.size() && text[pos] == ' ') ++pos;
            continue;
        }
        raw += c;
        ++pos;
    }
    // The text ended before the ')' that closes the list.
    throw std::runtime_error("unterminated argument list");
}

SystemCall parse_call(int pid, const std::string& body, const std::string& line) {
    SystemCall call;
    call.pid = pid;
    call.line = line;
    const std::size_t open = body.find('(');
    // open == 0 means the body starts with '(' and has no call name.
    if (open == std::string::npos || open == 0) throw std::runtime_error("no call");
    call.name = body.substr(0, open);
    std::size_t pos = open + 1;
    call.arguments = split_arguments(body, pos);
    // The search starts after the argument list, so a " = " inside a string argument is never
    // taken for the result.
    const std::size_t equals = body.find(" = ", pos);
    if (equals == std::string::npos) throw std::runtime_error("no result");
    std::string result = body.substr(equals + 3);
    // The value is the first word after " = ". "-1 ENOENT (No such file or directory)" gives "-1"
    // and counts as failed because an 'E' follows. "3" gives 3 with no space, so failed stays
    // false.
    const std::size_t space = result.find(' ');
    const std::string value = result.substr(0, space);
    const std::optional<long long> number = parse_number(value);
    if (!number) throw std::runtime_error("result is not a number");
    call.result = *number;
    call.failed =
        call.result == -1 && space != std::string::npos && result.size() > space + 1 && result[space + 1] == 'E';
    return call;
}

}  // namespace

// Throws with the whole call line, so the report names the call the model could not read.
long long SystemCall::number(std::size_t index) const {
    if (index >= arguments.size() || !arguments[index].number)
        throw std::runtime_error("argument " + std::to_string(index) + " is not a number: " + line);
    return *arguments[index].number;
}

const std::string& SystemCall::bytes(std::size_t index) const {
    if (index >= arguments.size() || !arguments[index].bytes)
        throw std::runtime_error("argument " + std::to_string(index) + " is not a string: " + line);
    // A truncated string holds only the bytes strace printed, so it is refused rather than
    // returned short.
    if (arguments[index].truncated) throw std::runtime_error("a string longer than the trace keeps: " + line);
    return *arguments[index].bytes;
}

const std::vector<std::string>& recorded_calls() {
    static const std::vector<std::string> calls = {
        "open",  "openat",    "creat",    "close",  "dup",     "dup2",     "dup3",      "fcntl",           "read",
        "lseek", "write",     "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "truncate",        "fallocate",
        "fsync", "fdatasync", "syncfs",   "sync",   "rename",  "renameat", "renameat2", "unlink",          "unlinkat",
        "mkdir", "mkdirat",   "rmdir",    "link",   "linkat",  "symlink",  "symlinkat", "copy_file_range", "sendfile",
        "ioctl", "chdir",     "fchdir",   "mmap",   "clone",   "clone3",   "fork",      "vfork",           "execve"};
    return calls;
}

std::vector<std::string> trace_arguments(const std::filesystem::path& log) {
    std::string set;
    for (const std::string& name : recorded_calls()) set += (set.empty() ? "" : ",") + name;
    // -s 16777216 lets strings of up to 16 MiB print whole. A longer one is marked truncated, and
    // bytes() and io_vector_bytes refuse it.
    return {"-o", log.string(), "-X", "raw", "-xx", "-s", "16777216", "-e", "trace=" + set, "-e", "signal=none"};
}

std::vector<SystemCall> read_trace(const std::filesystem::path& log) {
    std::ifstream in(log, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the trace " + log.string());
    std::vector<SystemCall> calls;
    std::map<int, std::string> unfinished;  // pid → the start of its interrupted line
    std::string line;
    constexpr std::string_view kUnfinished = " <unfinished ...>";
    while (std::getline(in, line)) {
        // Each line starts with the pid. A line whose first word is not a number is skipped.
        const std::size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        int pid = 0;
        try {
            pid = std::stoi(line.substr(0, space));
        } catch (const std::exception&) {
            continue;
        }
        std::string body = line.substr(space + 1);
        while (!body.empty() && body.front() == ' ') body.erase(0, 1);
        if (body.starts_with("+++") || body.starts_with("---")) continue;
        // The start is kept per pid until its resumed line arrives. The joined call is added
        // there, at the point where it returned.
        if (body.ends_with(kUnfinished)) {
            unfinished[pid] = body.substr(0, body.size() - kUnfinished.size());
            continue;
        }
        if (body.starts_with("<... ")) {
            const std::size_t resumed = body.find(" resumed>");
            const auto start = unfinished.find(pid);
            if (resumed == std::string::npos || start == unfinished.end())
                throw std::runtime_error("a resumed call without its start: " + line);
            // Adding 9 skips " resumed>". For example, "<... openat resumed>) = 3" appends ") = 3"
            // to the stored start.
            body = start->second + body.substr(resumed + 9);
            unfinished.erase(start);
        }
        if (body.ends_with("= ?")) continue;  // never returned
        try {
            calls.push_back(parse_call(pid, body, std::to_string(pid) + " " + body));
        } catch (const std::exception& e) {
            throw std::runtime_error(std::string("cannot read the trace line (") + e.what() + "): " + line);
        }
    }
    return calls;
}

// Each iov_base string is returned in the order it appears; iov_len is not read.
std::vector<std::string> io_vector_bytes(const TraceArgument& vector) {
    std::vector<std::string> parts;
    const std::string& text = vector.raw;
    std::size_t pos = 0;
    while ((pos = text.find("iov_base=\"", pos)) != std::string::npos) {
        // Adding 9 moves past `iov_base=` onto the opening quote that read_quoted expects.
        pos += 9;
        parts.push_back(read_quoted(text, pos));
        if (text.compare(pos, 3, "...") == 0) throw std::runtime_error("a string longer than the trace keeps: " + text);
    }
    return parts;
}

}  // namespace plexo::testing::crash
