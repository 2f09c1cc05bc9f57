// plexoctl diagnose: the report `plexo --diagnose` prints, without the GL renderer (plexoctl opens
// no window).

#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "core/diagnose/diagnosis.h"

namespace plexo::ctl {

namespace {

// These are the values of the JSON source field. The switch has no default, so the trailing return
// covers any value outside the three enumerators.
const char* sourceKey(core::diagnose::LibrarySource source) {
    switch (source) {
        case core::diagnose::LibrarySource::Bundle: return "bundle";
        case core::diagnose::LibrarySource::System: return "system";
        case core::diagnose::LibrarySource::Missing: return "missing";
    }
    return "?";
}

void write_libraries(JsonWriter& json, std::string_view key, const std::vector<core::diagnose::LibraryState>& list) {
    json.key(key).begin_array();
    for (const core::diagnose::LibraryState& library : list) {
        json.begin_object().field("name", library.name).field("source", sourceKey(library.source)).field("path", library.path);
        // problem is written only when non-empty, so a library without one has no problem key.
        if (!library.problem.empty()) json.field("problem", library.problem);
        json.end_object();
    }
    json.end_array();
}

}  // namespace

ExitCode run_diagnose(const CommandContext& context, const Invocation&) {
    // The diagnosis is computed once, and both output forms are built from it.
    const core::diagnose::Diagnosis d = core::diagnose::diagnose();
    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object()
            .field("ok", d.ok())
            .field("version", d.version)
            .field("glibc", d.glibcVersion)
            .field("program_dir", d.programDir)
            .field("data_dir", d.dataDir)
            .field("bundle_libraries", d.bundleLibraries);
        write_libraries(json, "opened_libraries", d.opened);
        write_libraries(json, "loaded_libraries", d.loaded);
        json.key("fonts").begin_array();
        for (const core::diagnose::FontState& font : d.fonts) {
            json.begin_object()
                .field("role", font.role)
                .field("path", font.file.path)
                .field("face", font.file.faceIndex)
                .field("has_glyphs", font.hasSample)
                .field("needed", font.needed)
                .end_object();
        }
        json.end_array();
        // ca_file is the chosen certificate file; ca_candidates beside it lists every path in
        // d.ca.tried.
        json.field("ca_file", d.ca.file);
        json.key("ca_candidates").begin_array();
        for (const std::string& path : d.ca.tried) json.value(path);
        json.end_array();
        json.key("missing").begin_array();
        for (const std::string& item : d.missing()) json.value(item);
        json.end_array();
        json.end_object();
        context.console.out << json.text();
    } else {
        context.console.out << core::diagnose::formatDiagnosis(d);
    }
    // The exit status follows d.ok() in both forms, so a run that finds a missing item exits
    // Failed even though the full report was printed.
    return d.ok() ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace plexo::ctl
