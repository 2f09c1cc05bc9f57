/*
 * Finds the host's CA bundle for HTTPS. caBundleCandidates builds the probe list: a test override
 * replaces it whole; otherwise a non-empty $SSL_CERT_FILE comes first, then the fixed distribution
 * paths. findCaBundle records each candidate in order until one opens as a regular file, and
 * missingCaBundleMessage turns that tried list into the user-facing error. Nothing is cached, so
 * every call probes the file system again.
 */
#include "core/network/ca_bundle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace core::network {

namespace detail {
// Implemented beside the test seam; nullopt in every program.
std::optional<std::vector<std::string>> caBundleCandidatesOverride();
}  // namespace detail

namespace {

constexpr const char* kDistributionBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ca-certificates/extracted/tls-ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/var/lib/ca-certificates/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// Opening it is the only sure test that this process may read it.
bool readableRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    // fstat on the open descriptor checks the very file that was opened; a directory can be opened
    // read-only but is rejected here.
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    return regular;
}

}  // namespace

std::vector<std::string> caBundleCandidates() {
    if (auto replaced = detail::caBundleCandidatesOverride()) return *replaced;
    std::vector<std::string> candidates;
    // An empty SSL_CERT_FILE counts as unset.
    if (const char* chosen = std::getenv("SSL_CERT_FILE"); chosen != nullptr && *chosen != '\0') candidates.emplace_back(chosen);
    candidates.insert(candidates.end(), std::begin(kDistributionBundles), std::end(kDistributionBundles));
    return candidates;
}

CaBundle findCaBundle() {
    CaBundle bundle;
    for (std::string& candidate : caBundleCandidates()) {
        // Recorded before probing, so the path that is chosen also appears in tried.
        bundle.tried.push_back(candidate);
        if (readableRegularFile(candidate)) {
            bundle.file = std::move(candidate);
            break;
        }
    }
    return bundle;
}

std::string missingCaBundleMessage(const CaBundle& bundle) {
    std::string text = "找不到 CA 证书文件，无法验证 HTTPS 连接（已查找：";
    // Puts the separator before every path but the first: two paths give "a、b".
    for (std::size_t i = 0; i < bundle.tried.size(); ++i) text += (i == 0 ? "" : "、") + bundle.tried[i];
    return text + "）";
}

}  // namespace core::network
