#pragma once
// The mods list's thumbnails: a 128 x 128 lossless WebP of each mod's preview picture, kept in
// P/mods/cache/thumbnails and named after the preview's size and modification time, so a changed
// preview gets a new thumbnail. Made on background jobs ("plexo.mods.thumbnail.<id>").

#include <cstdint>
#include <filesystem>

namespace plexo::mods {

inline constexpr int kThumbnailSize = 128;

// P/mods/cache/thumbnails/<id>-<size in bytes>-<mtime in nanoseconds>.webp; empty when the preview
// path is empty or does not name a regular file (a symbolic link gets none).
std::filesystem::path thumbnail_path(const std::filesystem::path& program_dir, std::uint64_t id,
                                     const std::filesystem::path& preview);

// Makes `thumbnail` from `preview` unless it already exists: the preview decoded (at most 128 MiB;
// a large JPEG straight at a reduced size), scaled to cover 128 x 128 around its centre with bilinear
// sampling, encoded as lossless WebP and written through a ".tmp" sibling renamed into place. Then
// the same mod's other thumbnails ("<id>-*.webp", not for id 0) are deleted. False when the preview
// cannot be decoded or the thumbnail cannot be written (no ".tmp" is left behind); the caller then
// shows the preview itself.
bool make_thumbnail(const std::filesystem::path& preview, const std::filesystem::path& thumbnail);

}  // namespace plexo::mods
