#pragma once
// Reading an installed mod's backup manifest P/mods/backup/<id>.json for listing and activation,
// and rewriting it with the mod's folder size. The reader here is stricter than the shared-state
// reader (shared_backup_state.h): the activation transactions derive which game files to touch from
// these lists, so every list must be sorted, free of repeats and consistent with the others.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "mods/records.h"

namespace plexo::mods {

// A manifest as read back. `manifest.size_bytes` is meaningful only when `size_bytes` is set.
struct ParsedManifest {
    Manifest manifest;                       // the three lists, each sorted by path comparison
    std::optional<std::uint64_t> size_bytes;  // absent: the file records no size yet
};

// Reads and validates one manifest. Throws (std::runtime_error, json::Error or InstallError) with:
// "JSON 文件过大", "备份清单无效" (unparseable, not an object, "files" missing, a list that is not an
// array), "备份清单 ID 不匹配", "备份清单数组无效" (an element that is not a string),
// "备份清单路径无效" (empty, rooted, with '\' or an empty, "." or ".." element), "备份清单文件列表无效"
// (repeated entries, or no files), "备份清单新增文件列表无效" (a created file that is not a file of the
// mod), "备份清单新增目录列表无效" (a created folder that holds no created file), or json::read_file's
// "无法读取文件：<path>" (also for a link or anything but a regular file at `path`).
ParsedManifest read_manifest(const std::filesystem::path& path, std::uint64_t id);

// Rewrites the manifest at `path` with `size_bytes`, through "<path>.tmp" and with the old file kept
// as "<path>.previous" until the new one is in place. Throws "无法更新备份清单" when the temporary
// file cannot be written, or the filesystem_error of a failed rename (after putting the previous
// file back when the manifest is gone).
void update_manifest_size(const std::filesystem::path& path, std::uint64_t id, const Manifest& manifest,
                          std::uint64_t size_bytes);

}  // namespace plexo::mods
