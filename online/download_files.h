#pragma once
// Saving a download under a free name in a downloads folder, shared by mod packages and the
// update package.
//
//   <dir>/<planned>.<tag>.<n>.part   the transfer's file (n: a process-wide counter, so concurrent
//                                    downloads never share one; the download layer itself writes a
//                                    ".tmp" sibling and renames it here only when complete)
//   <dir>/<name>, <dir>/<stem> (1)<ext>, ...
//                                    the final name: the server's (Content-Disposition) or the
//                                    planned one, made safe by sanitize_file_name; an existing file
//                                    is never replaced (rename without replace, the next " (n)" on
//                                    EEXIST)
// The ".part" file is deleted on every failure; no partial file is kept, so a retry starts again
// from the first byte.

#include "core/network/download.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace plexo::online {

struct FolderDownload {
    std::filesystem::path dir;  // created with its parents when missing
    std::string planned_name;   // already sanitized
    std::string tag;            // sanitized, distinguishes flows in the ".part" name
    std::string url;
    int timeout_seconds = 120;
};

struct SavedFile {
    bool ok = false;
    std::filesystem::path path;  // the saved file when ok
    std::string error;           // "保存失败：无法创建下载目录", "下载失败：" + transfer message,
                                 // "保存失败：无法写入文件"
};

// Downloads `request.url` into `request.dir`. Job thread; never throws.
SavedFile download_into_folder(const FolderDownload& request, const core::network::DownloadProgress& progress,
                               core::network::CancelFlag cancel);

// The next value of the process-wide download counter (starts at 0).
std::uint64_t next_download_number();

}  // namespace plexo::online
