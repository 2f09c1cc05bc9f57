#pragma once
// The run error log: every failure message the user saw during this run, oldest first, so that
// feedback can carry them ("问题反馈会收集本次运行中所有的报错信息").
//
// Held by the application object and touched only on the UI thread (job results are reported from
// their completions). It lives in memory only and is lost with the process; each accepted line is
// also written once to standard error as "plexo: <line>", where the journal keeps it.
//
// Bounds: at most kMaxLines lines, each at most kMaxLineBytes bytes of UTF-8 without control
// characters, and the lines joined with "\n" at most kMaxTextBytes bytes.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

namespace plexo::online {

class RunErrorLog {
public:
    static constexpr std::size_t kMaxLines = 50;
    static constexpr std::size_t kMaxLineBytes = 2048;
    static constexpr std::size_t kMaxTextBytes = 65536;

    // Appends `message`, cleaned: tab and line feed become a space, other control bytes and DEL are
    // dropped, malformed UTF-8 becomes U+FFFD, and the line is cut to kMaxLineBytes at a character
    // boundary. An empty result, or one equal to the last line, is ignored (false). The oldest lines
    // are dropped to keep the bounds.
    bool report_error(std::string_view message);

    // The lines joined with "\n", nothing after the last one.
    std::string error_log_text() const;

    const std::deque<std::string>& lines() const { return lines_; }

private:
    std::deque<std::string> lines_;
    std::size_t text_bytes_ = 0;  // size of error_log_text()
};

// `text` cleaned for one line of a log or a message: malformed UTF-8 becomes U+FFFD, then bytes are
// taken until `max_bytes` are kept, tab and line feed becoming a space and other bytes below 32 and
// 127 being dropped; a cut never falls inside a character.
std::string clean_line(std::string_view text, std::size_t max_bytes);

}  // namespace plexo::online
