// plexoctl status: where everything is and how many mods there are. The counts come from the same
// listing the mods page shows, so a damaged store reports the listing's own message.

#include <ostream>
#include <system_error>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/json_writer.h"
#include "core/util/path_utf8.h"
#include "core/util/program_dir.h"
#include "mods/file_kind.h"
#include "mods/installed_mods.h"
#include "mods/store_layout.h"

namespace plexo::ctl {

namespace fs = std::filesystem;

namespace {

std::string utf8(const fs::path& path) { return core::util::pathToUtf8(path); }

// The store accepts only real directories (a link to a folder is refused), so status judges alike.
bool is_real_directory(const fs::path& path) {
    // An unset path is not a directory; checking first keeps file_kind away from an empty path.
    if (path.empty()) return false;
    std::error_code ec;
    // The kind counts only when no error came back, so a missing or unreadable path gives false,
    // not an exception.
    return mods::file_kind(path, ec) == mods::FileKind::Directory && !ec;
}

// Either listed is true and the two counts hold, or it is false and error holds the message;
// run_status picks its output by listed.
struct Counts {
    bool listed = false;
    std::uint64_t installed = 0;
    std::uint64_t enabled = 0;
    std::string error;  // the listing's message when it failed
};

// Catches what list_installed throws, so status still prints every path before it reports the
// listing failure.
Counts count_mods(const fs::path& program_dir) {
    Counts counts;
    try {
        for (const mods::InstalledMod& mod : mods::list_installed(program_dir)) {
            ++counts.installed;
            if (mod.enabled) ++counts.enabled;
        }
        counts.listed = true;
    } catch (const std::exception& error) {
        counts.error = error.what();
    }
    return counts;
}

}  // namespace

ExitCode run_status(const CommandContext& context, const Invocation&) {
    const fs::path config_path = game::start_config_path(context.program_dir);
    const game::StartConfig config = load_config(context.program_dir);
    const mods::StoreLayout layout{context.program_dir};
    // 0000 is looked for only under a set user folder; with none, game_0000 stays empty and is
    // reported as absent.
    const fs::path game_0000 = config.game_user_dir.empty() ? fs::path() : config.game_user_dir / "0000";
    const bool user_dir_ok = is_real_directory(config.game_user_dir);
    const bool has_0000 = is_real_directory(game_0000);
    const Counts counts = count_mods(context.program_dir);

    if (context.format == OutputFormat::Json) {
        JsonWriter json;
        json.begin_object()
            .field("program_dir", core::util::programDirectory())
            .field("data_dir", context.program_dir)
            .field("start_ini", config_path)
            .field("steam_dir", config.steam_dir)
            .field("steam_dir_scanned", config.steam_dir_scanned)
            .field("game_user_dir", config.game_user_dir)
            .field("game_user_dir_exists", user_dir_ok)
            .field("game_0000", game_0000)
            .field("game_0000_exists", has_0000);
        json.key("store")
            .begin_object()
            .field("mods", layout.mods_root())
            .field("mod", layout.mod_root())
            .field("backup", layout.backup_root())
            .field("shared_backup", layout.shared_root())
            .field("enabled", layout.enabled_root())
            .field("order", layout.order_file())
            .end_object();
        if (counts.listed) {
            json.field("installed", counts.installed).field("enabled", counts.enabled);
        } else {
            // On a failed listing the counts are null rather than 0, so a script can tell an
            // unreadable store from an empty one.
            json.key("installed").null().key("enabled").null().field("error", counts.error);
        }
        json.end_object();
        context.console.out << json.text();
    } else {
        std::ostream& out = context.console.out;
        const auto or_unset = [](const fs::path& path) { return path.empty() ? std::string("未设置") : utf8(path); };
        out << "程序目录：" << utf8(core::util::programDirectory()) << "\n"
            << "数据目录：" << utf8(context.program_dir) << "\n"
            << "配置文件：" << utf8(config_path) << "\n"
            << "Steam 库：" << or_unset(config.steam_dir) << "\n"
            << "游戏用户数据目录：" << or_unset(config.game_user_dir);
        // The note appears only when a folder is configured, so an unset folder reads 未设置 alone.
        if (!config.game_user_dir.empty() && !user_dir_ok) out << "（不存在或不是目录）";
        out << "\n"
            << "游戏数据目录 0000：" << (has_0000 ? "存在" : "不存在") << "\n"
            << "Mod 存储：" << utf8(layout.mods_root()) << "\n"
            << "  Mod：" << utf8(layout.mod_root()) << "\n"
            << "  备份：" << utf8(layout.backup_root()) << "\n"
            << "  启用状态：" << utf8(layout.enabled_root()) << "\n"
            << "  加载顺序：" << utf8(layout.order_file()) << "\n";
        if (counts.listed) {
            out << "已安装模组：" << counts.installed << " 个（已启用 " << counts.enabled << " 个）\n";
        } else {
            // Flushing first puts the error message after the lines already printed when both
            // streams share one terminal.
            out.flush();
            context.console.err << counts.error << "\n";
        }
    }
    // Status fails only when the listing fails; a missing game folder is reported but still exits
    // Ok.
    return counts.listed ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace plexo::ctl
