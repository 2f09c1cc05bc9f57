#pragma once
// What `plexo FILE...` asks for: mod packages (ZIP files or folders, given as paths or as the file://
// URIs file managers and browsers pass) to queue in the installer window, whether they come from this
// process's own command line or from a later start that handed them over.

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::pages {

// An argument as the running instance must see it: a file:// URI ("file:///p", "file://localhost/p")
// turned into its percent-decoded path, a relative path made absolute against `cwd`. Anything else
// (another scheme, a URI naming another host) is kept as given, and refused later.
std::string normalizeOpenArgument(std::string_view argument, const std::filesystem::path& cwd);

struct OpenRequest {
    std::vector<std::filesystem::path> packages;  // existing folders and .zip files, in the given order
    std::vector<std::string> refused;             // everything else, as given
};

// Sorts normalised arguments into packages and refusals (reads the file system).
OpenRequest classifyOpenArguments(const std::vector<std::string>& arguments);

// "无法打开：<argument>（不是 ZIP 文件或文件夹）", one line per refused argument.
std::string refusedArgumentsMessage(const std::vector<std::string>& refused);

// Requests waiting for the UI thread: filled from any thread (the instance listener), taken by the
// App's build. `wake` (set once, before the first push) wakes the UI thread.
class OpenInbox {
public:
    explicit OpenInbox(std::function<void()> wake = {}) : wake_(std::move(wake)) {}
    void push(std::vector<std::string> arguments);
    std::vector<std::vector<std::string>> take();

private:
    std::function<void()> wake_;
    std::mutex mutex_;
    std::vector<std::vector<std::string>> waiting_;
};

}  // namespace plexo::pages
