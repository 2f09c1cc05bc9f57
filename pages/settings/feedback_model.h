#pragma once
// The feedback dialog's checks before anything is sent. No GL; tested as tables.

#include <string>
#include <string_view>

namespace plexo::pages {

// One "@", not first; after it a "." that is neither right after the "@" nor the last character (the
// first "." after the "@" is the one examined); only ASCII letters, digits and "%+-.@_".
bool validEmailAddress(std::string_view address);

// The message that stops a submission ("请输入 QQ邮箱", "请输入有效的 QQ邮箱", "请输入反馈内容"), or
// empty when the e-mail and the text may be sent.
std::string feedbackInputError(std::string_view email, std::string_view text);

}  // namespace plexo::pages
