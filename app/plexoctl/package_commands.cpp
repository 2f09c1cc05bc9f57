// plexoctl inspect and install: the installer window's two steps. Inspection reads the package the way
// the window's queue does; install runs the install transaction for each package in turn, like one
// batch of the window, and goes on after a failure so every package gets its own result.

#include <algorithm>
#include <cmath>
#include <ostream>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "app/plexoctl/termination_deferral.h"
#include "core/util/path_utf8.h"
#include "mods/folder_index.h"
#include "mods/install_transaction.h"
#include "mods/package_preflight.h"
#include "mods/store_layout.h"

namespace plexo::ctl {

namespace fs = std::filesystem;

namespace {

// One progress line on the terminal, redrawn in place; only whole-percent changes are drawn.
class ProgressLine {
public:
    ProgressLine(std::ostream& err, std::string label) : err_(err), label_(std::move(label)) {}
    ~ProgressLine() { clear(); }

    void update(float fraction) {
        const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0f, 1.0f) * 100.0f));
        if (percent == shown_) return;
        shown_ = percent;
        err_ << "\r\x1b[K" << label_ << "  " << percent << "%" << std::flush;
    }

    void clear() {
        if (shown_ < 0) return;
        err_ << "\r\x1b[K" << std::flush;
        shown_ = -1;
    }

private:
    std::ostream& err_;
    std::string label_;
    int shown_ = -1;
};

mods::InstallCompletion completion_from(const Invocation& invocation) {
    mods::InstallCompletion completion;
    const auto name = invocation.value("--name");
    const auto txt = invocation.value("--txt");
    const auto image = invocation.value("--image");
    completion.no_image = invocation.has("--no-image");
    // Anything typed counts as the completion dialog confirmed; the install decides what it needs.
    completion.provided = name || txt || image || completion.no_image;
    completion.has_name = name.has_value();
    completion.name = name.value_or("");
    completion.txt = txt.value_or("");
    if (image) completion.image = core::util::pathFromUtf8(*image);
    return completion;
}

void write_result(JsonWriter& json, const std::string& package, const mods::InstallResult& result) {
    json.begin_object()
        .field("package", package)
        .field("success", result.success)
        .field("code", result.code)
        .field("id", result.id)
        .field("name", result.name)
        .field("message", result.message)
        .field("mod_path", result.mod_path)
        .field("manifest_path", result.manifest_path)
        .end_object();
}

}  // namespace

ExitCode run_inspect(const CommandContext& context, const Invocation& invocation) {
    const std::string& package = invocation.positionals.front();
    // No preview folder: nothing here can show the image, so no copy is written into the store.
    const mods::PackageInspection inspection =
        mods::inspect_package(core::util::pathFromUtf8(package), mods::folder_index_for(context.program_dir), {},
                              context.program_dir);

    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object()
            .field("package", package)
            .field("inspected", inspection.inspected)
            .field("code", inspection.code)
            .field("needs_completion", inspection.needs_completion)
            .field("has_mod_json", inspection.has_mod_json)
            .field("has_image", inspection.has_image)
            .field("name", inspection.name)
            .field("txt", inspection.txt)
            .field("message", inspection.message)
            .end_object();
        context.console.out << json.text();
    } else if (!inspection.inspected) {
        context.console.err << inspection.message << "\n";
    } else {
        const auto yes_no = [](bool value) { return value ? "有" : "无"; };
        context.console.out << "状态：" << inspection.message << "\n"
                            << "名称：" << inspection.name << "\n"
                            << "简介：" << inspection.txt << "\n"
                            << "mod.json：" << yes_no(inspection.has_mod_json) << "\n"
                            << "图片：" << yes_no(inspection.has_image) << "\n";
        if (inspection.needs_completion)
            context.console.out << "安装时用 --name 补全 Mod 名称（可加 --txt、--image 或 --no-image）\n";
    }
    return inspection.inspected ? ExitCode::Ok : ExitCode::Failed;
}

ExitCode run_install(const CommandContext& context, const Invocation& invocation) {
    if (invocation.value("--image") && invocation.has("--no-image"))
        return usage_error(context, "--image 与 --no-image 不能同时使用");
    const mods::InstallCompletion completion = completion_from(invocation);
    const game::StartConfig config = load_config(context.program_dir);
    const std::size_t total = invocation.positionals.size();

    JsonWriter json;
    json.begin_object().key("results").begin_array();
    bool all_ok = true;
    for (std::size_t i = 0; i < total; ++i) {
        // Ctrl-C is held back while a package installs; it stops the batch between two packages.
        if (TerminationDeferral::pending()) {
            context.console.err << "已中断：其余 " << total - i << " 个安装包未安装\n";
            all_ok = false;
            break;
        }
        const std::string& package = invocation.positionals[i];
        // Appended piece by piece: GCC 12 reports a false -Wrestrict for "[" + std::to_string(…).
        std::string label = "[";
        label += std::to_string(i + 1);
        label += '/';
        label += std::to_string(total);
        label += "] ";
        label += package;
        mods::InstallResult result;
        {
            ProgressLine line(context.console.err, label);
            mods::InstallProgress progress;
            if (context.console.err_terminal == Terminal::Yes) progress = [&line](float value) { line.update(value); };
            result = mods::install_package(core::util::pathFromUtf8(package), config.game_user_dir,
                                           context.program_dir, completion, progress);
        }
        all_ok = all_ok && result.success;
        if (context.format == OutputFormat::Json) {
            write_result(json, package, result);
            continue;
        }
        if (result.success) {
            context.console.out << label << "：" << result.message << "（ID " << result.id << "，" << result.name << "）\n"
                                << std::flush;
        } else {
            context.console.err << label << "：" << result.message << "\n" << std::flush;
        }
    }
    json.end_array().end_object();
    if (context.format == OutputFormat::Json) context.console.out << json.text();
    return all_ok ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace plexo::ctl
