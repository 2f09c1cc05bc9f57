#pragma once
// The update check against the update service (<update origin>/api/submit.php, online/endpoints.h)
// and the download of a new version's package.
//
// A downloaded package is never run: it is saved without the execute bit into
// <program directory>/downloads, checked against the "sha256" and "size" of the answer when the
// service gives them, and the folder (never the file) is opened for the user, who installs it by
// hand. The program keeps running.

#include "core/network/download.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plexo::online {

struct UpdateInfo {
    bool ok = false;
    std::string version;               // the offered version
    std::string title;
    std::vector<std::string> notice;   // non-empty lines
    bool force_update = false;
    std::string download_url;          // absolute, may be empty
    std::string published_at;          // shown verbatim
    bool update_available = false;     // `version` is newer than the running version
    std::string error;                 // empty when ok
    std::string sha256;                // expected SHA-256 of the package (hex), empty when not given
    std::optional<std::uint64_t> size; // expected size of the package in bytes, when given
};

// Asks "?action=update", then "?action=version", and keeps the better answer: an ok one over a
// failed one, the newer version when both are ok (ties go to "update"). Job thread; never throws.
// Errors: "版本查询失败：" + transport message (or "未配置在线服务地址" / "在线服务地址无效"), and those
// of parse_update_info.
UpdateInfo check_for_update(std::string_view current_version, core::network::CancelFlag cancel);

// Reads one answer. Errors: "接口返回异常：不是有效的 JSON 对象"; "ok" not true: its "error" or
// "版本查询失败"; no "latest_version" / "version": "版本查询失败：缺少 version".
UpdateInfo parse_update_info(std::string_view body, std::string_view current_version);

// True when `candidate` is a newer version than `current`: both must be dot-separated runs of
// ASCII digits, each below 2^32 ("2.1.10" > "2.1.9", "2.2" == "2.2.0", "v2.2" is unreadable: false).
bool is_newer(std::string_view candidate, std::string_view current);

// Absolute URLs unchanged; "/x" -> origin + "/x"; "x" -> origin + "/api/x"; empty stays empty (also
// without a configured origin).
std::string resolve_update_url(std::string_view text);

struct UpdateDownload {
    bool ok = false;
    std::filesystem::path path;
    std::string error;
};

// <program_dir>/downloads: where the update package is saved.
std::filesystem::path update_download_dir(const std::filesystem::path& program_dir);

// Downloads the package of `info` (its download_url, else endpoint + "?action=download") into `dir`
// (300-second stall time-out) under "plexo_update.exe" or the server's name, never replacing a file
// (" (n)" suffixes). With info.sha256 or info.size given, a mismatch deletes the file. Errors:
// "保存失败：无法创建下载目录", "下载失败：" + transfer message, "保存失败：无法写入文件",
// "更新包校验失败". Job thread; never throws.
UpdateDownload download_update(const std::filesystem::path& dir, const UpdateInfo& info,
                               const core::network::DownloadProgress& progress, core::network::CancelFlag cancel);

// Opens a folder in the desktop's file manager (the main screen passes openWithShell); true when
// it was handed over.
using FolderOpener = std::function<bool(const std::filesystem::path& folder)>;

// After a successful download: opens the package's folder with `open_folder` and returns the
// message for the user, "新版本安装包已下载到：<path>，为安全起见不会自动运行，请手动安装" (the same
// when the folder cannot be opened). A failed download returns its error.
std::string finish_update_download(const UpdateDownload& download, const FolderOpener& open_folder);

inline constexpr const char* kUpdateCheckJobKey = "plexo.update.check";
inline constexpr const char* kUpdateDownloadJobKey = "plexo.update.download";

// UI thread. Runs check_for_update(kPlexoVersion) as "plexo.update.check", at most once per run;
// false when it has run already.
bool start_update_check(std::function<void(UpdateInfo)> on_done);

// UI thread. Runs download_update into update_download_dir(program_dir) as "plexo.update.download"
// (a retry supersedes a running one). `progress` is called on the job thread.
bool start_update_download(const UpdateInfo& info, const std::filesystem::path& program_dir,
                           core::network::DownloadProgress progress, std::function<void(UpdateDownload)> on_done);

}  // namespace plexo::online
