/*
 * Checks the feedback form before anything is sent. feedbackInputError tests the e-mail field,
 * then the e-mail format, then the feedback text, and returns the message for the first problem it
 * finds.
 */
#include "pages/settings/feedback_model.h"

#include <algorithm>

namespace plexo::pages {

namespace {

bool blank(std::string_view text) {
    // all_of is true on an empty range, so an empty string counts as blank.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    });
}

bool allowed(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '%' || c == '+' ||
           c == '-' || c == '.' || c == '@' || c == '_';
}

}  // namespace

bool validEmailAddress(std::string_view address) {
    if (!std::all_of(address.begin(), address.end(), allowed)) return false;
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || address.find('@', at + 1) != std::string_view::npos) return false;
    const std::size_t dot = address.find('.', at + 1);
    return dot != std::string_view::npos && dot != at + 1 && dot != address.size() - 1;
}

std::string feedbackInputError(std::string_view email, std::string_view text) {
    // An empty or whitespace-only e-mail gets the "enter" message instead of the "invalid" one.
    if (blank(email)) return "请输入 QQ邮箱";
    if (!validEmailAddress(email)) return "请输入有效的 QQ邮箱";
    if (blank(text)) return "请输入反馈内容";
    return {};
}

}  // namespace plexo::pages
