/*
 * Scans the backup folder and, for each "<digits>.json" manifest, checks that its id matches the
 * file name. The created_files and created_directories lists of every manifest are merged into
 * case-folded sets. read_path_list turns each list into paths, rejecting any entry that could
 * point outside the game folder.
 */
#include "mods/shared_backup_state.h"

#include <charconv>

#include "core/util/ascii.h"
#include "core/util/path_utf8.h"
#include "mods/file_kind.h"
#include "mods/install_error.h"
#include "mods/path_safety.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// 4 MiB, the cap passed to json::read_file for each manifest.
constexpr std::uint64_t kManifestMaxBytes = 4194304;

// Checks each segment between slashes. "a//b" and "a/" fail on an empty segment, "a/../b" fails on
// "..", and "c:x" fails on the colon.
bool is_safe_relative(std::string_view text) {
    if (text.empty() || text.front() == '/' || text.find('\\') != std::string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        const std::string_view segment =
            text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty() || segment == "." || segment == ".." || segment.find(':') != std::string_view::npos)
            return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// Folding the case makes later membership tests ignore letter case.
void add_folded(StringSet& set, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) set.insert(fold_case(core::util::pathToUtf8(path)));
}

}  // namespace

std::vector<fs::path> read_path_list(const json::Value& manifest, std::string_view key) {
    const json::Value* list = json::find(manifest, key);
    if (list == nullptr) return {};
    if (list->kind != json::Kind::Array) throw InstallError("备份清单无效", kInstallFailed);
    std::vector<fs::path> paths;
    paths.reserve(list->array.size());
    for (const json::Value& entry : list->array) {
        if (entry.kind != json::Kind::String || !is_safe_relative(entry.string))
            throw InstallError("备份清单路径无效", kInstallFailed);
        paths.push_back(core::util::pathFromUtf8(entry.string));
    }
    return paths;
}

SharedBackupState read_shared_backup_state(const fs::path& backup_root) {
    SharedBackupState state;
    std::error_code ec;
    fs::directory_iterator it(backup_root, ec);
    if (ec) throw fs::filesystem_error("无法读取备份目录", backup_root, ec);
    // increment(ec) ends the loop on an error as well as at the end; that error is checked after
    // the loop. The file_kind call reuses ec, but it throws on any error, so ec is clear again
    // before the next increment.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        const FileKind kind = file_kind(path, ec);
        if (ec) throw fs::filesystem_error("无法读取备份目录", backup_root, ec);
        // For "12.json" the stem is "12". Names such as "12.json.tmp" have another extension and
        // are skipped.
        const std::string stem = path.stem().string();
        if (kind != FileKind::Regular || path.extension() != ".json" || !core::util::asciiAllDigits(stem)) continue;

        std::uint64_t file_id = 0;
        // from_chars reports result_out_of_range for more than 64 bits of digits, such as
        // "99999999999999999999", and that error's message is thrown.
        const auto [end, conversion] = std::from_chars(stem.data(), stem.data() + stem.size(), file_id);
        if (conversion != std::errc()) throw InstallError(std::make_error_code(conversion).message(), kInstallFailed);

        const std::string text = json::read_file(path, kManifestMaxBytes, "JSON 文件过大");
        const json::Value manifest = json::parse_object(text, "备份清单无效");
        if (json::get_uint64(manifest, "id") != file_id) throw InstallError("备份清单 ID 不匹配", kInstallFailed);
        add_folded(state.created_files, read_path_list(manifest, "created_files"));
        add_folded(state.created_directories, read_path_list(manifest, "created_directories"));
    }
    if (ec) throw fs::filesystem_error("无法读取备份目录", backup_root, ec);
    return state;
}

}  // namespace plexo::mods
