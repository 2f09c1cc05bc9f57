#pragma once
// The commands of plexoctl: their names, help texts, accepted arguments and the functions that run
// them. Each run function calls the store's own operation and formats its result.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/plexoctl/arguments.h"
#include "app/plexoctl/cli.h"
#include "game/start_config.h"

namespace plexo::ctl {

enum class OutputFormat { Human, Json };

struct Command;

struct CommandContext {
    std::filesystem::path program_dir;  // the data folder: where start.ini and mods/ live (core/util/data_folder.h)
    Console& console;
    OutputFormat format = OutputFormat::Human;
    const Command* command = nullptr;
};

struct Command {
    std::string_view name;
    std::string_view synopsis;     // after "plexoctl ", e.g. "enable ID [--json]"
    std::string_view summary;      // one line for the command list
    std::string_view description;  // the rest of the command's help
    CommandSyntax arguments;        // --json is added for every command
    ExitCode (*run)(const CommandContext&, const Invocation&);
};

const std::vector<Command>& commands();
const Command* find_command(std::string_view name);

std::string global_help();
std::string command_help(const Command& command);

// Prints "plexoctl <command>：<message>" and the command's usage to err; returns ExitCode::Usage.
ExitCode usage_error(const CommandContext& context, std::string_view message);

// start.ini of the program directory, created with its default text when missing (as the window does).
game::StartConfig load_config(const std::filesystem::path& program_dir);

// A mod ID as typed: decimal digits only, within 64 bits.
std::optional<std::uint64_t> parse_mod_id(std::string_view text);

// The result of an operation that only reports success and a message: the message on out (success)
// or err (failure), or {"ok":…,"message":…} with --json. Returns Ok or Failed.
ExitCode print_outcome(const CommandContext& context, bool ok, std::string_view message);

ExitCode run_locate(const CommandContext& context, const Invocation& invocation);
ExitCode run_status(const CommandContext& context, const Invocation& invocation);
ExitCode run_inspect(const CommandContext& context, const Invocation& invocation);
ExitCode run_install(const CommandContext& context, const Invocation& invocation);
ExitCode run_list(const CommandContext& context, const Invocation& invocation);
ExitCode run_enable(const CommandContext& context, const Invocation& invocation);
ExitCode run_disable(const CommandContext& context, const Invocation& invocation);
ExitCode run_order(const CommandContext& context, const Invocation& invocation);
ExitCode run_conflicts(const CommandContext& context, const Invocation& invocation);
ExitCode run_profile(const CommandContext& context, const Invocation& invocation);
ExitCode run_uninstall(const CommandContext& context, const Invocation& invocation);
ExitCode run_verify(const CommandContext& context, const Invocation& invocation);
ExitCode run_repair(const CommandContext& context, const Invocation& invocation);
ExitCode run_diagnose(const CommandContext& context, const Invocation& invocation);

}  // namespace plexo::ctl
