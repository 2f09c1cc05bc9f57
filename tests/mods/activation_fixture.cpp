#include "tests/mods/activation_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <stdexcept>

#include "mods/install_transaction.h"
#include "mods/path_safety.h"
#include "mods/records.h"
#include "mods/shared_backup_state.h"
#include "mods/store_layout.h"

namespace plexo::testing {

namespace fs = std::filesystem;
using namespace plexo::mods;

std::map<std::string, std::string> snapshot_tree(const fs::path& folder) {
    std::map<std::string, std::string> tree;
    if (!fs::exists(folder)) return tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), folder).generic_string();
        struct ::stat st {};
        ::lstat(it->path().c_str(), &st);
        const std::string meta = " mode=" + std::to_string(st.st_mode & 07777) + " uid=" + std::to_string(st.st_uid);
        if (it->is_symlink()) {
            tree[rel] = "<link>";
        } else if (it->is_directory()) {
            tree[rel + "/"] = "<dir>" + meta;
        } else {
            tree[rel] = readFile(it->path()) + meta;
        }
    }
    return tree;
}

ActivationFixture::ActivationFixture()
    : program_dir_(dir_ / "P"), game_dir_(dir_ / "LocalData" / "user") {
    fs::create_directories(program_dir_ / "data");
    fs::create_directories(game_dir_ / "0000");
    writeFile(program_dir_ / "data/folder_index.txt", "a\nb\nc\nnew\n");
}

void ActivationFixture::game_file(const std::string& rel, const std::string& content) const {
    writeFile(game_0000() / rel, content);
}

std::string ActivationFixture::read_game(const std::string& rel) const { return readFile(game_0000() / rel); }

bool ActivationFixture::game_has(const std::string& rel) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(game_0000() / rel, ec));
}

std::string ActivationFixture::order_text() const {
    const fs::path file = program_dir_ / "mods/order.txt";
    return fs::exists(file) ? readFile(file) : std::string();
}

std::map<std::string, std::string> ActivationFixture::snapshot_markers() const {
    return snapshot_tree(program_dir_ / "mods/enabled");
}

std::uint64_t ActivationFixture::install(const FileMap& files, const std::string& name) {
    ++packages_;
    const fs::path package = dir_ / ("package-" + std::to_string(packages_));
    for (const auto& [rel, content] : files) writeFile(package / "0000" / rel, content);
    writeFile(package / "mod.json",
              "{\"name\": \"" + name + std::to_string(packages_) + "\", \"txt\": \"\"}");
    const InstallResult result = install_package(package, game_dir_, program_dir_, InstallCompletion{});
    if (!result.success) throw std::runtime_error("install failed: " + result.message);
    return result.id;
}

// Lays the mod out as an install does: the mod folder, the manifest, and a shared backup of every
// game file it replaces that has none yet.
std::uint64_t ActivationFixture::lay_out(const FileMap& files, const std::string& name) {
    ++packages_;
    const StoreLayout layout{program_dir_};
    fs::create_directories(layout.mod_root());
    fs::create_directories(layout.shared_root());
    const SharedBackupState shared = read_shared_backup_state(layout.backup_root());
    const std::uint64_t id = next_mod_id(layout.mod_root(), layout.backup_root());

    Manifest manifest;
    manifest.id = id;
    std::set<fs::path> created_dirs;
    for (const auto& [rel, content] : files) {
        const fs::path path = rel;
        writeFile(layout.mod_dir(id) / "0000" / path, content);
        manifest.files.push_back(path);

        bool folder_missing = false;
        fs::path folder;
        for (const fs::path& element : path.parent_path()) {
            folder /= element;
            if (folder_missing || !fs::is_directory(game_0000() / folder)) {
                folder_missing = true;
                created_dirs.insert(folder);
            } else if (shared.created_directories.count(fold_case(folder.generic_string())) != 0) {
                created_dirs.insert(folder);
            }
        }
        const bool has_game = !folder_missing && fs::is_regular_file(fs::symlink_status(game_0000() / path));
        const bool has_shared = fs::exists(layout.shared_root() / path);
        const bool added_by_mod = shared.created_files.count(fold_case(rel)) != 0;
        if (has_shared && !has_game) throw std::runtime_error("fixture: game lacks " + rel);
        if (has_shared) continue;
        if (added_by_mod || !has_game) {
            manifest.created_files.push_back(path);
        } else {
            fs::create_directories((layout.shared_root() / path).parent_path());
            fs::copy_file(game_0000() / path, layout.shared_root() / path);
        }
    }
    manifest.created_directories.assign(created_dirs.begin(), created_dirs.end());
    write_mod_info(layout.mod_dir(id) / "mod.json", name + std::to_string(packages_), "");
    std::uint64_t size = 0;
    for (const auto& entry : fs::recursive_directory_iterator(layout.mod_dir(id)))
        if (entry.is_regular_file()) size += entry.file_size();
    manifest.size_bytes = size;
    write_manifest(layout.manifest_path(id), manifest);
    return id;
}

}  // namespace plexo::testing
