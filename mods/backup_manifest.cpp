// Rewriting a manifest with its size:
//
//   <path>.tmp written and synced ──► <path> renamed to <path>.previous
//        ──► <path>.tmp renamed to <path> (commit point) ──► <path>.previous deleted
//
// A failed rename deletes the temporary file and, when <path> is gone while <path>.previous exists,
// renames the previous file back: the manifest is never lost, at worst it keeps no size.

#include "mods/backup_manifest.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "mods/durable_write.h"
#include "mods/file_kind.h"
#include "mods/json.h"
#include "mods/path_safety.h"
#include "mods/shared_backup_state.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kManifestMaxBytes = 4194304;

// One list of the manifest, sorted; element types are checked before the paths themselves, so a
// number in a list reads as a broken array rather than as a bad path.
std::vector<fs::path> sorted_list(const json::Value& manifest, std::string_view key) {
    const json::Value* list = json::find(manifest, key);
    if (list != nullptr && list->kind == json::Kind::Array) {
        for (const json::Value& entry : list->array)
            if (entry.kind != json::Kind::String) throw std::runtime_error("备份清单数组无效");
    }
    std::vector<fs::path> paths = read_path_list(manifest, key);
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool has_repeats(const std::vector<fs::path>& sorted) {
    return std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end();
}

}  // namespace

ParsedManifest read_manifest(const fs::path& path, std::uint64_t id) {
    const std::string text = json::read_file(path, kManifestMaxBytes, "JSON 文件过大");
    const json::Value root = json::parse_object(text, "备份清单无效");
    if (json::get_uint64(root, "id") != id) throw std::runtime_error("备份清单 ID 不匹配");
    if (json::find(root, "files") == nullptr) throw std::runtime_error("备份清单无效");

    ParsedManifest parsed;
    Manifest& manifest = parsed.manifest;
    manifest.id = id;
    manifest.files = sorted_list(root, "files");
    manifest.created_files = sorted_list(root, "created_files");
    manifest.created_directories = sorted_list(root, "created_directories");
    if (manifest.files.empty() || has_repeats(manifest.files) || has_repeats(manifest.created_files) ||
        has_repeats(manifest.created_directories))
        throw std::runtime_error("备份清单文件列表无效");

    for (const fs::path& created : manifest.created_files)
        if (!std::binary_search(manifest.files.begin(), manifest.files.end(), created))
            throw std::runtime_error("备份清单新增文件列表无效");
    for (const fs::path& folder : manifest.created_directories) {
        const bool holds_created_file =
            std::any_of(manifest.created_files.begin(), manifest.created_files.end(),
                        [&](const fs::path& file) { return is_proper_ancestor(folder, file); });
        if (!holds_created_file) throw std::runtime_error("备份清单新增目录列表无效");
    }

    if (json::find(root, "size_bytes") != nullptr) {
        parsed.size_bytes = json::get_uint64(root, "size_bytes");
        manifest.size_bytes = *parsed.size_bytes;
    }
    return parsed;
}

void update_manifest_size(const fs::path& path, std::uint64_t id, const Manifest& manifest, std::uint64_t size_bytes) {
    const fs::path temporary = temporary_sibling(path);
    const fs::path previous = sibling_path(path, ".previous");
    std::error_code ignored;
    fs::remove(temporary, ignored);
    fs::remove(previous, ignored);

    Manifest sized = manifest;
    sized.id = id;
    sized.size_bytes = size_bytes;
    std::error_code ec;
    if (write_file_synced(temporary, manifest_text(sized), ec) != WriteStatus::Ok) {
        fs::remove(temporary, ignored);
        throw std::runtime_error("无法更新备份清单");
    }
    replace_keeping_previous(path, temporary, previous, ExistingFile::SetAside);
}

}  // namespace plexo::mods
