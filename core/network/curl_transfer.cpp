#include "core/network/curl_transfer.h"

#include "core/util/ascii.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <mutex>

namespace core::network::detail {

// Implemented beside the test seam; empty in every program.
std::string trustedCaFileOverride();

namespace {

constexpr const char* kUserAgent = "plexo/1.0";
constexpr long kMaxRedirects = 10;
// Larger reads than libcurl's 16 KiB default cut the per-chunk overhead of big downloads.
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr int kCancelPollMilliseconds = 100;

bool globalInit() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Context {
    const TransferRequest* request = nullptr;
    CURL* easy = nullptr;
    std::string headers;
    bool cancelled = false;
    bool refused = false;
};

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<Context*>(user);
    const size_t length = size * count;
    const std::string_view line(data, length);
    // Each response (a redirect, an interim 100, a proxy's CONNECT answer) starts with its status
    // line; only the block of the final one is kept.
    if (line.starts_with("HTTP/")) ctx.headers.clear();
    ctx.headers.append(line);
    return length;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
    auto& ctx = *static_cast<Context*>(user);
    const size_t length = size * count;
    if (isCancelled(ctx.request->cancelFlag)) {
        ctx.cancelled = true;
        return 0;  // any short count aborts the transfer
    }
    if (ctx.request->errorBodies == ErrorBodies::Refuse) {
        long status = 0;
        curl_easy_getinfo(ctx.easy, CURLINFO_RESPONSE_CODE, &status);
        if (!isSuccessStatus(status)) {
            ctx.refused = true;
            return 0;
        }
    }
    if (ctx.request->onBody) {
        curl_off_t expected = -1;
        curl_easy_getinfo(ctx.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
        if (!ctx.request->onBody(std::string_view(data, length), expected > 0 ? static_cast<std::uint64_t>(expected) : 0)) {
            ctx.refused = true;
            return 0;
        }
    }
    return length;
}

int onTransferInfo(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ctx = *static_cast<Context*>(user);
    if (isCancelled(ctx.request->cancelFlag)) {
        ctx.cancelled = true;
        return 1;
    }
    return 0;
}

long timeoutSecondsOf(const TransferRequest& request) {
    return request.timeoutSeconds < 1 ? 1L : static_cast<long>(request.timeoutSeconds);
}

// Bytes moved so far in either direction, headers included; any change is progress.
curl_off_t bytesMoved(CURL* easy) {
    curl_off_t down = 0;
    curl_off_t up = 0;
    long headers = 0;
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return down + up + headers;
}

bool isConnected(CURL* easy) {
    curl_off_t connectTime = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
    return connectTime > 0;
}

bool startsWithHttps(std::string_view url) {
    return core::util::asciiEqualsIgnoringCase(url.substr(0, 8), "https://");
}

// Every option the program's requests share. False when the library refuses one.
bool configure(CURL* easy, Context& ctx, curl_slist* headerList) {
    const TransferRequest& request = *ctx.request;
    const long timeout = timeoutSecondsOf(request);
    bool ok = true;
    auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };

    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM-based resolver time-outs
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may never take an https request to plain http, nor anywhere but http(s).
    set(CURLOPT_REDIR_PROTOCOLS_STR, startsWithHttps(request.url) ? "https" : "http,https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, kMaxRedirects);
    // Name resolution and connecting share the time-out; stalls after that are timed by
    // runTransfer itself (libcurl's low-speed check averages over several seconds and would let a
    // silent server hold a request for several times the time-out).
    set(CURLOPT_CONNECTTIMEOUT, timeout);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (const std::string caFile = trustedCaFileOverride(); !caFile.empty()) set(CURLOPT_CAINFO, caFile.c_str());
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_HEADERFUNCTION, &onHeader);
    set(CURLOPT_HEADERDATA, &ctx);
    set(CURLOPT_WRITEFUNCTION, &onWrite);
    set(CURLOPT_WRITEDATA, &ctx);
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &onTransferInfo);
    set(CURLOPT_XFERINFODATA, &ctx);
    if (headerList != nullptr) set(CURLOPT_HTTPHEADER, headerList);
    if (request.postBody != nullptr) {
        const std::string_view body = *request.postBody;
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        set(CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    }
    return ok;
}

// Header lines in the order given, plus "Expect:" on POSTs so the body goes out at once instead of
// waiting for a "100 Continue" that some servers never send.
bool buildHeaderList(const TransferRequest& request, std::unique_ptr<curl_slist, SlistDeleter>& list) {
    auto append = [&](const char* line) {
        curl_slist* grown = curl_slist_append(list.get(), line);
        if (grown == nullptr) return false;
        (void)list.release();
        list.reset(grown);
        return true;
    };
    if (request.headerLines != nullptr) {
        for (const std::string& line : *request.headerLines) {
            if (line.find_first_of("\r\n") != std::string::npos) return false;  // would split the request
            if (!append(line.c_str())) return false;
        }
    }
    if (request.postBody != nullptr && !append("Expect:")) return false;
    return true;
}

TransferEnd classify(CURLcode code, CURL* easy) {
    switch (code) {
    case CURLE_OK:
        return TransferEnd::Completed;
    case CURLE_ABORTED_BY_CALLBACK:
        return TransferEnd::Cancelled;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return TransferEnd::ConnectFailed;
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connectTime = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime == 0 ? TransferEnd::ConnectFailed : TransferEnd::Failed;
    }
    default:
        return TransferEnd::Failed;
    }
}

}  // namespace

