// plexoctl verify and repair: the check of the game folder against the store, and its repair.

#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "mods/game_folder_check.h"
#include "mods/game_folder_repair.h"

namespace plexo::ctl {

namespace {

// What a user should know about one differing file, after its path.
std::string finding_note(const mods::GameFileFinding& finding) {
    // The cases are checked in order. A file of another mod names the mod that was found, and an
    // unreadable file shows its detail. Otherwise a nonzero mod_id names the mod whose file was
    // expected, and zero gives no note.
    if (finding.state == mods::GameFileState::OtherModFile)
        return "（Mod " + std::to_string(finding.found_mod_id) + " 的文件）";
    if (finding.state == mods::GameFileState::Unreadable) return "（" + finding.detail + "）";
    if (finding.mod_id != 0) return "（应为 Mod " + std::to_string(finding.mod_id) + " 的文件）";
    return {};
}

void print_json(const CommandContext& context, const mods::GameFolderReport& report) {
    JsonWriter json;
    json.begin_object()
        .field("ok", report.ok)
        .field("consistent", report.consistent())
        .field("message", report.message)
        .field("checked", static_cast<std::uint64_t>(report.checked))
        .field("read_by_content", static_cast<std::uint64_t>(report.read_by_content));
    json.key("counts").begin_object();
    // counts gets one key for every state, including index 0, which the human listing skips. JSON
    // therefore names every state, even those at zero.
    for (std::size_t i = 0; i < mods::kGameFileStateCount; ++i)
        json.field(mods::state_key(static_cast<mods::GameFileState>(i)), static_cast<std::uint64_t>(report.counts[i]));
    json.end_object();
    json.key("files").begin_array();
    for (const mods::GameFileFinding& finding : report.differences) {
        json.begin_object().field("path", finding.rel).field("state", mods::state_key(finding.state));
        // Zero ids and an empty detail are left out, just as finding_note treats a zero id as no
        // mod.
        if (finding.mod_id != 0) json.field("mod_id", finding.mod_id);
        if (finding.found_mod_id != 0) json.field("found_mod_id", finding.found_mod_id);
        if (!finding.detail.empty()) json.field("detail", finding.detail);
        json.end_object();
    }
    json.end_array().end_object();
    context.console.out << json.text();
}

void print_human(const CommandContext& context, const mods::GameFolderReport& report) {
    std::ostream& out = context.console.out;
    out << report.message << "\n";
    // The loop starts at 1, so state 0 is never listed. Each state with findings gets a heading
    // with its count, then its paths. All differences are scanned once per state, which keeps the
    // output grouped by state.
    for (std::size_t i = 1; i < mods::kGameFileStateCount; ++i) {
        const auto state = static_cast<mods::GameFileState>(i);
        if (report.count(state) == 0) continue;
        out << "\n" << mods::state_label(state) << "（" << report.count(state) << " 个）：\n";
        for (const mods::GameFileFinding& finding : report.differences)
            if (finding.state == state) out << "  " << finding.rel.string() << finding_note(finding) << "\n";
    }
    out << "\n修复：plexoctl repair\n";
}

}  // namespace

ExitCode run_verify(const CommandContext& context, const Invocation&) {
    const game::StartConfig config = load_config(context.program_dir);
    const mods::GameFolderReport report = mods::check_game_folder(context.program_dir, config.game_user_dir);
    // A check that could not run fails before any output form is chosen, with its message as the
    // outcome.
    if (!report.ok) return print_outcome(context, false, report.message);
    if (context.format == OutputFormat::Json) {
        print_json(context, report);
    } else if (report.consistent()) {
        context.console.out << report.message << "\n";
    } else {
        print_human(context, report);
    }
    // Any difference exits Failed, as the verify help states, even though the report still goes to
    // out.
    return report.consistent() ? ExitCode::Ok : ExitCode::Failed;
}

ExitCode run_repair(const CommandContext& context, const Invocation&) {
    const game::StartConfig config = load_config(context.program_dir);
    // Repair reports only ok and a message, so print_outcome covers both output forms.
    const mods::ModActionResult result = mods::repair_game_folder(context.program_dir, config.game_user_dir);
    return print_outcome(context, result.ok, result.message);
}

}  // namespace plexo::ctl
