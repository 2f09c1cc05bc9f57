#pragma once
// The manual page plexoctl.1 and the bash completion script, both made from the command table that
// prints --help, so neither can miss a command or an option. The build writes them (packaging/).

#include <string>

namespace plexo::ctl {

std::string man_page();         // roff source of plexoctl(1)
std::string bash_completion();  // a script for share/bash-completion/completions/plexoctl

}  // namespace plexo::ctl
