// plexoctl conflicts: which enabled mods supply the same game file and which one the game gets, as the
// mods page marks them. Nothing is written.

#include <map>
#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "app/plexoctl/text_format.h"
#include "core/util/path_utf8.h"
#include "mods/conflicts.h"
#include "mods/installed_mods.h"

namespace plexo::ctl {

namespace {

using Names = std::map<std::uint64_t, std::string>;

// Gives an empty string for an id not in the installed list, so a report entry with no matching
// name still prints.
std::string name_of(const Names& names, std::uint64_t id) {
    const auto it = names.find(id);
    return it == names.end() ? std::string() : it->second;
}

// The mods to show (all enabled ones, or the one asked for) and the contested files among them.
struct Selection {
    // Points into the report's own mods, so a Selection must not outlive the ConflictReport it was
    // built from.
    std::vector<const mods::ModConflicts*> mods;
    std::vector<std::size_t> files;  // indices into the report's files
};

// With no id, every mod and every contested file is taken. With an id, only that mod and its own
// contested indices are taken. An id missing from report.mods yields an empty Selection, which
// run_conflicts prints as a mod that is not enabled.
Selection select(const mods::ConflictReport& report, std::optional<std::uint64_t> id) {
    Selection selection;
    if (!id) {
        for (const mods::ModConflicts& mod : report.mods) selection.mods.push_back(&mod);
        for (std::size_t i = 0; i < report.files.size(); ++i) selection.files.push_back(i);
    } else if (const mods::ModConflicts* mod = report.find(*id)) {
        selection.mods.push_back(mod);
        selection.files = mod->contested;
    }
    return selection;
}

void print_json(const CommandContext& context, const mods::ConflictReport& report, const Selection& selection,
                const Names& names) {
    JsonWriter json;
    // Unlike the human table, JSON keeps every selected mod, including those of kind None. Rivals
    // are given as ids.
    json.begin_object().field("ok", true).key("mods").begin_array();
    for (const mods::ModConflicts* mod : selection.mods) {
        json.begin_object()
            .field("id", mod->id)
            .field("name", name_of(names, mod->id))
            .field("kind", mods::conflict_key(mod->kind))
            .field("label", mods::conflict_label(mod->kind))
            .field("summary", mods::conflict_summary(*mod))
            .field("files", static_cast<std::uint64_t>(mod->files))
            .field("lost", static_cast<std::uint64_t>(mod->lost));
        json.key("rivals").begin_array();
        for (const std::uint64_t rival : mod->rivals) json.value(rival);
        json.end_array().key("contested").begin_array();
        // contested holds indices into report.files; they are turned into paths here.
        for (const std::size_t at : mod->contested) json.value(report.files[at].rel);
        json.end_array().end_object();
    }
    json.end_array().key("files").begin_array();
    for (const std::size_t at : selection.files) {
        const mods::ContestedFile& file = report.files[at];
        json.begin_object().field("path", file.rel).field("winner", file.winner()).key("mods").begin_array();
        for (const std::uint64_t id : file.mods) json.value(id);
        json.end_array().end_object();
    }
    json.end_array().end_object();
    context.console.out << json.text();
}

void print_human(const CommandContext& context, const mods::ConflictReport& report, const Selection& selection,
                 const Names& names) {
    std::ostream& out = context.console.out;
    // The column widths start at the header widths and grow to the widest id and label among the
    // shown rows.
    std::size_t id_width = display_width("ID");
    std::size_t kind_width = display_width("冲突");
    for (const mods::ModConflicts* mod : selection.mods) {
        // Mods of kind None are skipped both here and in the rows, so they never widen a column.
        if (mod->kind == mods::ConflictKind::None) continue;
        id_width = std::max(id_width, std::to_string(mod->id).size());
        kind_width = std::max(kind_width, display_width(mods::conflict_label(mod->kind)));
    }
    out << pad("ID", id_width, Align::Right) << "  " << pad("冲突", kind_width) << "  名称\n";
    for (const mods::ModConflicts* mod : selection.mods) {
        if (mod->kind == mods::ConflictKind::None) continue;
        out << pad(std::to_string(mod->id), id_width, Align::Right) << "  "
            << pad(mods::conflict_label(mod->kind), kind_width) << "  " << name_of(names, mod->id) << "（"
            << mods::conflict_summary(*mod) << "）\n";
    }
    out << "\n冲突文件（" << selection.files.size() << " 个；提供它的 Mod 按加载顺序列出，排在前面的生效）：\n";
    for (const std::size_t at : selection.files) {
        const mods::ContestedFile& file = report.files[at];
        out << core::util::pathToUtf8(file.rel) << "\n";
        for (const std::uint64_t id : file.mods) {
            // The label column is fixed at the width of the longer label, so both labels align.
            // Only the id equal to file.winner() is marked as taking effect; every other supplier
            // is marked as overridden.
            out << "  " << pad(id == file.winner() ? "生效" : "被覆盖", display_width("被覆盖")) << "  "
                << pad(std::to_string(id), id_width, Align::Right) << "  " << name_of(names, id) << "\n";
        }
    }
}

}  // namespace

ExitCode run_conflicts(const CommandContext& context, const Invocation& invocation) {
    std::optional<std::uint64_t> id;
    // The table allows at most one positional here, so only front() is read.
    if (!invocation.positionals.empty()) {
        id = parse_mod_id(invocation.positionals.front());
        if (!id) return usage_error(context, "Mod ID 必须是十进制数字：" + invocation.positionals.front());
    }
    Names names;
    try {
        // Names come from the installed list. If listing throws, the error is reported as a failed
        // outcome instead of escaping run().
        for (const mods::InstalledMod& mod : mods::list_installed(context.program_dir)) names.emplace(mod.id, mod.name);
    } catch (const std::exception& error) {
        return print_outcome(context, false, error.what());
    }
    // The id is checked against installed mods before the report is read. An unknown id therefore
    // fails, while an installed id absent from the report gets the not-enabled message.
    if (id && names.count(*id) == 0) return print_outcome(context, false, "Mod 不存在");
    const mods::ConflictQuery query = mods::read_conflicts(context.program_dir);
    if (!query.ok) return print_outcome(context, false, query.message);

    const Selection selection = select(query.report, id);
    // JSON is printed even for an empty selection. The human branches print a message instead of
    // an empty table.
    if (context.format == OutputFormat::Json) {
        print_json(context, query.report, selection, names);
    } else if (id && selection.mods.empty()) {
        context.console.out << "Mod 未开启，不参与冲突\n";
    } else if (selection.files.empty()) {
        context.console.out << (id ? "该 Mod 没有冲突\n" : "已开启的 Mod 之间没有冲突\n");
    } else {
        print_human(context, query.report, selection, names);
    }
    // Any successful query exits Ok, whether or not conflicts were found.
    return ExitCode::Ok;
}

}  // namespace plexo::ctl
