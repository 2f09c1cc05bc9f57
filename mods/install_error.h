#pragma once
// The exception with which the mod store and the installer refuse an operation, and the codes that
// the install and inspection results carry to the user.

#include <stdexcept>
#include <string>
#include <system_error>

namespace plexo::mods {

// Result codes shared by InstallError and the install/inspection results.
inline constexpr int kInstallOk = 0;                // success (results only)
inline constexpr int kInstallNoGameFolder = 1;      // the package has no recognisable game folder
inline constexpr int kInstallMissingGameFile = 2;   // a game file that must be backed up is missing
inline constexpr int kInstallPermissionDenied = 3;  // a filesystem error of the permission class (results only)
inline constexpr int kInstallFailed = 4;            // every other failure

// A refusal with a UTF-8 message (the `what` text) shown to the user as it is.
class InstallError : public std::runtime_error {
public:
    explicit InstallError(const std::string& message, int code = kInstallFailed)
        : std::runtime_error(message), code_(code) {}

    int code() const noexcept { return code_; }

private:
    int code_;
};

// True for the errors a user fixes by running with more rights or on a writable disk:
// permission denied, operation not permitted, read-only file system.
bool is_permission_error(const std::error_code& ec) noexcept;

}  // namespace plexo::mods
