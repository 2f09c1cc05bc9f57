#pragma once
// The result record of every network operation, and the cancel flag they all poll.

#include <atomic>
#include <string>

namespace core::network {

// Set by the job that owns the call (the background job's cancel flag); a null pointer never cancels.
using CancelFlag = const std::atomic<bool>*;

struct HttpResult {
    bool ok = false;     // true exactly when `error` is empty
    int status = 0;      // HTTP status; 0 when no response was read; downloads report 200 on success
    std::string body;    // response body (UTF-8 text for the JSON services)
    std::string error;   // user-facing failure text, empty on success
    std::string extra;   // downloads: the raw header block of the final response ("HTTP/1.1 200 OK\r\n...")
};

inline bool isCancelled(CancelFlag flag) { return flag != nullptr && flag->load(std::memory_order_relaxed); }

}  // namespace core::network
