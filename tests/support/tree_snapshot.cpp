/*
 * Records everything under a folder as a sorted map from '/'-separated relative path to a text
 * description, rebuilds one entry from such a description, and lists the paths where two maps
 * differ. snapshotTree walks the tree but classifies each entry with lstat, so a link is recorded
 * by its target and never followed. writeTreeEntry accepts the strings that TreeDetail::Content
 * produces, and treeDiff compares two maps key by key.
 */
#include "tests/support/tree_snapshot.h"

#include <sys/stat.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace plexo::testing {

namespace fs = std::filesystem;

TreeSnapshot snapshotTree(const fs::path& root, TreeDetail detail) {
    TreeSnapshot out;
    std::error_code ec;
    // A missing root gives an empty map instead of an exception from the iterator; a dangling link
    // as root still counts as present.
    if (fs::symlink_status(root, ec).type() == fs::file_type::not_found) return out;
    // The iterator is built without follow_directory_symlink, so it does not descend through links
    // to folders.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct ::stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) throw std::runtime_error("lstat " + it->path().string());
        // The root itself is never visited, so every key is a non-empty relative path.
        std::string& entry = out[it->path().lexically_relative(root).generic_string()];
        if (S_ISLNK(st.st_mode)) {
            entry = "link:" + fs::read_symlink(it->path()).string();
            // Links skip the access suffix below, so the mode and owner of a link are never
            // recorded.
            continue;
        }
        entry = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file:" + readFile(it->path()) : "other";
        if (detail == TreeDetail::ContentAndAccess)
            entry += " mode=" + std::to_string(st.st_mode & 07777) + " uid=" + std::to_string(st.st_uid);
    }
    return out;
}

void writeTreeEntry(const fs::path& target, const std::string& what) {
    if (what == "dir") {
        fs::create_directory(target);
    } else if (what.starts_with("file:")) {
        // substr(5) skips the five-character "file:" prefix; the same holds for "link:" below.
        writeFile(target, std::string_view(what).substr(5));
    } else if (what.starts_with("link:")) {
        fs::create_symlink(what.substr(5), target);
    } else {
        throw std::runtime_error("writeTreeEntry: cannot make " + target.string() + " (" + what + ")");
    }
}

std::string treeDiff(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string out;
    for (const auto& [path, what] : before) {
        const auto it = after.find(path);
        if (it == after.end())
            out += "- " + path + "\n";
        else if (it->second != what)
            out += "~ " + path + "\n";
    }
    // Because both maps are sorted, removed and changed paths come first in path order, then added
    // ones.
    for (const auto& [path, what] : after)
        if (before.find(path) == before.end()) out += "+ " + path + "\n";
    return out;
}

}  // namespace plexo::testing
