#pragma once
// The command line of one command: options and positional arguments, checked against what the
// command accepts. Options may stand anywhere after the command name, as "--opt value" or
// "--opt=value"; "--" ends the options so a package named "-x.zip" can still be given.

#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plexo::ctl {

enum class OptionArity { Flag, Value };

struct OptionRule {
    std::string_view name;  // with the leading "--"
    OptionArity arity = OptionArity::Flag;
};

// One action of a command whose first argument says what to do ("profile rename OLD NEW").
struct ActionRule {
    std::string_view word;            // "rename"
    std::size_t arguments = 0;        // the arguments after the word, exactly this many
    std::string_view argument_names;  // named in "missing argument" messages, e.g. "旧名称 新名称"
};

struct CommandSyntax {
    std::vector<OptionRule> options;  // "--help"/"-h" are always accepted besides these
    std::size_t min_positionals = 0;
    std::size_t max_positionals = std::numeric_limits<std::size_t>::max();
    std::string_view positional_name;  // named in "missing argument" messages, e.g. "PACKAGE"
    std::vector<ActionRule> actions = {};  // when given, the first positional is one of these words
};

struct Invocation {
    std::vector<std::string> positionals;
    std::map<std::string, std::string, std::less<>> values;  // options with a value, by name
    std::set<std::string, std::less<>> flags;                 // flags that were given
    bool help = false;                                        // -h or --help was given

    bool has(std::string_view flag) const { return flags.contains(flag); }
    std::optional<std::string> value(std::string_view option) const;
};

struct UsageError {
    std::string message;
};

std::variant<Invocation, UsageError> parse_arguments(const CommandSyntax& spec, const std::vector<std::string>& args);

}  // namespace plexo::ctl
