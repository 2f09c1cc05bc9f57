#pragma once
// The file-system calls of one traced run, read from the log of
//   strace -f -X raw -xx -s <large> -e trace=<recorded_calls()> -e signal=none -o <log>
// (trace_arguments gives these options). -X raw prints flags as numbers and -xx every string byte as
// \xNN, so file names and written data come back byte for byte.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plexo::testing::crash {

struct TraceArgument {
    std::string raw;                   // as strace printed it
    std::optional<std::string> bytes;  // a string argument, decoded
    std::optional<long long> number;   // a numeric argument (decimal, octal 0… or hex 0x…)
    bool truncated = false;            // a string longer than strace's limit: its bytes are incomplete
};

// One system call that returned, in the order the calls returned (a call split by another thread's
// call is joined and placed where it returned).
struct SystemCall {
    int pid = 0;
    std::string name;
    std::vector<TraceArgument> arguments;
    long long result = 0;
    bool failed = false;  // returned -1 with an error
    std::string line;     // the joined line, for reports

    long long number(std::size_t index) const;          // throws when argument `index` is not a number
    const std::string& bytes(std::size_t index) const;  // throws when it is not a complete string
};

// The system calls the explorer models, and those it only watches to refuse what it cannot model.
const std::vector<std::string>& recorded_calls();

// strace's options for a log at `log` (to follow strace and -f).
std::vector<std::string> trace_arguments(const std::filesystem::path& log);

// The calls in the log; lines of calls that never returned (a killed process) are dropped. Throws
// std::runtime_error naming the line when one cannot be read.
std::vector<SystemCall> read_trace(const std::filesystem::path& log);

// The string elements (iov_base="…") of a writev/pwritev vector argument, in order.
std::vector<std::string> io_vector_bytes(const TraceArgument& vector);

}  // namespace plexo::testing::crash
