#pragma once
// What the installer window learns about a queued package before installing it: whether it can be
// installed as it is ("可以安装"), needs the user to supply a name first ("需要补全 Mod 信息"), or is
// refused and why. Only the central directory, mod.json and the image are read: the sizes an install
// checks (ZIP bombs by their expansion ratio, the room on the store's disk) are known from those.

#include <filesystem>
#include <string>

namespace plexo::mods {

struct PackageInspection {
    bool inspected = false;             // scanning succeeded
    int code = 0;                       // 0, or the failure code (install_error.h)
    bool needs_completion = false;      // the user must supply a name before installing
    bool has_mod_json = false;
    bool has_image = false;
    std::string name;                   // from mod.json
    std::string txt;
    std::string message;                // "可以安装", "需要补全 Mod 信息", or the failure
    std::filesystem::path preview_path; // copy of the package image for display, or empty
};

// Inspects the ZIP file or folder `source`. When the package has an image and needs completion and
// `preview_folder` is not empty, the image is copied there (created with its parents) as
// "<FNV-1a 64 of the absolute source path><extension>" for the completion dialog. When `program_dir`
// is not empty, a package that does not fit on the disk of its store is refused with the install's
// message "磁盘空间不足：…" (the store need not exist yet: its nearest existing folder is asked).
// Never throws.
PackageInspection inspect_package(const std::filesystem::path& source, const std::filesystem::path& folder_index,
                                  const std::filesystem::path& preview_folder,
                                  const std::filesystem::path& program_dir = {});

}  // namespace plexo::mods
