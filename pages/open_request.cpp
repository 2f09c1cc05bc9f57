/*
 * Turns the arguments of an open request into absolute paths, sorts them into packages and
 * refusals, and carries them across threads to the UI. normalizeOpenArgument runs first, then
 * classifyOpenArguments checks the file system; refused arguments become one message line each.
 * OpenInbox holds whole argument lists under a mutex until the UI thread takes them.
 */
#include "pages/open_request.h"

#include <utility>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"

namespace plexo::pages {

namespace fs = std::filesystem;

std::string normalizeOpenArgument(std::string_view argument, const fs::path& cwd) {
    constexpr std::string_view kScheme = "file://";
    if (argument.size() >= kScheme.size() && core::util::asciiLower(argument.substr(0, kScheme.size())) == kScheme) {
        std::string_view rest = argument.substr(kScheme.size());
        if (rest.starts_with("localhost/")) rest.remove_prefix(9);
        if (!rest.starts_with('/')) return std::string(argument);  // another host's file
        std::string path = core::util::percentDecode(rest);
        if (path.find('\0') != std::string::npos) return std::string(argument);  // no path holds a NUL
        return path;
    }
    // "scheme:..." other than a path: left for the refusal.
    const std::size_t colon = argument.find(':');
    if (colon != std::string_view::npos && colon > 1 && argument.find('/') > colon) return std::string(argument);
    const fs::path path = core::util::pathFromUtf8(argument);
    // An empty argument stays empty, and classification later refuses it.
    return path.is_absolute() || argument.empty() ? std::string(argument)
                                                  : core::util::pathToUtf8((cwd / path).lexically_normal());
}

OpenRequest classifyOpenArguments(const std::vector<std::string>& arguments) {
    OpenRequest request;
    for (const std::string& argument : arguments) {
        const fs::path path = core::util::pathFromUtf8(argument);
        std::error_code ec;
        // A relative path is never looked up: it gets a default status, which is neither a
        // directory nor a regular file, so it is refused.
        const fs::file_status status = path.is_absolute() ? fs::status(path, ec) : fs::file_status{};
        const bool zip = fs::is_regular_file(status) &&
                         core::util::asciiLower(core::util::pathToUtf8(path.extension())) == ".zip";
        if (!ec && (fs::is_directory(status) || zip)) {
            request.packages.push_back(path);
        } else {
            request.refused.push_back(argument);
        }
    }
    return request;
}

std::string refusedArgumentsMessage(const std::vector<std::string>& refused) {
    std::string message;
    for (const std::string& argument : refused) {
        if (!message.empty()) message += "\n";
        message += "无法打开：" + argument + "（不是 ZIP 文件或文件夹）";
    }
    return message;
}

void OpenInbox::push(std::vector<std::string> arguments) {
    if (arguments.empty()) return;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(arguments));
    }
    // Wake is called after the lock is released, so the woken UI thread can call take at once.
    if (wake_) wake_();
}

std::vector<std::vector<std::string>> OpenInbox::take() {
    std::lock_guard lock(mutex_);
    // Hands over every waiting request in arrival order and leaves the queue empty, so a second
    // call returns nothing until the next push.
    return std::exchange(waiting_, {});
}

}  // namespace plexo::pages
