#pragma once
// A folder's whole content as one map, to compare before and after an operation or against what a
// test expects.

#include <filesystem>
#include <map>
#include <string>

namespace plexo::testing {

enum class TreeDetail {
    Content,           // folders "dir", regular files "file:<bytes>", links "link:<target>", others "other"
    ContentAndAccess,  // the same, with " mode=<permission bits> uid=<owner>" after folders and files
};

using TreeSnapshot = std::map<std::string, std::string>;

// Everything below `root` without following links, by path relative to `root` ('/' separated).
// Empty when `root` does not exist; throws when the tree cannot be read.
TreeSnapshot snapshotTree(const std::filesystem::path& root, TreeDetail detail = TreeDetail::Content);

// Creates the entry `what` of a snapshot (TreeDetail::Content) at `target`: the inverse of snapshotTree
// for one entry. Its folder must exist; a file is written over an existing one. Throws on failure.
void writeTreeEntry(const std::filesystem::path& target, const std::string& what);

// The differences between two snapshots, one line per path ("- " gone, "+ " new, "~ " changed), for
// failure messages; "" when they are equal.
std::string treeDiff(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace plexo::testing
