#pragma once
// JSON POST requests to the online services.
//
// Synchronous: call it from a background job and pass the job's cancel flag. The request carries
// the user agent "plexo/1.0", "Content-Type: application/json", goes through the proxy named by
// the usual http_proxy / https_proxy variables and verifies TLS against the system CA store.

#include "core/network/http_result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace core::network {

// POSTs `body` to `url` (http or https). Never throws. Failure texts in `error`:
//   "URL 无效"            empty URL or invalid UTF-8
//   "打开系统库 libcurl.so.4 失败：…"   the HTTP library, loaded on the first request, is missing
//                         or unusable (a missing function or a refused initialisation has its
//                         own text, also naming the library); nothing is sent
//   "URL 解析失败"        not an http/https URL, or unparseable
//   "无法创建网络会话" / "无法创建网络请求"   the HTTP library could not set the request up
//   "无法连接服务器"      host not found, connection refused, connect time-out
//   "请求已取消"          the cancel flag was set (before the call: nothing is sent)
//   "HTTP <status>"       the server answered outside 200-299; `body` and `status` are kept
//   "网络请求失败"        anything else (TLS failure, time-out, connection lost mid-answer)
// `timeoutSeconds` (at least 1) bounds connecting and every stall while sending or receiving;
// callers pass 30. `extra` stays empty. A `maxBodyBytes` above 0 caps the answer: a longer one
// fails with "网络请求失败" (the JSON services' answers are small; 0 = unlimited).
HttpResult postJson(std::string_view url, std::string_view body, int timeoutSeconds, CancelFlag cancelFlag,
                    std::uint64_t maxBodyBytes = 0);

}  // namespace core::network
