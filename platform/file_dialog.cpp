/*
 * Builds an argument list for zenity, or for kdialog when only that is in PATH, runs it through
 * runChild and turns its exit status and standard output into a FileDialogResult. Extensions go
 * through filterPatterns and then caseBlindPattern and lose duplicates. zenity gets them as one
 * --file-filter argument and kdialog as a newline-separated filter string, and both lists end with
 * an all-files filter. Exit status 1 means cancel, 0 means success with the output split into
 * paths, and any other status or a signal means failure. pickFile and pickFiles force
 * allowMultiple and keep only the paths.
 */
#include "platform/file_dialog.h"

#include "platform/child_process.h"

namespace platform {

namespace {

constexpr const char* kDefaultTitle = "Select file";
constexpr const char* kDefaultFilterName = "Allowed files";

// Tests bytes directly, so no byte of a multi-byte UTF-8 character is ever taken for a blank.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Puts separators only between parts, so an empty list gives "" and one part comes back unchanged.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += parts[i];
    }
    return joined;
}

// The case-blind patterns, each once ("*.zip" and "*.ZIP" both become "*.[zZ][iI][pP]").
std::vector<std::string> dialogPatterns(const FileDialogOptions& options) {
    // Keeps the first appearance of each pattern, so {"zip", "*.ZIP", ".7z"} gives
    // "*.[zZ][iI][pP]" and "*.7z".
    std::vector<std::string> patterns;
    for (const std::string& pattern : filterPatterns(options.extensions)) {
        std::string blind = caseBlindPattern(pattern);
        bool seen = false;
        for (const std::string& p : patterns) seen = seen || p == blind;
        if (!seen) patterns.push_back(std::move(blind));
    }
    return patterns;
}

std::vector<std::string> zenityArguments(const FileDialogOptions& options) {
    // The title travels inside the same argument as the option, so blanks in it need no quoting.
    std::vector<std::string> args{"zenity", "--file-selection",
                                  "--title=" + (options.title.empty() ? std::string(kDefaultTitle) : options.title)};
    if (options.allowMultiple) {
        args.push_back("--multiple");
        // One path per line is what outputLines splits on afterwards.
        args.push_back("--separator=\n");
    }
    if (!options.initialDirectory.empty()) {
        std::string dir = options.initialDirectory;
        // dir is not empty here, so back() is valid, and "/home/u/Downloads" becomes
        // "/home/u/Downloads/".
        if (dir.back() != '/') dir += '/';
        args.push_back("--filename=" + dir);
    }
    const std::vector<std::string> patterns = dialogPatterns(options);
    if (!patterns.empty()) {
        const std::string name = options.filterName.empty() ? std::string(kDefaultFilterName) : options.filterName;
        // The label lists the patterns as the caller wrote them, joined by ';' and not
        // deduplicated, while the match list uses the case-blind ones. {"zip"} gives
        // "--file-filter=Allowed files (*.zip) | *.[zZ][iI][pP]".
        args.push_back("--file-filter=" + name + " (" + join(filterPatterns(options.extensions), ";") + ") | " +
                       join(patterns, " "));
    }
    // Added even when there are no extensions, so the dialog always offers every file.
    args.push_back("--file-filter=All files (*.*) | *");
    return args;
}

std::vector<std::string> kdialogArguments(const FileDialogOptions& options) {
    // kdialog takes the title as a separate argument after --title.
    std::vector<std::string> args{"kdialog", "--title",
                                  options.title.empty() ? std::string(kDefaultTitle) : options.title};
    if (options.allowMultiple) {
        args.push_back("--multiple");
        args.push_back("--separate-output");
    }
    args.push_back("--getopenfilename");
    // The options come first, then the start folder ("." when none is given), then the filter.
    args.push_back(options.initialDirectory.empty() ? std::string(".") : options.initialDirectory);
    const std::vector<std::string> patterns = dialogPatterns(options);
    std::string filter;
    if (!patterns.empty()) {
        const std::string name = options.filterName.empty() ? std::string(kDefaultFilterName) : options.filterName;
        // Each filter line is "patterns|name", so {"zip"} ends up as "*.[zZ][iI][pP]|Allowed
        // files\n*|All files (*.*)".
        filter = join(patterns, " ") + "|" + name + "\n";
    }
    args.push_back(filter + "*|All files (*.*)");
    return args;
}

