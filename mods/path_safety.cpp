/*
 * Checks mod-store folders and paths taken from packages before anything is written, and removes
 * trees during cleanup. ensure_safe_parents splits a relative path, refuses rooted paths and
 * empty, "." or ".." parts, then walks the folders above the file from the top down through
 * ensure_store_directory. That function creates a missing folder one level at a time and re-checks
 * it with require_real_directory, so anything already in the way is refused rather than reused.
 * normalize_package_path reduces entry names to slash-joined segments, and remove_tree_quietly
 * retries briefly on transient failures.
 */
#include "mods/path_safety.h"

#include <chrono>
#include <thread>
#include <vector>

#include "core/util/ascii.h"
#include "mods/file_kind.h"
#include "mods/install_error.h"

namespace plexo::mods {

namespace fs = std::filesystem;

void require_real_directory(const fs::path& path, const std::string& message) {
    std::error_code ec;
    const FileKind kind = file_kind(path, ec);
    // Only permission errors keep the system's error code, so results can tell them apart; every
    // other lookup problem becomes a refusal below.
    if (ec && is_permission_error(ec)) throw fs::filesystem_error(message, path, ec);
    if (ec || kind != FileKind::Directory) throw InstallError(message, kInstallFailed);
}

void ensure_store_directory(const fs::path& path, const std::string& message) {
    std::error_code ec;
    const FileKind kind = file_kind(path, ec);
    if (ec && is_permission_error(ec)) throw fs::filesystem_error(message, path, ec);
    // A folder is created only when the lookup succeeded and reported Missing; a failed lookup
    // goes straight to the check below, which refuses it.
    if (!ec && kind == FileKind::Missing) {
        // Not create_directories: every parent was checked by an earlier call and must not be made here.
        fs::create_directory(path, ec);
        if (ec) throw fs::filesystem_error("create_directory", path, ec);
    }
    // The check runs again after creation, so whatever is now at the path must still be a real
    // directory.
    require_real_directory(path, message);
}

void ensure_safe_parents(const fs::path& root, const fs::path& relative, const std::string& message) {
    // A root path is refused before the loop, so "/x" and anything naming a root can never escape
    // `root`.
    if (relative.has_root_path()) throw InstallError(message, kInstallFailed);
    std::vector<fs::path> parts;
    for (const fs::path& part : relative) {
        if (part.empty() || part == "." || part == "..") throw InstallError(message, kInstallFailed);
        parts.push_back(part);
    }
    fs::path folder = root;
    // The last part is the file itself and is skipped. For "a/b/f.txt" this ensures root/a, then
    // root/a/b. An empty `relative` leaves the loop without touching the disk.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        folder /= parts[i];
        ensure_store_directory(folder, message);
    }
}

std::string normalize_package_path(std::string_view text) {
    std::string path(text);
    for (char& c : path)
        if (c == '\\') c = '/';
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty() || path.front() == '/') throw InstallError("ZIP 中包含空路径或绝对路径", kInstallFailed);
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        // The segment runs from `start` to the next slash, or to the end for the last one.
        // "a\\b/c" is checked as a, b and c; "a//b" yields an empty segment and is refused.
        const std::string_view segment =
            std::string_view(path).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.find(':') != std::string_view::npos)
            throw InstallError("ZIP 中包含不安全路径", kInstallFailed);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return path;
}

std::string fold_case(std::string_view text) { return core::util::asciiLower(text); }

void remove_tree_quietly(const fs::path& path) noexcept {
    if (path.empty()) return;
    // A folder can refuse removal for a moment while another process (an indexer, an antivirus scan
    // of a mounted Windows disk) still holds or fills it, so those two failures are retried briefly.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::error_code ec;
        fs::remove_all(path, ec);
        if (!ec) return;
        // Errors other than these two end the attempts at once. After ten failures, about 100 ms
        // of waiting, the function gives up silently.
        if (ec != std::errc::directory_not_empty && ec != std::errc::permission_denied) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool is_proper_ancestor(const std::filesystem::path& folder, const std::filesystem::path& file) {
    auto f = folder.begin();
    auto p = file.begin();
    // Every element of `folder` must match the element at the same place in `file`, and `file`
    // must have at least one element left over. For folder "a/b", "a/b/c" is true, while "a/b" and
    // "a/x/c" are false.
    for (; f != folder.end(); ++f, ++p)
        if (p == file.end() || *f != *p) return false;
    return p != file.end();
}

}  // namespace plexo::mods
