#pragma once
// Test seam: lets a test trust the self-signed certificate of its loopback TLS server.
//
// Programs never call this. With a file set, every later transfer of the process takes that PEM
// file as its CA bundle instead of the system one; verification of the peer and of the host name
// stays on either way.

#include <filesystem>

namespace core::network::testing {

// An empty path restores the system store.
void setTrustedCaFileForTests(const std::filesystem::path& caFile);

}  // namespace core::network::testing
