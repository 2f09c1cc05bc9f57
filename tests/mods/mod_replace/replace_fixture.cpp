/*
 * Helpers shared by the engine tests. add_pair writes an "old" target and a "new" source for one
 * relative path. run starts replace_files and blocks on its result. temp_files finds leftover
 * ".modreplace." files, and describe turns a result into a readable assertion message through
 * PrintTo.
 */
#include "tests/mods/mod_replace/replace_fixture.h"

#include <sstream>
#include <stdexcept>

namespace mod_replace {

// The kind is printed both by name and as its numeric value, so an unnamed value is still visible.
void PrintTo(const ReplaceFailure& failure, std::ostream* out) {
    *out << "{" << kind_name(failure.kind) << " (" << static_cast<unsigned>(failure.kind) << "), "
         << stage_name(failure.stage) << ", source " << failure.source << ", target " << failure.target << ", "
         << failure.error.message() << "}";
}

}  // namespace mod_replace

namespace mod_replace_test {

void ReplaceTest::add_pair(const std::string& rel) {
    plexo::testing::writeFile(game() / rel, "old " + rel);
    plexo::testing::writeFile(mod() / rel, "new " + rel);
}

mod_replace::ReplaceResult ReplaceTest::run(const fs::path& target, const fs::path& source, std::optional<Paths> files,
                                            std::uint64_t max_parallel) {
    // replace_files returns a handle; wait blocks until the task ends and yields its result.
    return mod_replace::replace_files(target, source, std::move(files), max_parallel)->wait();
}

Paths temp_files(const fs::path& root) {
    Paths found;
    std::error_code ec;
    // Iteration stops quietly on the first error, so a missing root gives an empty list. The
    // iterator does not follow directory links by default.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path().filename().native().find(".modreplace.") != std::string::npos) found.push_back(it->path());
    }
    return found;
}

struct ::stat lstat_of(const fs::path& path) {
    struct ::stat st {};
    // Throws instead of returning a zeroed stat, so a missing file cannot pass an inode comparison
    // by chance.
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("lstat " + path.string());
    return st;
}

std::string describe(const mod_replace::ReplaceResult& result) {
    std::ostringstream out;
    out << "replaced " << result.replaced << ", " << result.failures.size() << " failure(s)";
    for (const auto& failure : result.failures) {
        out << "\n  ";
        mod_replace::PrintTo(failure, &out);
    }
    return out.str();
}

}  // namespace mod_replace_test
