// plexoctl locate: the Steam scan and the manual entry of the start-up flow, without the dialogs.
// Without --set nothing is written. With --set the typed folder is checked like the window's manual
// entry (a LocalData folder), or as one of the user folders inside such a LocalData, and the choice is
// saved to start.ini with the scan marked as done, as the window does once the location is settled.

#include <ostream>
#include <system_error>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "core/util/path_utf8.h"
#include "game/steam_detection.h"

namespace plexo::ctl {

namespace fs = std::filesystem;

namespace {

// These messages reach the user through report_failure; kNoUsers is also printed in the text
// listing for a LocalData that has no user folders.
constexpr std::string_view kInvalidLocalData = "输入的路径不是有效的 Yu-Gi-Oh! Master Duel LocalData 目录。";
constexpr std::string_view kNoUsers = "未找到有效的游戏用户数据目录，请确认游戏是否已正常运行过。";
constexpr std::string_view kNothingFound =
    "未能自动找到 Yu-Gi-Oh! Master Duel 的本地数据目录，请输入 LocalData 完整路径。";
constexpr std::string_view kSaveFailed = "无法写入 start.ini，请检查程序目录的写入权限。";

std::string utf8(const fs::path& path) { return core::util::pathToUtf8(path); }

// Compares by filesystem identity through fs::equivalent, so two spellings of one folder match. An
// empty path, or any error such as a folder that no longer exists, counts as different instead of
// throwing.
bool same_folder(const fs::path& a, const fs::path& b) {
    if (a.empty() || b.empty()) return false;
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

// Strips trailing '/' but keeps a lone "/"; e.g. "/games/LocalData/" becomes "/games/LocalData".
// With the slash left on, filename() would be empty and parent_path() would return the folder
// itself.
fs::path without_trailing_separators(const fs::path& path) {
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Joins the folders' last components with the ideographic comma, e.g. "111、222". An empty list
// gives an empty string, which set_location replaces with its own word.
std::string folder_names(const std::vector<fs::path>& folders) {
    std::string names;
    for (const fs::path& folder : folders) {
        if (!names.empty()) names += "、";
        names += utf8(folder.filename());
    }
    return names;
}

// Read-only: scans the Steam libraries and marks the user folder equal to start.ini's
// game_user_dir, writing nothing back.
ExitCode list_candidates(const CommandContext& context) {
    const game::StartConfig config = load_config(context.program_dir);
    const std::vector<game::GameLocationCandidate> candidates = game::scan_steam_libraries();
    std::ostream& out = context.console.out;

    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        // JSON carries every candidate, including one without user folders, whose user_folders
        // array is then empty; the text form prints kNoUsers for it instead.
        json.begin_object().field("game_user_dir", config.game_user_dir).key("candidates").begin_array();
        for (const auto& candidate : candidates) {
            json.begin_object().field("steam_root", candidate.steam_root).field("local_data", candidate.local_data);
            json.key("user_folders").begin_array();
            for (const fs::path& folder : game::list_user_folders(candidate.local_data)) {
                json.begin_object()
                    .field("name", utf8(folder.filename()))
                    .field("path", folder)
                    .field("configured", same_folder(folder, config.game_user_dir))
                    .end_object();
            }
            json.end_array().end_object();
        }
        json.end_array().end_object();
        out << json.text();
        return ExitCode::Ok;
    }

    if (candidates.empty()) {
        out << kNothingFound << "\n"
            << "用 plexoctl locate --set <LocalData 路径> 指定。\n";
        return ExitCode::Ok;
    }
    out << "找到 " << candidates.size() << " 个游戏目录：\n";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& candidate = candidates[i];
        // The numbers from 1 are only for reading; --set takes a path, not this number.
        out << "\n[" << i + 1 << "] LocalData：" << utf8(candidate.local_data) << "\n"
            << "    Steam 库：" << utf8(candidate.steam_root) << "\n";
        const std::vector<fs::path> folders = game::list_user_folders(candidate.local_data);
        if (folders.empty()) {
            out << "    用户数据目录：" << kNoUsers << "\n";
            continue;
        }
        out << "    用户数据目录：\n";
        for (const fs::path& folder : folders) {
            out << "      " << utf8(folder.filename());
            if (same_folder(folder, config.game_user_dir)) out << "（当前使用）";
            out << "\n";
        }
    }
    out << "\n保存选择：plexoctl locate --set <LocalData 路径> [--user <用户数据目录>]\n";
    return ExitCode::Ok;
}

struct LocationFailure {
    std::string message;
    std::vector<fs::path> user_folders;  // the choices, when the failure is about choosing one
};

ExitCode report_failure(const CommandContext& context, const LocationFailure& failure) {
    // JSON mode writes even a failure to the output stream, so a script still gets one parseable
    // document; text mode writes to the error stream. Both return Failed.
    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object().field("ok", false).field("message", failure.message);
        json.key("user_folders").begin_array();
        for (const fs::path& folder : failure.user_folders) json.value(utf8(folder.filename()));
        json.end_array().end_object();
        context.console.out << json.text();
    } else {
        context.console.err << failure.message << "\n";
    }
    return ExitCode::Failed;
}

ExitCode set_location(const CommandContext& context, const std::string& typed, const std::optional<std::string>& user) {
    // The start-up dialog only ever sees absolute paths; on a command line a relative one is normal
    // and means the current directory. start.ini must hold the absolute form, since the program
    // directory is usually not the current directory.
    const fs::path typed_path = without_trailing_separators(fs::absolute(core::util::pathFromUtf8(typed)).lexically_normal());

    // Tried in order: the typed path is a LocalData itself, its parent is one (a user folder typed
    // directly), or neither, which fails.
    game::GameLocationCandidate location;
    fs::path chosen;
    if (auto local_data = game::validate_local_data(utf8(typed_path))) {
        location = *local_data;
        const std::vector<fs::path> folders = game::list_user_folders(location.local_data);
        if (user) {
            for (const fs::path& folder : folders)
                if (utf8(folder.filename()) == *user) chosen = folder;
            if (chosen.empty())
                return report_failure(context, {"LocalData 中没有用户数据目录 " + *user + "，可选：" +
                                                    (folders.empty() ? std::string("无") : folder_names(folders)),
                                                folders});
        } else if (folders.empty()) {
            return report_failure(context, {std::string(kNoUsers), {}});
        } else if (folders.size() > 1) {
            return report_failure(context, {"LocalData 中有多个用户数据目录，请用 --user 指定其中之一：" +
                                                folder_names(folders),
                                            folders});
        } else {
            chosen = folders.front();
        }
    } else if (auto parent = game::validate_local_data(utf8(typed_path.parent_path()))) {
        // A user folder typed directly: it must be one that the folder list offers.
        location = *parent;
        for (const fs::path& folder : game::list_user_folders(location.local_data))
            if (folder.filename() == typed_path.filename()) chosen = folder;
        if (chosen.empty()) return report_failure(context, {std::string(kInvalidLocalData), {}});
        // An --user naming the same folder is accepted. A different one is a usage error, since
        // the two arguments contradict each other.
        if (user && *user != utf8(chosen.filename()))
            return usage_error(context, "--user " + *user + " 与路径中的用户数据目录 " + utf8(chosen.filename()) + " 不一致");
    } else {
        return report_failure(context, {std::string(kInvalidLocalData), {}});
    }

    const fs::path config_path = game::start_config_path(context.program_dir);
    load_config(context.program_dir);  // a missing start.ini starts from its default text, as in the window
    // The middle true is the scan-done mark. The saved user folder is always one that
    // list_user_folders returned, never the raw typed text.
    const game::StartConfig config{location.steam_root, true, chosen};
    // Nothing reports success until the save has succeeded, so the printed paths are the ones in
    // start.ini.
    if (!game::save_start_config(config_path, config)) return report_failure(context, {std::string(kSaveFailed), {}});

    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object()
            .field("ok", true)
            .field("message", "已保存游戏路径")
            .field("steam_dir", config.steam_dir)
            .field("game_user_dir", config.game_user_dir)
            .field("start_ini", config_path)
            .end_object();
        context.console.out << json.text();
    } else {
        context.console.out << "已保存游戏路径\n"
                            << "用户数据目录：" << utf8(config.game_user_dir) << "\n"
                            << "Steam 库：" << utf8(config.steam_dir) << "\n"
                            << "配置文件：" << utf8(config_path) << "\n";
    }
    return ExitCode::Ok;
}

}  // namespace

// --user without --set is rejected before any scan. An empty --set is a usage error; otherwise
// fs::absolute would turn it into the current directory.
ExitCode run_locate(const CommandContext& context, const Invocation& invocation) {
    const auto set = invocation.value("--set");
    const auto user = invocation.value("--user");
    if (!set) {
        if (user) return usage_error(context, "--user 只能与 --set 一起使用");
        return list_candidates(context);
    }
    if (set->empty()) return usage_error(context, "--set 需要一个路径");
    return set_location(context, *set, user);
}

}  // namespace plexo::ctl
