#pragma once
// The desktop's open-file dialog, run as a helper program: `zenity --file-selection` (GNOME and most
// desktops), else `kdialog --getopenfilename` (KDE, the Steam Deck's desktop mode). Either prints the
// chosen paths one per line and exits 0, or exits 1 when the user cancels.
//
// Blocking: the call waits for the user (minutes, possibly), so it never runs on the UI thread.

#include <string>
#include <vector>

namespace platform {

struct FileDialogOptions {
    std::string title;                    // empty -> "Select file"
    std::vector<std::string> extensions;  // "zip", ".zip", "*.ZIP"; empty -> all files only
    std::string initialDirectory;         // empty -> the dialog's own choice
    std::string filterName;               // empty -> "Allowed files"
    bool allowMultiple = false;
};

enum class FileDialogStatus { Chosen = 0, Cancelled = 1, Failed = 2 };

struct FileDialogResult {
    FileDialogStatus status = FileDialogStatus::Failed;
    std::vector<std::string> paths;  // UTF-8, absolute, in the dialog's order
    std::string message;             // empty unless Failed
};

// Message when neither dialog program is installed.
inline constexpr const char* kNoFileDialogMessage = "未找到文件选择对话框程序（需要 zenity 或 kdialog）。";
// Message when the dialog ended successfully without naming a file.
inline constexpr const char* kNoPathMessage = "File dialog returned no path.";

FileDialogResult openFileDialog(const FileDialogOptions& options);
// The first chosen path, or empty on cancel or failure.
std::string pickFile(FileDialogOptions options);
// Every chosen path; empty on cancel or failure.
std::vector<std::string> pickFiles(FileDialogOptions options);

// The extension patterns of `extensions`: each trimmed of white space and of a leading "*." or ".",
// empty ones dropped, letter case kept ("*.ZIP").
std::vector<std::string> filterPatterns(const std::vector<std::string>& extensions);
// A pattern matching every letter case, for dialogs whose filters compare case by case:
// "*.zip" -> "*.[zZ][iI][pP]".
std::string caseBlindPattern(const std::string& pattern);

}  // namespace platform
