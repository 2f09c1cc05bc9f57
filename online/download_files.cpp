/*
 * Moves a finished transfer to a free name in a downloads folder. download_into_folder creates the
 * folder and has the download layer write `<planned>.<tag>.<n>.part`, with n from a process-wide
 * counter. It then takes the Content-Disposition name or the planned one, sanitizes it, and tries
 * it and its " (n)" variants with a rename that never replaces. The renames go through a directory
 * descriptor held by FolderFd. After a successful transfer, any later failure deletes the ".part"
 * file.
 */
#include "online/download_files.h"

#include "core/util/rename_no_replace.h"
#include "online/catalogue.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace plexo::online {
namespace {

namespace fs = std::filesystem;

// Free names are tried up to this suffix; beyond it the folder is treated as unwritable.
constexpr int kMaxNameSuffix = 9999;

// Holds a path-only descriptor of the download folder, so every rename attempt names its files
// relative to the same directory. When the open fails, fd_ stays negative and errno keeps the
// reason.
class FolderFd {
public:
    explicit FolderFd(const fs::path& dir) : fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderFd(const FolderFd&) = delete;  // one owner closes the descriptor
    FolderFd& operator=(const FolderFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Puts " (n)" before the last dot: "pack.zip" with n = 2 gives "pack (2).zip", and "a.tar.gz"
// gives "a.tar (2).gz". A name without a dot gets the suffix at its end, and n = 0 returns the
// name unchanged.
std::string numbered_name(const std::string& name, int n) {
    if (n == 0) return name;
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    return stem + " (" + std::to_string(n) + ")" + extension;
}

SavedFile failed(std::string error) {
    SavedFile saved;
    saved.error = std::move(error);
    return saved;
}

}  // namespace

std::uint64_t next_download_number() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1);
}

SavedFile download_into_folder(const FolderDownload& request, const core::network::DownloadProgress& progress,
                               core::network::CancelFlag cancel) {
    std::error_code ec;
    fs::create_directories(request.dir, ec);
    if (ec || !fs::is_directory(request.dir, ec)) return failed("保存失败：无法创建下载目录");

    // The counter value keeps two transfers with the same planned name and tag from writing the
    // same ".part" file.
    const std::string part_name =
        request.planned_name + "." + request.tag + "." + std::to_string(next_download_number()) + ".part";
    const fs::path part = request.dir / part_name;
    const core::network::HttpResult transfer =
        core::network::downloadWithResult(request.url, part, request.timeout_seconds, progress, cancel);
    if (!transfer.ok) return failed("下载失败：" + transfer.error);

    std::string name = filename_from_content_disposition(transfer.extra);
    name = sanitize_file_name(name.empty() ? request.planned_name : name);

    const FolderFd dir(request.dir);
    // Starting at EEXIST lets the loop make its first attempt. When the folder could not be
    // opened, the open's errno is used instead, so the loop never runs and the failure path
    // deletes the ".part" file.
    int error = dir.get() < 0 ? errno : EEXIST;
    std::string final_name;
    // Stops at the first rename that returns 0, at any error other than EEXIST, on cancel, or
    // after " (9999)".
    for (int n = 0; n <= kMaxNameSuffix && error == EEXIST && !core::network::isCancelled(cancel); ++n) {
        final_name = numbered_name(name, n);
        error = core::util::rename_no_replace(dir.get(), part_name.c_str(), final_name.c_str());
    }
    // A cancel or exhausted suffixes leave error at EEXIST, so those cases also end here with the
    // file removed.
    if (error != 0) {
        fs::remove(part, ec);
        return failed("保存失败：无法写入文件");
    }
    SavedFile saved;
    saved.ok = true;
    saved.path = request.dir / final_name;
    return saved;
}

}  // namespace plexo::online
