#include "core/network/http_client.h"

#include "core/network/curl_library.h"
#include "core/network/curl_transfer.h"
#include "core/util/path_utf8.h"

#include <memory>
#include <vector>

namespace core::network {
namespace {

struct UrlDeleter {
    void operator()(CURLU* url) const { detail::curlLibrary().urlCleanup(url); }
};

// Scheme, host, port, path and query must all be readable, and the scheme must be http(s).
bool parsesAsHttpUrl(const detail::CurlLibrary& curl, const std::string& url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl.url());
    if (!handle || curl.urlSet(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl.urlGet(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    const std::string_view name(scheme);  // the parser lower-cases it
    const bool http = name == "http" || name == "https";
    curl.free(scheme);
    char* host = nullptr;
    if (!http || curl.urlGet(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    const bool hasHost = host[0] != '\0';
    curl.free(host);
    return hasHost;
}

HttpResult failure(std::string error, int status = 0, std::string body = {}) {
    HttpResult result;
    result.status = status;
    result.body = std::move(body);
    result.error = std::move(error);
    return result;
}

}  // namespace

HttpResult postJson(std::string_view url, std::string_view body, int timeoutSeconds, CancelFlag cancelFlag,
                    std::uint64_t maxBodyBytes) {
    if (url.empty() || !core::util::isValidUtf8(url)) return failure("URL 无效");
    const std::string urlText(url);
    // The URL parser is the HTTP library's: a library that cannot be loaded is reported here.
    const detail::CurlLibrary& curl = detail::curlLibrary();
    if (!curl.usable()) return failure(curl.error);
    if (!parsesAsHttpUrl(curl, urlText)) return failure("URL 解析失败");
    if (isCancelled(cancelFlag)) return failure("请求已取消");

    const std::vector<std::string> headers{"Content-Type: application/json"};
    std::string received;
    detail::TransferRequest request;
    request.url = urlText;
    request.headerLines = &headers;
    request.postBody = &body;
    request.timeoutSeconds = timeoutSeconds;
    request.cancelFlag = cancelFlag;
    bool tooLong = false;
    request.onBody = [&](std::string_view data, std::uint64_t) {
        if (maxBodyBytes > 0 && received.size() + data.size() > maxBodyBytes) {
            tooLong = true;
            return false;
        }
        received.append(data);
        return true;
    };
    const detail::TransferOutcome outcome = detail::runTransfer(request);

    using detail::TransferEnd;
    switch (outcome.end) {
    case TransferEnd::SessionFailed:
        return failure(outcome.error.empty() ? std::string("无法创建网络会话") : outcome.error);
    case TransferEnd::RequestFailed:
        return failure("无法创建网络请求");
    case TransferEnd::Cancelled:
        return failure("请求已取消", outcome.status, std::move(received));
    default:
        break;
    }
    if (tooLong) return failure("网络请求失败", outcome.status);
    if (outcome.status != 0 && (outcome.status < 200 || outcome.status > 299)) {
        // An error answer keeps its body even when it was cut short: it is shown or logged as is.
        return failure("HTTP " + std::to_string(outcome.status), outcome.status, std::move(received));
    }
    if (outcome.end == TransferEnd::ConnectFailed) return failure("无法连接服务器");
    if (outcome.end != TransferEnd::Completed) {
        // A 2xx answer that broke off is not a success: its body is incomplete.
        return failure("网络请求失败", outcome.status, std::move(received));
    }
    HttpResult result;
    result.ok = true;
    result.status = outcome.status;
    result.body = std::move(received);
    return result;
}

}  // namespace core::network
