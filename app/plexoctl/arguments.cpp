/*
 * Sorts one command's arguments against its CommandSyntax and returns either an Invocation or a
 * UsageError whose message is meant for the user. parse_arguments reads the arguments once,
 * putting each into positionals, flags or valued options. It then checks the positional count and,
 * when the syntax lists actions, checks the first positional's word and how many arguments follow
 * it. Invocation::value reads a valued option back by name.
 */
#include "app/plexoctl/arguments.h"

#include <algorithm>

namespace plexo::ctl {

// Returns a copy of the stored value, or nullopt when the option was not given.
std::optional<std::string> Invocation::value(std::string_view option) const {
    const auto it = values.find(option);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

std::variant<Invocation, UsageError> parse_arguments(const CommandSyntax& spec, const std::vector<std::string>& args) {
    Invocation invocation;
    bool options_ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-", any argument without a leading "-", and everything after "--" are
        // positionals, so "-- -x.zip" yields the positional "-x.zip".
        if (options_ended || arg == "-" || !arg.starts_with("-")) {
            invocation.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            invocation.help = true;
            continue;
        }
        // The name is the text before the first "=", or the whole argument: "--out=a=b" gives name
        // "--out" and value "a=b".
        const std::size_t eq = arg.find('=');
        const std::string name = arg.substr(0, eq);
        const auto option = std::find_if(spec.options.begin(), spec.options.end(),
                                         [&](const OptionRule& o) { return o.name == name; });
        if (option == spec.options.end()) return UsageError{"未知选项：" + name};
        if (option->arity == OptionArity::Flag) {
            if (eq != std::string::npos) return UsageError{"选项 " + name + " 不带值"};
            invocation.flags.insert(name);
            continue;
        }
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return UsageError{"选项 " + name + " 需要一个值"};
        }
        // A repeated option would silently drop one of the two values.
        if (!invocation.values.emplace(name, std::move(value)).second) return UsageError{"选项重复：" + name};
    }
    // When help was asked for, the count checks are skipped, so "-h" alone succeeds.
    if (invocation.help) return invocation;
    if (invocation.positionals.size() < spec.min_positionals)
        return UsageError{"缺少参数：" + std::string(spec.positional_name)};
    if (invocation.positionals.size() > spec.max_positionals)
        return UsageError{"多余的参数：" + invocation.positionals[spec.max_positionals]};
    if (!spec.actions.empty()) {
        const std::string& word = invocation.positionals.front();
        const auto action = std::find_if(spec.actions.begin(), spec.actions.end(),
                                         [&](const ActionRule& a) { return a.word == word; });
        if (action == spec.actions.end()) return UsageError{"未知操作：" + word};
        // Counts the positionals after the action word: "rename OLD NEW" against arguments 2 gives
        // 2 and passes.
        const std::size_t given = invocation.positionals.size() - 1;
        if (given < action->arguments) return UsageError{"缺少参数：" + std::string(action->argument_names)};
        if (given > action->arguments) return UsageError{"多余的参数：" + invocation.positionals[1 + action->arguments]};
    }
    return invocation;
}

}  // namespace plexo::ctl
