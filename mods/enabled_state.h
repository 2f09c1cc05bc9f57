#pragma once
// Which installed mods reach the game: one marker file P/mods/enabled/<id> per enabled mod, holding
// the decimal id and one LF. Only the presence of a regular file counts; its content is never read
// back. Markers change only through the toggle and uninstall transactions (mod_actions.h), under
// the installed-mods lock.
//
// Every function takes the program directory P. Failures throw: std::runtime_error with the
// messages below, or std::filesystem::filesystem_error where a system call failed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace plexo::mods {

// Creates `path` when it is missing (one level, the parent must exist) and requires the result to
// be a real directory (not a link). A failed creation throws filesystem_error(message, path); any
// other refusal throws std::runtime_error(message).
void ensure_safe_dir(const std::filesystem::path& path, const std::string& message);

// The ids whose marker exists, in directory order. No P/mods/enabled folder means none.
// Throws "启用状态目录不安全" (the folder is not a real directory), "Mod 启用状态文件不安全" (a
// digit-named entry is not a regular file), "Mod 启用状态文件名无效（超出 ID 范围）：<path>" (a digit
// name beyond 64 bits) and
// filesystem_error "无法读取 Mod 启用状态" (the listing fails). Other names are ignored.
std::vector<std::uint64_t> read_enabled(const std::filesystem::path& root);

// True exactly when P/mods/enabled/<id> is a regular file.
bool is_enabled(const std::filesystem::path& root, std::uint64_t id);

// Creates the marker through "<id>.tmp" and a rename. Refuses when anything already exists at the
// marker path ("Mod 启用状态路径不安全"): a marker is only created for a mod that is not enabled.
// Throws "mods 目录不安全", "启用状态目录不安全" or "无法保存 Mod 启用状态：<path>：<system's reason>".
void write_enabled(const std::filesystem::path& root, std::uint64_t id);

// clear_enabled for a marker that must go: throws "无法清除 Mod 启用状态：<path>：<reason>" when it stays.
void remove_enabled(const std::filesystem::path& root, std::uint64_t id);

// Deletes the marker. True only when a regular file was actually removed; an absent marker, one
// that is not a regular file (left in place) or a failed deletion give false, with the reason in
// `error` when given.
bool clear_enabled(const std::filesystem::path& root, std::uint64_t id, std::error_code* error = nullptr);

}  // namespace plexo::mods
