#pragma once
// Internal to core::network: one HTTP transfer on libcurl with the settings every request of the
// program shares. No compatibility promise; callers outside this folder use http_client.h and
// download.h.

#include "core/network/http_result.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core::network::detail {

enum class ErrorBodies { Deliver, Refuse };

struct TransferRequest {
    std::string url;
    const std::vector<std::string>* headerLines = nullptr;  // complete header texts, may be null
    const std::string_view* postBody = nullptr;             // null: GET
    int timeoutSeconds = 1;                                 // raised to at least 1
    CancelFlag cancelFlag = nullptr;
    // Refuse: a final response outside 200-299 ends the transfer before its body reaches onBody.
    ErrorBodies errorBodies = ErrorBodies::Deliver;
    // Receives the body of the final response in pieces with the announced length (0 when
    // unknown); false stops the transfer. Never throws.
    std::function<bool(std::string_view data, std::uint64_t expected)> onBody;
};

enum class TransferEnd {
    Completed,        // the whole response arrived (any status)
    SessionFailed,    // the library could not be loaded or create a handle, or https without a CA bundle
    RequestFailed,    // the request could not be set up (options, header list)
    Cancelled,        // the cancel flag was seen
    ConnectFailed,    // name resolution, refused connection or connect time-out
    BodyRefused,      // onBody returned false, or an error body was refused
    Failed,           // anything else: TLS, time-out, connection lost, bad redirect
};

struct TransferOutcome {
    TransferEnd end = TransferEnd::Failed;
    int status = 0;        // status of the final response, 0 when none arrived
    std::string headers;   // raw header block of the final response
    std::string error;     // SessionFailed for a missing library or CA bundle: why, naming it or the paths tried
};

// Runs the transfer to its end, loading the HTTP library first if no transfer did before. The cancel flag is polled at least every 100 ms, also while the
// name is resolved or the connection waits, so a cancel is seen promptly.
TransferOutcome runTransfer(const TransferRequest& request);

}  // namespace core::network::detail
