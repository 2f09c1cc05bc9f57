/*
 * Manages a folder of executable shell scripts that replaces PATH for the object's life. Each
 * script gets a LOG variable naming its own log file, which log() reads back.
 */
#include "tests/support/stand_in_programs.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plexo::testing {

StandInPrograms::StandInPrograms() {
    if (const char* path = getenv("PATH")) {
        savedPath_ = path;
        hadPath_ = true;
    }
    // PATH becomes this folder alone, not this folder prepended, so no real program is found.
    setenv("PATH", dir_.path().c_str(), 1);
}

StandInPrograms::~StandInPrograms() {
    if (hadPath_) {
        setenv("PATH", savedPath_.c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

void StandInPrograms::add(const std::string& name, std::string_view body) {
    const std::filesystem::path script = dir_.path() / name;
    std::string text = "#!/bin/sh\nLOG='" + (dir_.path() / (name + ".log")).string() + "'\n";
    text += body;
    text += "\n";
    writeFile(script, text);
    if (chmod(script.c_str(), 0755) != 0) throw std::runtime_error("chmod " + script.string());
}

// A log the script never wrote yields an empty string.
std::string StandInPrograms::log(const std::string& name) const {
    std::ifstream in(dir_.path() / (name + ".log"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace plexo::testing
