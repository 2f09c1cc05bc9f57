#pragma once
// HTTP GET downloads into files, and text fetches built on them.
//
// Every transfer is synchronous (call it from a background job), follows redirects (never from
// https to http), sends the user agent "plexo/1.0", uses the proxy of the http_proxy / https_proxy
// variables and verifies TLS against the system CA store. `timeoutSeconds` (at least 1) bounds
// connecting and every stall of the transfer; a stall longer than that fails it.
//
// The body is written to a temporary sibling of the destination and renamed over it only when
// the transfer completed with a 2xx status, so a cancelled or failed download never leaves a
// partial file under the destination name (an existing destination is then left untouched).
// A response outside 200-299 (a 404 page, a 500 error) is a failure, never saved as content.

#include "core/network/http_result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace core::network {

// Receives (bytes received, bytes expected or 0 when the server sends no length) on the
// downloading thread, each time data arrived; the values never go down. An exception thrown by
// it fails the download.
using DownloadProgress = std::function<void(std::uint64_t received, std::uint64_t expected)>;

// Complete header texts ("X-Sort-Order: desc"), sent in order; a line holding CR or LF fails the call.
using HeaderLines = std::vector<std::string>;

// Downloads `url` (escaped with escapeUrl first) into `destination`. True when the whole body is
// in place and the cancel flag is not set.
bool downloadToFile(std::string_view url, const std::filesystem::path& destination, const HeaderLines& headerLines,
                    int timeoutSeconds, CancelFlag cancelFlag, const DownloadProgress& progress = {});

// downloadToFile without progress; false at once when the cancel flag is already set.
bool download(std::string_view url, const std::filesystem::path& destination, const HeaderLines& headerLines,
              int timeoutSeconds, CancelFlag cancelFlag);

// downloadToFile without header lines, as a result record: status 200 and ok on success; on
// failure status 0, error "下载失败" (or, when the HTTP library could not be loaded on first use,
// a text naming it: "打开系统库 libcurl.so.4 失败：…") and the destination deleted. `extra` holds the raw header
// block of the final response when one arrived (for a server-given file name). Callers pass
// 120 (mod packages) or 300 (update package) seconds.
HttpResult downloadWithResult(std::string_view url, const std::filesystem::path& destination, int timeoutSeconds,
                              const DownloadProgress& progress, CancelFlag cancelFlag);

// Fetches `url` as text through a temporary file in the network cache folder, which is deleted
// again. False (and `text` cleared when cancelled) on failure, on cancel and for an empty body.
// A `maxBodyBytes` above 0 caps the body: a longer one is a failure (0 = unlimited).
bool fetchText(std::string_view url, const HeaderLines& headerLines, int timeoutSeconds, std::string& text,
               CancelFlag cancelFlag, std::uint64_t maxBodyBytes = 0);

// fetchText as a result record: body = the text, status 200 and ok on success; otherwise status 0
// and error "网络请求失败" (or the text naming the HTTP library when it could not be loaded). Callers pass 30 seconds; `maxBodyBytes` as for fetchText.
HttpResult getText(std::string_view url, const HeaderLines& headerLines, int timeoutSeconds, CancelFlag cancelFlag,
                   std::uint64_t maxBodyBytes = 0);

}  // namespace core::network
