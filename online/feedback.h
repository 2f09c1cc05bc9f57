#pragma once
// Feedback submission: the user's contact address and text, the program version and the run error
// log, POSTed as one JSON object to the update service's endpoint (online/endpoints.h).

#include "core/network/http_result.h"
#include "online/error_log.h"

#include <functional>
#include <string>

namespace plexo::online {

struct FeedbackRequest {
    std::string qq;       // the contact address typed by the user
    std::string version;  // the program version
    std::string txt;      // the feedback text
    std::string error;    // the run error log joined with "\n"
};

struct FeedbackResult {
    bool ok = false;
    std::string message;  // never empty
};

// The request for the feedback dialog: the program's version, and a copy of the log in which the
// user's home folder reads "~" (paths in messages would otherwise carry the account name). The
// dialog shows this `error` text as it will be sent.
FeedbackRequest make_feedback_request(std::string qq, std::string txt, const RunErrorLog& log);

// `text` with the home folder ($HOME, when set and not "/") written as "~" wherever it stands as a
// whole path component.
std::string mask_home_folder(std::string_view text);

// {"qq":…,"version":…,"txt":…,"error":…}: exactly these four string members, in this order, no
// white space; each value escaped by plexo::json::escape. This is exactly what is sent.
std::string feedback_body(const FeedbackRequest& request);

// POSTs feedback_body(request) to the update endpoint (30-second time-out; the answer is capped at
// 4 MiB). Job thread; never throws. Results:
//   no endpoint configured      -> not ok, "反馈提交失败：" + "未配置在线服务地址" (or "在线服务地址无效")
//   transport failure           -> not ok, the transport message ("HTTP 500", "无法连接服务器", …)
//   answer "success": true      -> ok, its "message" (cleaned, at most 256 bytes) or "反馈提交成功"
//   anything else (HTML, …)     -> not ok, its "message" or "反馈提交失败"
FeedbackResult submit_feedback(const FeedbackRequest& request, core::network::CancelFlag cancel);

inline constexpr const char* kFeedbackJobKey = "plexo.feedback.submit";

// UI thread: runs submit_feedback as the job "plexo.feedback.submit" (a new press supersedes a
// running submission); `on_done` runs on the UI thread. False when the job facility refused.
bool start_feedback_submit(FeedbackRequest request, std::function<void(FeedbackResult)> on_done);

}  // namespace plexo::online
