/*
 * Shared helpers for the command functions: a usage error that names the command and points to its
 * help, reading start.ini, parsing a typed mod ID, and printing a plain ok/message outcome as
 * human text or as one JSON document.
 */
#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "mods/store_layout.h"

namespace plexo::ctl {

// context.command is dereferenced unconditionally, so it must be set before any usage error is
// raised.
ExitCode usage_error(const CommandContext& context, std::string_view message) {
    std::ostream& err = context.console.err;
    err << "plexoctl " << context.command->name << "：" << message << "\n"
        << "用法：plexoctl " << context.command->synopsis << "\n"
        << "详见 plexoctl " << context.command->name << " --help\n";
    return ExitCode::Usage;
}

game::StartConfig load_config(const std::filesystem::path& program_dir) {
    return game::load_start_config(game::start_config_path(program_dir));
}

std::optional<std::uint64_t> parse_mod_id(std::string_view text) {
    std::uint64_t id = 0;
    if (!mods::parse_decimal_id(text, id)) return std::nullopt;
    return id;
}

ExitCode print_outcome(const CommandContext& context, bool ok, std::string_view message) {
    // In JSON form both success and failure go to out as one document; in human form a failure
    // goes to err, which leaves out empty for scripts.
    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object().field("ok", ok).field("message", message).end_object();
        context.console.out << json.text();
    } else {
        (ok ? context.console.out : context.console.err) << message << "\n";
    }
    return ok ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace plexo::ctl
