#pragma once
// How an operation the UI started reports the exception that ended it: the code and the message of
// the result record (install, inspection). One classification for all of them.

#include <string>
#include <string_view>

namespace plexo::mods {

struct FailureReport {
    int code = 0;
    std::string message;
};

// Call inside a catch block. InstallError keeps its code and message; a filesystem_error gets code 3
// when it is a permission error and 4 otherwise, with its text; any other standard exception gets 4
// and its text; anything else 4 and `unknown_message`.
FailureReport describe_current_exception(std::string_view unknown_message);

}  // namespace plexo::mods
