/*
 * A process-wide optional list of CA bundle paths, guarded by one mutex, overrides the host's
 * candidates. The test setters write it; detail::caBundleCandidatesOverride hands out a copy, and
 * an empty optional means no override.
 */
#include "core/network/tls_trust_for_tests.h"

#include "core/util/path_utf8.h"

#include <mutex>
#include <optional>
#include <string>

namespace core::network {
namespace {

std::mutex& candidatesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::vector<std::string>>& candidates() {
    static std::optional<std::vector<std::string>> list;
    return list;
}

}  // namespace

namespace detail {

// Copies the list while holding the lock, so a caller never sees it half replaced by a concurrent
// setter.
std::optional<std::vector<std::string>> caBundleCandidatesOverride() {
    std::lock_guard lock(candidatesMutex());
    return candidates();
}

}  // namespace detail

namespace testing {

void setTrustedCaFileForTests(const std::filesystem::path& file) {
    // An empty path resets the optional instead of storing an empty list, which would leave no
    // candidates at all.
    if (file.empty()) {
        std::lock_guard lock(candidatesMutex());
        candidates().reset();
        return;
    }
    setCaBundleCandidatesForTests({file});
}

void setCaBundleCandidatesForTests(const std::vector<std::filesystem::path>& list) {
    std::vector<std::string> paths;
    for (const auto& path : list) paths.push_back(core::util::pathToUtf8(path));
    std::lock_guard lock(candidatesMutex());
    candidates() = std::move(paths);
}

}  // namespace testing
}  // namespace core::network
