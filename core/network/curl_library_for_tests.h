#pragma once
// Test seam: lets a test program run the network layer as on a machine without libcurl.
//
// Programs never call this.

#include <string>

namespace core::network::testing {

// Names the shared object the first transfer or URL check opens instead of "libcurl.so.4" (a
// missing one shows how every operation fails). False, and nothing changed, once the library was
// opened: the process keeps the first one for good.
bool setCurlLibraryNameForTests(std::string soname);

}  // namespace core::network::testing
