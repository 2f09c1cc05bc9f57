#include "app/plexoctl/cli.h"

#include <exception>
#include <filesystem>
#include <ostream>
#include <variant>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/termination_deferral.h"
#include "core/util/version.h"
#include "mods/store_layout.h"
#include "mods/store_recovery.h"

namespace plexo::ctl {

namespace {

ExitCode top_level_usage(Console& console, const std::string& message) {
    console.err << "plexoctl：" << message << "\n"
                << "用法：plexoctl <命令> [参数] [--json]\n"
                << "详见 plexoctl --help\n";
    return ExitCode::Usage;
}

// What the start-up recovery repaired goes to stderr, so a person sees why files changed and a script's
// results stay clean. What it could not repair is reported by the operation, which runs it again.
void report_recovery(const CommandContext& context, const mods::RecoveryReport& report) {
    if (context.format == OutputFormat::Json) return;
    for (const std::string& line : report.repaired) context.console.err << "已修复上次中断的操作：" << line << "\n";
}

}  // namespace

ExitCode run(const std::vector<std::string>& args, const std::filesystem::path& program_dir, Console& console) {
    // Options typed before the command ("plexoctl --json list") belong to the command.
    std::vector<std::string> leading;
    std::size_t next = 0;
    while (next < args.size() && args[next].starts_with("-") && args[next] != "--") leading.push_back(args[next++]);

    if (next == args.size()) {
        for (const std::string& option : leading) {
            if (option == "-h" || option == "--help") {
                console.out << global_help();
                return ExitCode::Ok;
            }
            if (option == "--version") {
                console.out << "plexoctl " << core::util::kPlexoVersion << "\n";
                return ExitCode::Ok;
            }
        }
        return top_level_usage(console, "缺少命令");
    }

    std::string name = args[next++];
    if (name == "--" && next < args.size()) name = args[next++];
    if (name == "help") {
        if (next == args.size()) {
            console.out << global_help();
            return ExitCode::Ok;
        }
        const Command* command = find_command(args[next]);
        if (command == nullptr || next + 1 != args.size())
            return top_level_usage(console, command == nullptr ? "未知命令：" + args[next] : "多余的参数：" + args[next + 1]);
        console.out << command_help(*command);
        return ExitCode::Ok;
    }
    const Command* command = find_command(name);
    if (command == nullptr) return top_level_usage(console, "未知命令：" + name);

    std::vector<std::string> rest = leading;
    rest.insert(rest.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
    CommandContext context{program_dir, console, OutputFormat::Human, command};
    auto parsed = parse_arguments(command->arguments, rest);
    if (auto* error = std::get_if<UsageError>(&parsed)) return usage_error(context, error->message);
    const Invocation& invocation = std::get<Invocation>(parsed);
    if (invocation.help) {
        console.out << command_help(*command);
        return ExitCode::Ok;
    }
    if (invocation.has("--json")) context.format = OutputFormat::Json;
    TerminationDeferral deferral;
    ExitCode code = ExitCode::Failed;
    try {
        // Without a store there is nothing to recover, and start.ini is not created for it.
        std::error_code ec;
        if (std::filesystem::is_directory(mods::StoreLayout{program_dir}.mods_root(), ec))
            report_recovery(context, mods::recover_store(program_dir, load_config(program_dir).game_user_dir));
        code = command->run(context, invocation);
    } catch (const std::exception& error) {
        // The store's operations report their own failures; this catches what is left (out of memory,
        // a path the system refuses), which still must not end the process without a word.
        code = print_outcome(context, false, error.what());
    }
    // A signal held back meanwhile ends the process when the deferral goes; what was done is printed first.
    console.out.flush();
    console.err.flush();
    return code;
}

}  // namespace plexo::ctl
