// Downloads into files.
//
// A download is a small transaction over the destination path:
//   start     - a temporary sibling "<name>.<pid>.<n>.tmp" is created exclusively next to the
//               destination (same folder, so the final rename cannot cross file systems);
//   receiving - the body of the final 2xx response is appended to it; a cancel, a time-out, a
//               refused status, a short body or a failed write ends the transfer;
//   commit    - after the whole body is written and the file closed without error, the sibling
//               is renamed over the destination (the commit point);
//   rollback  - any failure before the commit removes the sibling; the destination is untouched.
// Nobody ever sees a partial file under the destination name.

#include "core/network/download.h"

#include "core/network/curl_transfer.h"
#include "core/network/network_cache.h"
#include "core/network/url.h"
#include "core/util/path_utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace core::network {
namespace {

// Distinguishes concurrent temporary files of this process; the pid separates processes.
std::atomic<std::uint64_t> temporaryCounter{0};

std::string uniqueSuffix() {
    return std::to_string(::getpid()) + "." + std::to_string(temporaryCounter.fetch_add(1));
}

class TemporarySibling {
public:
    explicit TemporarySibling(const std::filesystem::path& destination) {
        const std::string name = destination.filename().native();
        if (name.empty()) return;
        for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
            path_ = destination.parent_path() / (name + "." + uniqueSuffix() + ".tmp");
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ < 0 && errno != EEXIST) break;
        }
        if (fd_ < 0) path_.clear();
    }
    ~TemporarySibling() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    TemporarySibling(const TemporarySibling&) = delete;  // one owner removes the file
    TemporarySibling& operator=(const TemporarySibling&) = delete;

    bool valid() const { return fd_ >= 0; }

    bool write(std::string_view data) {
        while (!data.empty()) {
            const ssize_t written = ::write(fd_, data.data(), data.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data.remove_prefix(static_cast<size_t>(written));
        }
        return true;
    }

    // Closes the file and renames it over `destination`. False leaves the destination as it was.
    bool commit(const std::filesystem::path& destination) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return false;  // a delayed write error (NFS, quota) surfaces here
        if (::rename(path_.c_str(), destination.c_str()) != 0) return false;
        path_.clear();
        return true;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

struct DownloadOutcome {
    bool ok = false;
    std::string headers;       // raw header block of the final response, when one arrived
    std::string libraryError;  // the HTTP library could not be loaded: why, naming it
};

DownloadOutcome downloadInto(std::string_view url, const std::filesystem::path& destination,
                             const HeaderLines& headerLines, int timeoutSeconds, CancelFlag cancelFlag,
                             const DownloadProgress& progress, std::uint64_t maxBodyBytes = 0) {
    DownloadOutcome outcome;
    if (url.empty() || !core::util::isValidUtf8(url) || destination.empty()) return outcome;
    TemporarySibling file(destination);
    if (!file.valid()) return outcome;

    std::uint64_t received = 0;
    detail::TransferRequest request;
    request.url = escapeUrl(url);
    request.headerLines = &headerLines;
    request.timeoutSeconds = timeoutSeconds;
    request.cancelFlag = cancelFlag;
    request.errorBodies = detail::ErrorBodies::Refuse;
    request.onBody = [&](std::string_view data, std::uint64_t expected) {
        if (maxBodyBytes > 0 && received + data.size() > maxBodyBytes) return false;
        if (!file.write(data)) return false;
        received += data.size();
        if (progress) {
            // The announced length can only be trusted while the body stays within it.
            try {
                progress(received, expected >= received ? expected : 0);
            } catch (...) {
                return false;  // must not unwind through the HTTP library
            }
        }
        return true;
    };
    const detail::TransferOutcome transfer = detail::runTransfer(request);
    outcome.headers = transfer.headers;
    outcome.libraryError = transfer.error;
    if (transfer.end != detail::TransferEnd::Completed || isCancelled(cancelFlag)) return outcome;
    outcome.ok = file.commit(destination);
    return outcome;
}

DownloadOutcome downloadCapped(std::string_view url, const std::filesystem::path& destination,
                               const HeaderLines& headerLines, int timeoutSeconds, CancelFlag cancelFlag,
                               std::uint64_t maxBodyBytes) {
    if (isCancelled(cancelFlag)) return {};
    return downloadInto(url, destination, headerLines, timeoutSeconds, cancelFlag, {}, maxBodyBytes);
}

// fetchText, also telling why the HTTP library could not be loaded when that was the failure.
bool fetchTextWithReason(std::string_view url, const HeaderLines& headerLines, int timeoutSeconds, std::string& text,
                         CancelFlag cancelFlag, std::uint64_t maxBodyBytes, std::string& libraryError) {
    text.clear();
    if (isCancelled(cancelFlag)) return false;
    std::filesystem::path file = cacheFilePath(std::string(url) + "__text", ".txt", kNetworkCacheFolder);
    if (file.empty()) return false;
    // Two fetches of one URL may overlap (a restarted job, a second instance of the program);
    // a name of its own keeps one from deleting the other's file before it was read.
    file.replace_filename(file.stem().native() + "." + uniqueSuffix() + file.extension().native());
    DownloadOutcome outcome = downloadCapped(url, file, headerLines, timeoutSeconds, cancelFlag, maxBodyBytes);
    libraryError = std::move(outcome.libraryError);
    if (!outcome.ok) return false;

    {
        std::ifstream in(file, std::ios::binary);
        if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) text.clear();
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (isCancelled(cancelFlag)) {
        text.clear();
        return false;
    }
    return !text.empty();
}

}  // namespace

