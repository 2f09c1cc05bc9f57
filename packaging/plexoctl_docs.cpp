// Writes plexoctl's manual page and bash completion, made from its command table, at build time:
// plexoctl_docs <plexoctl.1> <completion file>
#include <cstdio>
#include <fstream>
#include <string>

#include "app/plexoctl/docs.h"

namespace {

bool write(const char* file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plexoctl_docs <plexoctl.1> <completion file>\n");
        return 2;
    }
    if (!write(argv[1], plexo::ctl::man_page()) || !write(argv[2], plexo::ctl::bash_completion())) {
        std::fprintf(stderr, "plexoctl_docs: cannot write %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    return 0;
}
