/*
 * Rethrows the exception in flight and catches it from the most specific type down to turn it into
 * a code and a message.
 */
#include "mods/failure_report.h"

#include <filesystem>

#include "mods/install_error.h"

namespace plexo::mods {

FailureReport describe_current_exception(std::string_view unknown_message) {
    try {
        throw;
    } catch (const InstallError& e) {
        // InstallError is caught before the standard types, so its own code is kept.
        return {e.code(), e.what()};
    } catch (const std::filesystem::filesystem_error& e) {
        return {is_permission_error(e.code()) ? kInstallPermissionDenied : kInstallFailed, e.what()};
    } catch (const std::exception& e) {
        return {kInstallFailed, e.what()};
    } catch (...) {
        return {kInstallFailed, std::string(unknown_message)};
    }
}

}  // namespace plexo::mods
