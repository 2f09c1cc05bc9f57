#include "core/network/curl_transfer.h"

#include "core/network/ca_bundle.h"
#include "core/network/curl_library.h"
#include "core/util/ascii.h"

#include <chrono>
#include <memory>

namespace core::network::detail {

namespace {

constexpr const char* kUserAgent = "plexo/1.0";
constexpr long kMaxRedirects = 10;
// Larger reads than libcurl's 16 KiB default cut the per-chunk overhead of big downloads.
constexpr long kReceiveBufferBytes = 512 * 1024;
constexpr int kCancelPollMilliseconds = 100;

// Handles exist only once the library is loaded, so the deleters find it usable.
struct EasyDeleter {
    void operator()(CURL* easy) const { curlLibrary().easyCleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curlLibrary().multiCleanup(multi); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curlLibrary().slistFreeAll(list); }
};

struct Context {
    const CurlLibrary* curl = nullptr;
    const TransferRequest* request = nullptr;
    std::string caFile;  // the host's CA bundle; empty when none was found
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
        ctx.curl->easyGetinfo(ctx.easy, CURLINFO_RESPONSE_CODE, &status);
        if (!isSuccessStatus(status)) {
            ctx.refused = true;
            return 0;
        }
    }
    if (ctx.request->onBody) {
        curl_off_t expected = -1;
        ctx.curl->easyGetinfo(ctx.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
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
curl_off_t bytesMoved(const CurlLibrary& curl, CURL* easy) {
    curl_off_t down = 0;
    curl_off_t up = 0;
    long headers = 0;
    curl.easyGetinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    curl.easyGetinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl.easyGetinfo(easy, CURLINFO_HEADER_SIZE, &headers);
    return down + up + headers;
}

bool isConnected(const CurlLibrary& curl, CURL* easy) {
    curl_off_t connectTime = 0;
    curl.easyGetinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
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
    auto set = [&](CURLoption option, auto value) { ok = ok && ctx.curl->easySetopt(easy, option, value) == CURLE_OK; };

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
    // Always named: the library's own default is where its build distribution keeps the file.
    if (!ctx.caFile.empty()) set(CURLOPT_CAINFO, ctx.caFile.c_str());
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
bool buildHeaderList(const CurlLibrary& curl, const TransferRequest& request,
                     std::unique_ptr<curl_slist, SlistDeleter>& list) {
    auto append = [&](const char* line) {
        curl_slist* grown = curl.slistAppend(list.get(), line);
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

TransferEnd classify(const CurlLibrary& curl, CURLcode code, CURL* easy) {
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
        curl.easyGetinfo(easy, CURLINFO_CONNECT_TIME_T, &connectTime);
        return connectTime == 0 ? TransferEnd::ConnectFailed : TransferEnd::Failed;
    }
    default:
        return TransferEnd::Failed;
    }
}

}  // namespace

TransferOutcome runTransfer(const TransferRequest& request) {
    TransferOutcome outcome;
    const CurlLibrary& curl = curlLibrary();
    if (!curl.usable()) {
        outcome.end = TransferEnd::SessionFailed;
        outcome.error = curl.error;
        return outcome;
    }
    std::unique_ptr<CURL, EasyDeleter> easy(curl.easyInit());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl.multiInit());
    if (!easy || !multi) {
        outcome.end = TransferEnd::SessionFailed;
        return outcome;
    }
    Context ctx;
    ctx.curl = &curl;
    ctx.request = &request;
    ctx.easy = easy.get();
    const CaBundle ca = findCaBundle();
    if (ca.file.empty() && startsWithHttps(request.url)) {
        outcome.end = TransferEnd::SessionFailed;
        outcome.error = missingCaBundleMessage(ca);
        return outcome;
    }
    ctx.caFile = ca.file;
    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    if (!buildHeaderList(curl, request, headerList) || !configure(easy.get(), ctx, headerList.get()) ||
        curl.multiAddHandle(multi.get(), easy.get()) != CURLM_OK) {
        outcome.end = TransferEnd::RequestFailed;
        return outcome;
    }

    // The multi interface instead of an easy "perform": waiting at most 100 ms at a time lets a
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
    CURLMcode multiCode = curl.multiPerform(multi.get(), &running);
    while (multiCode == CURLM_OK) {
        int queued = 0;
        while (CURLMsg* message = curl.multiInfoRead(multi.get(), &queued)) {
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
            connected = isConnected(curl, easy.get());
            lastProgress = now;
        } else if (const curl_off_t total = bytesMoved(curl, easy.get()); total != moved) {
            moved = total;
            lastProgress = now;
        } else if (now - lastProgress >= stallLimit) {
            stalled = true;
            break;
        }
        multiCode = curl.multiPoll(multi.get(), nullptr, 0, kCancelPollMilliseconds, nullptr);
        if (multiCode == CURLM_OK) multiCode = curl.multiPerform(multi.get(), &running);
    }
    curl.multiRemoveHandle(multi.get(), easy.get());

    long status = 0;
    curl.easyGetinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    outcome.status = static_cast<int>(status);
    outcome.headers = std::move(ctx.headers);
    if (ctx.cancelled || isCancelled(request.cancelFlag)) {
        outcome.end = TransferEnd::Cancelled;
    } else if (stalled || !done) {
        outcome.end = TransferEnd::Failed;
    } else if (ctx.refused) {
        outcome.end = TransferEnd::BodyRefused;
    } else {
        outcome.end = classify(curl, result, easy.get());
        if (outcome.end == TransferEnd::Completed && request.errorBodies == ErrorBodies::Refuse && !isSuccessStatus(status)) {
            outcome.end = TransferEnd::BodyRefused;
        }
    }
    return outcome;
}

}  // namespace core::network::detail
