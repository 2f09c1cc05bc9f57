/*
 * Builds and sends user feedback. make_feedback_request adds the program version and the run error
 * log with the home folder masked. feedback_body writes the four fields as one JSON object.
 * submit_feedback posts that body to the update endpoint and reads "success" and "message" from
 * the answer. start_feedback_submit runs the submission as a background job and hands the result
 * to a callback.
 */
#include "online/feedback.h"

#include "core/dsl/background_jobs.h"
#include "core/network/http_client.h"
#include "core/util/version.h"
#include "mods/json.h"
#include "online/endpoints.h"
#include "online/online_limits.h"

#include <cstdlib>

namespace plexo::online {
namespace {

// The longest server message shown to the user, in bytes after cleaning.
constexpr std::size_t kMaxMessageBytes = 256;

// The home folder ends where a file name could not go on: "/home/ann" is not inside "/home/anna".
bool ends_path_component(std::string_view text, std::size_t at) {
    // The end of the text also closes the home path, so a log ending in "/home/ann" is masked.
    if (at == text.size()) return true;
    const char c = text[at];
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                           c == '-' || c == '.';
    return !name_char;
}

}  // namespace

std::string mask_home_folder(std::string_view text) {
    const char* home_env = std::getenv("HOME");
    std::string_view home = home_env != nullptr ? home_env : "";
    while (home.size() > 1 && home.ends_with('/')) home.remove_suffix(1);
    if (home.size() <= 1) return std::string(text);
    std::string out;
    std::size_t from = 0;
    // With HOME=/home/ann, "/home/ann/x and /home/anna" gives "~/x and /home/anna". Searching
    // again from at + 1 can find matches inside text already replaced; the at < from test skips
    // them.
    for (std::size_t at = text.find(home); at != std::string_view::npos; at = text.find(home, at + 1)) {
        if (at < from || !ends_path_component(text, at + home.size())) continue;
        out.append(text.substr(from, at - from));
        out += '~';
        from = at + home.size();
    }
    out.append(text.substr(from));
    return out;
}

FeedbackRequest make_feedback_request(std::string qq, std::string txt, const RunErrorLog& log) {
    FeedbackRequest request;
    request.qq = std::move(qq);
    request.version = std::string(core::util::kPlexoVersion);
    request.txt = std::move(txt);
    // Only the log copy is masked; the contact address and feedback text are sent as typed.
    request.error = mask_home_folder(log.error_log_text());
    return request;
}

std::string feedback_body(const FeedbackRequest& request) {
    using plexo::json::escape;
    return "{\"qq\":\"" + escape(request.qq) + "\",\"version\":\"" + escape(request.version) + "\",\"txt\":\"" +
           escape(request.txt) + "\",\"error\":\"" + escape(request.error) + "\"}";
}

FeedbackResult submit_feedback(const FeedbackRequest& request, core::network::CancelFlag cancel) {
    FeedbackResult result;
    // The origin is resolved on each call, so a changed environment variable applies to the next
    // submission.
    const ServiceOrigin origin = update_origin();
    if (!origin.ok()) {
        result.message = "反馈提交失败：" + origin.error;
        return result;
    }
    const core::network::HttpResult answer =
        core::network::postJson(update_endpoint(origin), feedback_body(request), kRequestTimeoutSeconds, cancel,
                                kMaxAnswerBytes);
    if (!answer.ok) {
        // A transport failure without its own text still gets a message.
        result.message = answer.error.empty() ? "反馈提交失败" : answer.error;
        return result;
    }
    try {
        // Any exception while reading the answer is caught below and turns the result into a plain
        // failure.
        const plexo::json::Value value = plexo::json::parse(answer.body, "反馈提交失败");
        const plexo::json::Value* success = plexo::json::find(value, "success");
        // Only the JSON boolean true counts as success; "success": 1 or "success": "true" is a
        // failure.
        result.ok = success != nullptr && success->kind == plexo::json::Kind::Bool && success->boolean;
        const plexo::json::Value* message = plexo::json::find(value, "message");
        if (message != nullptr && message->kind == plexo::json::Kind::String) {
            std::string cleaned = clean_line(message->string, kMaxMessageBytes);
            while (!cleaned.empty() && (cleaned.back() == ' ')) cleaned.pop_back();
            result.message = std::move(cleaned);
        }
    } catch (const std::exception&) {
        result.ok = false;
        result.message.clear();
    }
    // The fallback keeps FeedbackResult::message non-empty on every path.
    if (result.message.empty()) result.message = result.ok ? "反馈提交成功" : "反馈提交失败";
    return result;
}

bool start_feedback_submit(FeedbackRequest request, std::function<void(FeedbackResult)> on_done) {
    // The request moves into the worker lambda, and the worker passes the job's atomic cancel flag
    // by address. An empty on_done is skipped rather than called.
    return core::dsl::runJob(
        kFeedbackJobKey, true,
        [request = std::move(request)](const std::atomic<bool>& cancel) { return submit_feedback(request, &cancel); },
        [on_done = std::move(on_done)](FeedbackResult result) {
            if (on_done) on_done(std::move(result));
        });
}

}  // namespace plexo::online
