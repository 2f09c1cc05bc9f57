// plexoctl profile: the mods page's profiles. list shows the saved profiles and which one the current
// state equals; apply runs the switch transaction with the game folder configured in start.ini.

#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "app/plexoctl/text_format.h"
#include "mods/mod_actions.h"
#include "mods/profiles.h"

namespace plexo::ctl {

namespace {

// Writes the "missing" key and array into the object the caller has open; the caller closes that
// object.
void write_missing(JsonWriter& json, const std::vector<mods::ProfileMod>& missing) {
    json.key("missing").begin_array();
    for (const mods::ProfileMod& mod : missing) json.begin_object().field("id", mod.id).field("name", mod.name).end_object();
    json.end_array();
}

// The profiles and the installed mods are each read once. Every profile is compared against the
// same installed snapshot, so all "current" flags refer to one moment.
ExitCode list_profiles(const CommandContext& context) {
    const mods::ProfileList list = mods::read_profiles(context.program_dir);
    // A failed read ends here. A successful read may still carry a message, which both output
    // modes pass on.
    if (!list.ok) return print_outcome(context, false, list.message);
    std::vector<mods::InstalledMod> installed;
    try {
        installed = mods::list_installed(context.program_dir);
    } catch (const std::exception& error) {
        return print_outcome(context, false, error.what());
    }

    std::ostream& out = context.console.out;
    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object().field("ok", true).field("message", list.message).key("profiles").begin_array();
        for (const mods::Profile& profile : list.profiles) {
            const mods::ProfileTarget target = mods::profile_target(profile, installed);
            json.begin_object()
                .field("name", profile.name)
                .field("current", target.state == mods::state_of(installed))
                .field("enabled", static_cast<std::uint64_t>(target.state.enabled.size()));
            write_missing(json, target.missing);
            json.key("mods").begin_array();
            for (const mods::ProfileMod& mod : profile.mods)
                json.begin_object().field("id", mod.id).field("name", mod.name).field("enabled", mod.enabled).end_object();
            json.end_array().end_object();
        }
        json.end_array().end_object();
        out << json.text();
        return ExitCode::Ok;
    }

    // The read's message goes to the error stream, keeping the table on the output stream to its
    // rows.
    if (!list.message.empty()) context.console.err << list.message << "\n";
    if (list.profiles.empty()) {
        out << "尚未保存方案\n";
        return ExitCode::Ok;
    }
    std::size_t name_width = display_width("方案");
    for (const mods::Profile& profile : list.profiles) name_width = std::max(name_width, display_width(profile.name));
    out << pad("方案", name_width) << "  " << pad("开启", 6, Align::Right) << "  状态\n";
    for (const mods::Profile& profile : list.profiles) {
        const mods::ProfileTarget target = mods::profile_target(profile, installed);
        std::string status = target.state == mods::state_of(installed) ? "当前" : "";
        // E.g. a current profile missing two mods shows "当前；2 个 Mod 已不存在"; a non-current one shows
        // only the missing part.
        if (!target.missing.empty())
            status += (status.empty() ? "" : "；") + std::to_string(target.missing.size()) + " 个 Mod 已不存在";
        std::string line = pad(profile.name, name_width) + "  " +
                           pad(std::to_string(target.state.enabled.size()) + " 个", 6, Align::Right) + "  " + status;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << "\n";
    }
    return ExitCode::Ok;
}

ExitCode apply(const CommandContext& context, const std::string& name) {
    const game::StartConfig config = load_config(context.program_dir);
    const mods::ProfileApplyResult result = mods::apply_profile(context.program_dir, config.game_user_dir, name);
    if (context.format != OutputFormat::Json) return print_outcome(context, result.ok, result.message);
    JsonWriter json;
    json.begin_object().field("ok", result.ok).field("message", result.message);
    write_missing(json, result.missing);
    json.end_object();
    context.console.out << json.text();
    return result.ok ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace

// list and apply answer on their own; save, rename and delete share one print. Any action other
// than the first four runs as delete. args must already hold each action's names: one for apply,
// save and delete, two for rename.
ExitCode run_profile(const CommandContext& context, const Invocation& invocation) {
    const std::vector<std::string>& args = invocation.positionals;
    const std::string& action = args.front();
    const std::filesystem::path& root = context.program_dir;
    mods::ModActionResult result;
    if (action == "list") return list_profiles(context);
    if (action == "apply") return apply(context, args[1]);
    if (action == "save") {
        // Saving under an existing name replaces that profile instead of failing.
        result = mods::save_profile(root, args[1], mods::ExistingProfile::Replace);
    } else if (action == "rename") {
        result = mods::rename_profile(root, args[1], args[2]);
    } else {
        result = mods::delete_profile(root, args[1]);
    }
    return print_outcome(context, result.ok, result.message);
}

}  // namespace plexo::ctl
