/*
 * Inspects a queued package without installing it: opens and scans it, optionally checks the store
 * disk for room, and copies the image out as a preview when the user must complete the mod's
 * details. Each risky step runs inside capture, which turns any exception into a failure code and
 * message, so inspect_package reports problems instead of throwing them.
 */
#include "mods/package_preflight.h"

#include <optional>

#include "core/util/hash.h"
#include "core/util/path_utf8.h"
#include "mods/failure_report.h"
#include "mods/install_error.h"
#include "mods/install_transaction.h"
#include "mods/package.h"
#include "mods/package_scan.h"
#include "mods/store_layout.h"

namespace plexo::mods {

namespace fs = std::filesystem;

namespace {

// Runs `fn`; the failure it ended with, if any.
template <typename Fn>
std::optional<FailureReport> capture(Fn&& fn) {
    try {
        fn();
        return std::nullopt;
    } catch (...) {
        // Called inside the catch-all handler, where the exception being handled is still current.
        return describe_current_exception("检查安装包时发生未知错误");
    }
}

fs::path write_preview(const Package& package, const PackageEntry& image, const fs::path& source,
                       const fs::path& preview_folder) {
    create_folders(preview_folder);
    std::error_code ec;
    fs::path absolute = fs::absolute(source, ec);
    // When the absolute path cannot be formed, the source path as given is hashed instead, so a
    // preview name is still produced.
    if (ec) absolute = source;
    const std::size_t slash = image.path.rfind('/');
    const std::string image_name = slash == std::string::npos ? image.path : image.path.substr(slash + 1);
    // The extension keeps its dot: "cover.png" gives ".png", so the preview is named "<hash>.png".
    const std::string extension = image_name.substr(image_name.rfind('.'));
    const fs::path preview =
        preview_folder / (std::to_string(core::util::fnv1a64(core::util::pathToUtf8(absolute))) + extension);
    // Any earlier preview for the same source is removed first; the error is ignored, so a missing
    // file is not a failure.
    fs::remove(preview, ec);
    write_entry(package, image, preview);
    return preview;
}

// The store's mod folder, or the nearest folder above it that exists: on the same file system as the
// store will be, unless a mount point lies in between.
fs::path existing_store_folder(const fs::path& program_dir) {
    std::error_code ec;
    fs::path folder = fs::absolute(StoreLayout{program_dir}.mod_root(), ec);
    while (!fs::is_directory(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
    return folder;
}

}  // namespace

PackageInspection inspect_package(const fs::path& source, const fs::path& folder_index, const fs::path& preview_folder,
                                  const fs::path& program_dir) {
    PackageInspection result;
    Package package;
    PackageScan scan;
    if (const auto failure = capture([&] {
            package = open_package(source);
            scan = scan_package(package, folder_index);
            if (!program_dir.empty()) require_store_room(package, scan, existing_store_folder(program_dir));
        })) {
        result.code = failure->code;
        result.message = failure->message;
        return result;
    }
    // Only a package rooted at a 0000 folder and carrying mod.json can install without the user
    // supplying a name.
    const bool needs_completion = !(scan.root_is_0000 && scan.mod_json);

    fs::path preview;
    if (scan.image && needs_completion && !preview_folder.empty()) {
        if (const auto failure = capture([&] { preview = write_preview(package, *scan.image, source, preview_folder); })) {
            result.code = failure->code;
            result.message = failure->message;
            // A ZIP whose image cannot be written out is still described; a folder package is not.
            if (package.kind == PackageKind::Folder) return result;
            // The failure's code and message stay set beside inspected = true, and preview_path
            // stays empty.
            result.inspected = true;
            result.needs_completion = true;
            result.has_mod_json = scan.mod_json.has_value();
            result.has_image = true;
            result.name = scan.name;
            result.txt = scan.txt;
            return result;
        }
    }
    result.inspected = true;
    result.code = kInstallOk;
    // Reached when no preview was wanted or it was written, so the code is always reset to success
    // here.
    result.needs_completion = needs_completion;
    result.has_mod_json = scan.mod_json.has_value();
    result.has_image = scan.image.has_value();
    result.name = scan.name;
    result.txt = scan.txt;
    result.message = needs_completion ? "需要补全 Mod 信息" : "可以安装";
    result.preview_path = preview;
    return result;
}

}  // namespace plexo::mods