// Splits on '\n', drops one trailing '\r' per line and skips empty lines, so "a\n\nb\r\n" gives
// {"a", "b"}. A last line without a newline is kept.
std::vector<std::string> outputLines(const std::string& output) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(std::move(line));
        // When the last '\n' was the final byte, start becomes output.size() and the loop ends.
        start = end + 1;
    }
    return lines;
}

std::string trimmed(const std::string& text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin])) ++begin;
    while (end > begin && isBlank(text[end - 1])) --end;
    // A text made only of blanks leaves begin == end and gives "".
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> filterPatterns(const std::vector<std::string>& extensions) {
    std::vector<std::string> patterns;
    for (const std::string& raw : extensions) {
        std::string ext = trimmed(raw);
        // rfind(x, 0) == 0 is a prefix test. "*." is tried before "." so that "*.zip" loses both
        // characters, and " .ZIP " becomes "*.ZIP".
        if (ext.rfind("*.", 0) == 0) {
            ext.erase(0, 2);
        } else if (ext.rfind('.', 0) == 0) {
            ext.erase(0, 1);
        }
        // Entries such as "", "." or "*." are empty after stripping and produce no pattern.
        if (ext.empty()) continue;
        patterns.push_back("*." + ext);
    }
    return patterns;
}

std::string caseBlindPattern(const std::string& pattern) {
    std::string blind;
    // Only ASCII letters are bracketed; '*', '.', digits and UTF-8 bytes are copied unchanged.
    for (char c : pattern) {
        const bool lower = c >= 'a' && c <= 'z';
        const bool upper = c >= 'A' && c <= 'Z';
        if (!lower && !upper) {
            blind += c;
            continue;
        }
        // For "Z", l is 'z' and u is 'Z', giving "[zZ]" in the same order as for "z".
        const char l = lower ? c : static_cast<char>(c - 'A' + 'a');
        const char u = upper ? c : static_cast<char>(c - 'a' + 'A');
        blind += '[';
        blind += l;
        blind += u;
        blind += ']';
    }
    return blind;
}

FileDialogResult openFileDialog(const FileDialogOptions& options) {
    FileDialogResult result;
    std::vector<std::string> args;
    // zenity wins when both programs are installed. runChild searches PATH again, so it can still
    // report NotStarted.
    if (findProgram("zenity")) {
        args = zenityArguments(options);
    } else if (findProgram("kdialog")) {
        args = kdialogArguments(options);
    } else {
        result.message = kNoFileDialogMessage;
        return result;
    }
    // No time-out worth the name: the user may leave the dialog open for a long time.
    const ChildResult child = runChild({args, std::chrono::hours(24), OnTimeout::Kill});
    if (child.outcome == ChildOutcome::NotStarted) {
        result.message = child.message;
        return result;
    }
    // A cancel leaves message empty and paths empty.
    if (child.outcome == ChildOutcome::Exited && child.exitStatus == 1) {
        result.status = FileDialogStatus::Cancelled;
        return result;
    }
    if (child.outcome != ChildOutcome::Exited || child.exitStatus != 0) {
        const std::string detail = trimmed(child.errorOutput);
        // The message holds the program name, then either the exit status or an abnormal-end note,
        // then the trimmed standard error when there is any.
        result.message = args[0] + " 文件对话框失败（" +
                         (child.outcome == ChildOutcome::Exited ? "退出状态 " + std::to_string(child.exitStatus)
                                                                : std::string("异常结束")) +
                         "）" + (detail.empty() ? std::string() : "：" + detail);
        return result;
    }
    result.paths = outputLines(child.output);
    // A single-choice dialog keeps only its first line.
    if (!options.allowMultiple && result.paths.size() > 1) result.paths.resize(1);
    // Exit 0 with no non-empty line is still a failure.
    if (result.paths.empty()) {
        result.message = kNoPathMessage;
        return result;
    }
    result.status = FileDialogStatus::Chosen;
    return result;
}

std::string pickFile(FileDialogOptions options) {
    // options is a copy, so forcing single choice leaves the caller's options untouched.
    options.allowMultiple = false;
    FileDialogResult result = openFileDialog(options);
    // front() is valid because Chosen is set only when paths is not empty.
    return result.status == FileDialogStatus::Chosen ? result.paths.front() : std::string();
}

std::vector<std::string> pickFiles(FileDialogOptions options) {
    // As with pickFile, every non-Chosen status collapses to an empty result, so the caller cannot
    // tell cancel from failure.
    options.allowMultiple = true;
    FileDialogResult result = openFileDialog(options);
    if (result.status != FileDialogStatus::Chosen) return {};
    return std::move(result.paths);
}

}  // namespace platform