TransferOutcome runTransfer(const TransferRequest& request) {
    TransferOutcome outcome;
    if (!globalInit()) {
        outcome.end = TransferEnd::SessionFailed;
        return outcome;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!easy || !multi) {
        outcome.end = TransferEnd::SessionFailed;
        return outcome;
    }
    Context ctx;
    ctx.request = &request;
    ctx.easy = easy.get();
    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    if (!buildHeaderList(request, headerList) || !configure(easy.get(), ctx, headerList.get()) ||
        curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
        outcome.end = TransferEnd::RequestFailed;
        return outcome;
    }

    // The multi interface instead of curl_easy_perform: waiting at most 100 ms at a time lets a
    // cancel end the transfer even while nothing moves (name resolution, a silent server), and
    // lets a stall be timed here: once connected, no byte in either direction for the whole
    // time-out ends the transfer, however long it has been running.
    using Clock = std::chrono::steady_clock;
    const auto stallLimit = std::chrono::seconds(timeoutSecondsOf(request));
    bool connected = false;
    curl_off_t moved = 0;
    Clock::time_point lastProgress = Clock::now();
    CURLcode result = CURLE_OK;
    bool done = false;
    bool stalled = false;
    int running = 0;
    CURLMcode multiCode = curl_multi_perform(multi.get(), &running);
    while (multiCode == CURLM_OK) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        if (isCancelled(request.cancelFlag)) {
            ctx.cancelled = true;
            break;
        }
        const Clock::time_point now = Clock::now();
        if (!connected) {
            connected = isConnected(easy.get());
            lastProgress = now;
        } else if (const curl_off_t total = bytesMoved(easy.get()); total != moved) {
            moved = total;
            lastProgress = now;
        } else if (now - lastProgress >= stallLimit) {
            stalled = true;
            break;
        }
        multiCode = curl_multi_poll(multi.get(), nullptr, 0, kCancelPollMilliseconds, nullptr);
        if (multiCode == CURLM_OK) multiCode = curl_multi_perform(multi.get(), &running);
    }
    curl_multi_remove_handle(multi.get(), easy.get());

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    outcome.status = static_cast<int>(status);
    outcome.headers = std::move(ctx.headers);
    if (ctx.cancelled || isCancelled(request.cancelFlag)) {
        outcome.end = TransferEnd::Cancelled;
    } else if (stalled || !done) {
        outcome.end = TransferEnd::Failed;
    } else if (ctx.refused) {
        outcome.end = TransferEnd::BodyRefused;
    } else {
        outcome.end = classify(result, easy.get());
        if (outcome.end == TransferEnd::Completed && request.errorBodies == ErrorBodies::Refuse && !isSuccessStatus(status)) {
            outcome.end = TransferEnd::BodyRefused;
        }
    }
    return outcome;
}

}  // namespace core::network::detail
