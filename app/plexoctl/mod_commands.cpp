// plexoctl list, enable, disable, order and uninstall: the mods page's operations. Each runs the
// store's transaction with the game folder configured in start.ini and prints its message as it is.

#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "app/plexoctl/text_format.h"
#include "mods/installed_mods.h"
#include "mods/mod_actions.h"

namespace plexo::ctl {

namespace {

// Text mode prints a table with right-aligned ID and size columns sized from the data. JSON mode
// writes every field of each mod, and an empty store gives "mods": [].
ExitCode print_list(const CommandContext& context, const std::vector<mods::InstalledMod>& list) {
    std::ostream& out = context.console.out;
    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object().key("mods").begin_array();
        for (const mods::InstalledMod& mod : list) {
            json.begin_object()
                .field("id", mod.id)
                .field("enabled", mod.enabled)
                .field("size_bytes", mod.size_bytes)
                .field("name", mod.name)
                .field("txt", mod.txt)
                .field("preview", mod.preview)
                .end_object();
        }
        json.end_array().end_object();
        out << json.text();
        return ExitCode::Ok;
    }
    if (list.empty()) {
        out << "尚未安装模组\n";
        return ExitCode::Ok;
    }
    // Widths from the data, so long IDs and sizes keep the name column straight.
    std::size_t id_width = display_width("ID");
    std::size_t size_width = display_width("大小");
    for (const mods::InstalledMod& mod : list) {
        // Data widths use byte length: IDs are ASCII digits, so e.g. ID 3456789 needs 7 columns.
        id_width = std::max(id_width, std::to_string(mod.id).size());
        size_width = std::max(size_width, size_text(mod.size_bytes).size());
    }
    out << pad("ID", id_width, Align::Right) << "  " << pad("状态", 6) << "  " << pad("大小", size_width, Align::Right)
        << "  名称\n";
    for (const mods::InstalledMod& mod : list) {
        out << pad(std::to_string(mod.id), id_width, Align::Right) << "  " << pad(mod.enabled ? "已开启" : "已关闭", 6)
            << "  " << pad(size_text(mod.size_bytes), size_width, Align::Right) << "  " << mod.name << "\n";
    }
    return ExitCode::Ok;
}

// Prints the usage error itself and returns empty. Callers then only map the empty result to
// ExitCode::Usage, so the message appears once.
std::optional<std::uint64_t> id_argument(const CommandContext& context, const std::string& text) {
    const auto id = parse_mod_id(text);
    if (!id) usage_error(context, "Mod ID 必须是十进制数字：" + text);
    return id;
}

// Shared by enable and disable. It needs at least one positional and reads only the first.
ExitCode toggle(const CommandContext& context, const Invocation& invocation, mods::Activation activation) {
    const auto id = id_argument(context, invocation.positionals.front());
    if (!id) return ExitCode::Usage;
    // The game folder is read from start.ini on each call, so a locate --set applies to the next
    // command.
    const game::StartConfig config = load_config(context.program_dir);
    const mods::ModActionResult result = mods::set_enabled(context.program_dir, config.game_user_dir, *id, activation);
    return print_outcome(context, result.ok, result.message);
}

}  // namespace

ExitCode run_list(const CommandContext& context, const Invocation&) {
    std::vector<mods::InstalledMod> list;
    // A store that cannot be listed throws; its text becomes the failure message and the program
    // does not end on it.
    try {
        list = mods::list_installed(context.program_dir);
    } catch (const std::exception& error) {
        return print_outcome(context, false, error.what());
    }
    return print_list(context, list);
}

ExitCode run_enable(const CommandContext& context, const Invocation& invocation) {
    return toggle(context, invocation, mods::Activation::Enable);
}

ExitCode run_disable(const CommandContext& context, const Invocation& invocation) {
    return toggle(context, invocation, mods::Activation::Disable);
}

ExitCode run_order(const CommandContext& context, const Invocation& invocation) {
    std::vector<std::uint64_t> ids;
    // Every ID is parsed before anything runs, so one bad ID stops the command with nothing saved.
    // The IDs keep the order they were typed in.
    for (const std::string& text : invocation.positionals) {
        const auto id = id_argument(context, text);
        if (!id) return ExitCode::Usage;
        ids.push_back(*id);
    }
    const game::StartConfig config = load_config(context.program_dir);
    const mods::ModActionResult result = mods::save_load_order(context.program_dir, config.game_user_dir, ids);
    return print_outcome(context, result.ok, result.message);
}

ExitCode run_uninstall(const CommandContext& context, const Invocation& invocation) {
    // Same shape as toggle: parse first, then run the transaction and print its message.
    const auto id = id_argument(context, invocation.positionals.front());
    if (!id) return ExitCode::Usage;
    const game::StartConfig config = load_config(context.program_dir);
    const mods::ModActionResult result = mods::uninstall(context.program_dir, config.game_user_dir, *id);
    return print_outcome(context, result.ok, result.message);
}

}  // namespace plexo::ctl
