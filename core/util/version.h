#pragma once
// The program's own version: shown by the sidebar and the update notice, sent with feedback, compared by
// the update check, printed by `--version` and written into the package metadata. One constant, so the
// places that show it can never disagree.

#include <string_view>

namespace core::util {

inline constexpr std::string_view kPlexoVersion = "2.1.6";

}  // namespace core::util
