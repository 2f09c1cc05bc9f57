/*
 * Builds the exact texts of mod.json, install.json and the backup manifest by plain string
 * concatenation, then writes them to disk. mod.json goes straight to its file with a synced write,
 * while the install record and the manifest go through write_through_sibling, so the target
 * changes only by a rename. write_manifest also first checks that nothing at all exists at the
 * target. Paths become text either as given with '/' separators (manifest lists) or made absolute
 * (install record).
 */
#include "mods/records.h"

#include <algorithm>

#include "core/util/path_utf8.h"
#include "mods/durable_write.h"
#include "mods/file_kind.h"
#include "mods/install_error.h"
#include "mods/json.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// generic_u8string gives '/' separators whatever the platform; its char8_t bytes are copied
// unchanged into a std::string, because the two string types do not convert directly.
std::string relative_text(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// When fs::absolute fails, the path is written as given instead of throwing, so a record is still
// produced.
std::string absolute_text(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    return core::util::pathToUtf8(ec ? path : absolute);
}

// Takes the paths by value, so sorting never reorders the caller's Manifest. Example: {"b/x",
// "a/y", "a/y"} becomes ["a/y", "b/x"] with drop_repeats, and ["a/y", "a/y", "b/x"] without it. An
// empty list still yields an opening and a closing bracket.
void append_list(std::string& out, std::string_view key, std::vector<fs::path> paths, bool drop_repeats) {
    std::sort(paths.begin(), paths.end());
    if (drop_repeats) paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    out += "  " + json::quoted(key) + ": [\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        out += "    " + json::quoted(relative_text(paths[i]));
        // Every entry but the last is followed by a comma.
        out += i + 1 < paths.size() ? ",\n" : "\n";
    }
    // The closing bracket always takes a comma, because size_bytes follows every list in
    // manifest_text.
    out += "  ],\n";
}

// The two InstallError texts for a file that cannot be opened and for a write that fails.
struct WriteMessages {
    const char* cannot_create;
    const char* write_failed;
};

// Temporary sibling, fsync, rename over `file`. The temporary file is removed on every failure.
void write_through_sibling(const fs::path& file, std::string_view text, const WriteMessages& messages) {
    switch (write_and_rename(temporary_sibling(file), file, text)) {
        case WriteStatus::Ok: return;
        case WriteStatus::OpenFailed: throw InstallError(messages.cannot_create, kInstallFailed);
        case WriteStatus::WriteFailed: throw InstallError(messages.write_failed, kInstallFailed);
    }
}

}  // namespace

std::string mod_info_text(std::string_view name, std::string_view txt) {
    return "{\n  \"name\": " + json::quoted(name) + ",\n  \"txt\": " + json::quoted(txt) + "\n}\n";
}

// The id is written as a bare decimal number, and both paths are absolute, so the record is still
// valid if the working directory changes.
std::string install_record_text(const InstallRecord& record) {
    std::string out = "{\n";
    out += "  \"id\": " + std::to_string(record.id) + ",\n";
    out += "  \"name\": " + json::quoted(record.name) + ",\n";
    out += "  \"txt\": " + json::quoted(record.txt) + ",\n";
    out += "  \"mod_path\": " + json::quoted(absolute_text(record.mod_path)) + ",\n";
    out += "  \"backup_path\": " + json::quoted(absolute_text(record.backup_path)) + "\n";
    out += "}\n";
    return out;
}

std::string manifest_text(const Manifest& manifest) {
    std::string out = "{\n";
    out += "  \"id\": " + std::to_string(manifest.id) + ",\n";
    append_list(out, "files", manifest.files, false);
    append_list(out, "created_files", manifest.created_files, false);
    append_list(out, "created_directories", manifest.created_directories, true);
    // size_bytes is written last and without a comma, which is why each list before it ends with
    // one.
    out += "  \"size_bytes\": " + std::to_string(manifest.size_bytes) + "\n";
    out += "}\n";
    return out;
}

void write_mod_info(const fs::path& file, std::string_view name, std::string_view txt) {
    std::error_code ec;
    switch (write_file_synced(file, mod_info_text(name, txt), ec)) {
        case WriteStatus::Ok: return;
        case WriteStatus::OpenFailed: throw InstallError("无法创建 mod.json", kInstallFailed);
        case WriteStatus::WriteFailed: throw InstallError("写入 mod.json 失败", kInstallFailed);
    }
}

void write_install_record(const fs::path& file, const InstallRecord& record) {
    write_through_sibling(file, install_record_text(record), {"无法创建安装记录", "写入安装记录失败"});
}

void write_manifest(const fs::path& file, const Manifest& manifest) {
    std::error_code ec;
    // A failed status query is reported separately, so it is never taken for a missing file.
    const FileKind kind = file_kind(file, ec);
    if (ec) throw fs::filesystem_error("exists", file, ec);
    // Any existing entry refuses the write, whether it is a file, a folder or a link.
    if (kind != FileKind::Missing) throw InstallError("备份清单已存在", kInstallFailed);
    write_through_sibling(file, manifest_text(manifest), {"无法创建备份清单", "写入备份清单失败"});
}

}  // namespace plexo::mods
