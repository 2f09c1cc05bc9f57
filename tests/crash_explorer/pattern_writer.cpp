// The program the crash model's self-test traces: it replaces <folder>/record with a new version of
// 10000 bytes (three blocks, the last one partial), in one of two orders.
//   unsafe: record.tmp written, renamed over record, then fsync'ed — the rename can reach the disk
//           before the data, and a power cut leaves an empty or partial record;
//   safe:   record.tmp written and fsync'ed, renamed over record, the folder fsync'ed.
// Usage: crash_pattern_writer unsafe|safe <folder>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "unsafe") != 0 && std::strcmp(argv[1], "safe") != 0)) {
        std::fprintf(stderr, "usage: crash_pattern_writer unsafe|safe <folder>\n");
        return 2;
    }
    const bool safe = std::strcmp(argv[1], "safe") == 0;
    const std::string folder = argv[2];
    const std::string temporary = folder + "/record.tmp";
    const std::string record = folder + "/record";
    std::string bytes;
    while (bytes.size() < 10000) bytes += "new record ";
    bytes.resize(10000);

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
    if (safe && ::fsync(fd) != 0) return 1;
    if (::rename(temporary.c_str(), record.c_str()) != 0) return 1;
    if (!safe && ::fsync(fd) != 0) return 1;
    if (::close(fd) != 0) return 1;
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) return 1;
    ::close(dir);
    return 0;
}
