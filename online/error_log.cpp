/*
 * Cleans messages into single log lines and keeps the bounded run error log. report_error cleans
 * each message with clean_line and skips empty lines and immediate repeats. It keeps text_bytes_
 * equal to the length of all lines joined with newlines, so the byte cap is checked without
 * rejoining and error_log_text can reserve exactly.
 */
#include "online/error_log.h"

#include "core/util/utf8.h"

#include <algorithm>
#include <cstdio>

namespace plexo::online {

// Dropped control bytes advance `taken` but add nothing to out. Only kept bytes count toward
// max_bytes, so with max 4, "a\x01bcde" gives "abcd".
std::string clean_line(std::string_view text, std::size_t max_bytes) {
    const std::string valid = core::util::replaceInvalidUtf8(text);
    std::string out;
    out.reserve(std::min(valid.size(), max_bytes));
    std::size_t taken = 0;
    for (; taken < valid.size() && out.size() < max_bytes; ++taken) {
        const auto c = static_cast<unsigned char>(valid[taken]);
        if (c == '\t' || c == '\n') {
            out.push_back(' ');
        } else if (c >= 32 && c != 127) {
            out.push_back(static_cast<char>(c));
        }
    }
    // Stopping at max_bytes may have split the last character; its remaining bytes follow in `valid`.
    if (taken < valid.size() && (static_cast<unsigned char>(valid[taken]) & 0xC0) == 0x80) {
        // Example: "aé" with max_bytes 2 keeps "a" and the first byte of "é"; the next byte in
        // valid is a continuation byte, so the cut shortens out back to "a".
        out = std::string(core::util::utf8Prefix(out, out.size() - 1));
    }
    return out;
}

bool RunErrorLog::report_error(std::string_view message) {
    std::string line = clean_line(message, kMaxLineBytes);
    if (line.empty()) return false;
    if (!lines_.empty() && lines_.back() == line) return false;

    auto drop_oldest = [this] {
        // Each line after the first added one newline to the total, so dropping the front removes
        // its size plus one, unless it is the only line.
        text_bytes_ -= lines_.front().size() + (lines_.size() > 1 ? 1 : 0);
        lines_.pop_front();
    };
    // The count cap is applied before adding, so the deque never holds more than kMaxLines.
    if (lines_.size() >= kMaxLines) drop_oldest();
    // The separator is counted only when a line already precedes this one.
    text_bytes_ += line.size() + (lines_.empty() ? 0 : 1);
    std::fprintf(stderr, "plexo: %s\n", line.c_str());
    lines_.push_back(std::move(line));
    while (text_bytes_ > kMaxTextBytes && !lines_.empty()) drop_oldest();
    return true;
}

std::string RunErrorLog::error_log_text() const {
    std::string text;
    text.reserve(text_bytes_);
    for (const std::string& line : lines_) {
        // Comparing addresses puts a newline before every line except the first, so nothing
        // follows the last line.
        if (&line != &lines_.front()) text.push_back('\n');
        text += line;
    }
    return text;
}

}  // namespace plexo::online
