#pragma once
// Test seam: lets a test choose the CA bundles a request may trust, e.g. the self-signed certificate
// of its loopback TLS server.
//
// Programs never call this. Verification of the peer and of the host name stays on either way.

#include <filesystem>
#include <vector>

namespace core::network::testing {

// Every later transfer of the process takes this PEM file as its CA bundle instead of the host's
// (the only candidate). An empty path restores the host's candidates.
void setTrustedCaFileForTests(const std::filesystem::path& caFile);

// Replaces the host's candidates (ca_bundle.h) by `candidates`, probed in this order; an empty list
// leaves none. setTrustedCaFileForTests({}) restores the host's.
void setCaBundleCandidatesForTests(const std::vector<std::filesystem::path>& candidates);

}  // namespace core::network::testing
