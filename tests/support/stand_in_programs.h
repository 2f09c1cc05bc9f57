#pragma once
// Stand-in programs for the desktop helpers (zenity, kdialog, xdg-open): small shell scripts in a
// temporary folder that becomes the whole of PATH while the object lives, so the real programs of
// the machine are never found.

#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace plexo::testing {

class StandInPrograms {
public:
    StandInPrograms();
    ~StandInPrograms();  // restores PATH
    StandInPrograms(const StandInPrograms&) = delete;  // one PATH to restore
    StandInPrograms& operator=(const StandInPrograms&) = delete;

    // Writes an executable `#!/bin/sh` script named `name` with `body`. "$LOG" in the body names
    // a file per program (log(name)) the script may append to.
    void add(const std::string& name, std::string_view body);
    // What the script `name` wrote to its log, empty when nothing.
    std::string log(const std::string& name) const;
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    std::string savedPath_;
    bool hadPath_ = false;
};

}  // namespace plexo::testing
