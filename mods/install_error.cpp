/*
 * Matches the error code against three portable errc conditions, so platform-specific codes
 * compare too.
 */
#include "mods/install_error.h"

namespace plexo::mods {

bool is_permission_error(const std::error_code& ec) noexcept {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
           ec == std::errc::read_only_file_system;
}

}  // namespace plexo::mods