bool downloadToFile(std::string_view url, const std::filesystem::path& destination, const HeaderLines& headerLines,
                    int timeoutSeconds, CancelFlag cancelFlag, const DownloadProgress& progress) {
    return downloadInto(url, destination, headerLines, timeoutSeconds, cancelFlag, progress).ok;
}

bool download(std::string_view url, const std::filesystem::path& destination, const HeaderLines& headerLines,
              int timeoutSeconds, CancelFlag cancelFlag) {
    return downloadCapped(url, destination, headerLines, timeoutSeconds, cancelFlag, 0).ok;
}

HttpResult downloadWithResult(std::string_view url, const std::filesystem::path& destination, int timeoutSeconds,
                              const DownloadProgress& progress, CancelFlag cancelFlag) {
    DownloadOutcome outcome = downloadInto(url, destination, {}, timeoutSeconds, cancelFlag, progress);
    HttpResult result;
    result.extra = std::move(outcome.headers);
    if (outcome.ok) {
        result.ok = true;
        result.status = 200;
        return result;
    }
    result.error = outcome.libraryError.empty() ? std::string("下载失败") : std::move(outcome.libraryError);
    std::error_code ignored;
    std::filesystem::remove(destination, ignored);
    return result;
}

bool fetchText(std::string_view url, const HeaderLines& headerLines, int timeoutSeconds, std::string& text,
               CancelFlag cancelFlag, std::uint64_t maxBodyBytes) {
    std::string libraryError;
    return fetchTextWithReason(url, headerLines, timeoutSeconds, text, cancelFlag, maxBodyBytes, libraryError);
}

HttpResult getText(std::string_view url, const HeaderLines& headerLines, int timeoutSeconds, CancelFlag cancelFlag,
                   std::uint64_t maxBodyBytes) {
    HttpResult result;
    std::string libraryError;
    if (fetchTextWithReason(url, headerLines, timeoutSeconds, result.body, cancelFlag, maxBodyBytes, libraryError)) {
        result.ok = true;
        result.status = 200;
    } else {
        result.body.clear();
        result.error = libraryError.empty() ? std::string("网络请求失败") : std::move(libraryError);
    }
    return result;
}

}  // namespace core::network
