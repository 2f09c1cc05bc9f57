/*
 * Holds the one table of plexoctl commands: for each, its name, synopsis, one-line summary, full
 * help text, the argument syntax the parser checks, and the function that runs it. commands()
 * builds the table once on first use and appends --json to every command's options. find_command
 * looks names up in it, while global_help and command_help format help from the same entries. The
 * order of the entries is therefore the order of the command list in help, in the man page and in
 * bash completion.
 */
#include <algorithm>
#include <limits>

#include "app/plexoctl/commands.h"

namespace plexo::ctl {

namespace {

// Each entry reads {name, synopsis, summary, description, syntax, run}. In the syntax, the options
// come first, then two counts that match each command's positional words (conflicts takes 0 to 1
// ID, inspect exactly 1 PACKAGE), then the positional name. docs.cpp uses that name to offer file
// completion when it is PACKAGE. For install and order, the maximum of size_t stands for no upper
// limit. Profile allows 1 to 3 words: the action word plus up to two names for rename. Its action
// list gives each word, how many names follow it, and their help names.
std::vector<Command> make_commands() {
    // The texts are string_views of literals, so the table can hold them for the program's life
    // without copies. Each description ends in its own newline, and command_help relies on that.
    return {
        {"locate", "locate [--set 路径 [--user 名称]] [--json]",
         "扫描 Steam 库，列出游戏目录和用户数据目录；--set 保存到 start.ini",
         "不带 --set：扫描 Steam 库，列出每个找到的 LocalData 目录及其中的用户数据目录，不修改任何文件。\n"
         "带 --set：检查所给路径是否为游戏的 LocalData 目录或其中的用户数据目录，通过后写入 start.ini。\n"
         "LocalData 中有多个用户数据目录时，用 --user 指定其中之一。\n"
         "\n"
         "选项：\n"
         "  --set 路径     LocalData 目录，或 LocalData 中的用户数据目录\n"
         "  --user 名称    用户数据目录的名称（LocalData 中有多个时必须指定）\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{{"--set", OptionArity::Value}, {"--user", OptionArity::Value}}, 0, 0, ""},
         &run_locate},
        {"status", "status [--json]", "显示游戏目录、Mod 存储位置和 Mod 数量",
         "显示程序目录、数据目录、start.ini 中配置的游戏用户数据目录、其中的 0000 目录是否存在、\n"
         "Mod 存储的各个位置，以及已安装和已开启的 Mod 数量。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 0, 0, ""},
         &run_status},
        {"inspect", "inspect PACKAGE [--json]", "检查 Mod 安装包能否安装",
         "检查 ZIP 安装包或已解压的 Mod 文件夹，显示检查结果（可以安装、需要补全 Mod 信息或失败原因）、\n"
         "mod.json 中的名称和简介，以及是否带有图片。不修改任何文件。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 1, 1, "PACKAGE"},
         &run_inspect},
        {"install", "install PACKAGE... [--name 名称] [--txt 简介] [--image 图片 | --no-image] [--json]",
         "安装一个或多个 Mod 安装包",
         "依次安装每个安装包（ZIP 文件或已解压的 Mod 文件夹），并显示每个安装包的结果；在终端上显示进度。\n"
         "某个安装包失败后仍会继续安装其余的。新安装的 Mod 处于关闭状态，排在加载顺序的最后。\n"
         "没有 0000 文件夹或 mod.json 的安装包需要用 --name 补全 Mod 信息。\n"
         "\n"
         "选项：\n"
         "  --name 名称    Mod 名称（安装包没有 mod.json 时使用）\n"
         "  --txt 简介     Mod 简介（安装包没有 mod.json 时使用）\n"
         "  --image 图片   用这张图片（PNG、JPG、GIF 或 WEBP）作为 Mod 图片\n"
         "  --no-image     不使用安装包自带的图片\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{{"--name", OptionArity::Value},
           {"--txt", OptionArity::Value},
           {"--image", OptionArity::Value},
           {"--no-image", OptionArity::Flag}},
          1,
          std::numeric_limits<std::size_t>::max(),
          "PACKAGE"},
         &run_install},
        {"list", "list [--json]", "按加载顺序列出已安装的 Mod",
         "按加载顺序（顶部优先：多个已开启的 Mod 提供同一个游戏文件时，排在前面的生效）列出已安装的 Mod，\n"
         "显示 ID、是否开启、大小和名称。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 0, 0, ""},
         &run_list},
        {"enable", "enable ID [--json]", "开启 Mod",
         "开启 Mod，并按加载顺序更新游戏文件。失败时游戏文件恢复到操作前的状态。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 1, 1, "ID"},
         &run_enable},
        {"disable", "disable ID [--json]", "关闭 Mod",
         "关闭 Mod，并把它替换的游戏文件恢复为其他已开启的 Mod 或游戏原本的文件。\n"
         "失败时游戏文件恢复到操作前的状态。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 1, 1, "ID"},
         &run_disable},
        {"order", "order ID... [--json]", "保存新的加载顺序",
         "按所给顺序保存加载顺序（第一个优先级最高），并更新受影响的游戏文件。\n"
         "必须列出每个已安装的 Mod，且每个只列一次。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 1, std::numeric_limits<std::size_t>::max(), "ID"},
         &run_order},
        {"conflicts", "conflicts [ID] [--json]", "列出已开启的 Mod 之间的文件冲突",
         "列出被多个已开启的 Mod 同时提供的游戏文件，以及每个文件由哪个 Mod 生效（加载顺序中排在前面的）。\n"
         "存在冲突的 Mod 标为：全部生效、部分被覆盖，或被完全覆盖（它的文件全部被排在前面的 Mod 覆盖，\n"
         "开启了也不起作用）。给出 ID 时只显示该 Mod 和它的冲突文件。只读取 Mod 存储的记录，不修改任何文件。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 0, 1, "ID"},
         &run_conflicts},
        {"profile", "profile list | save 名称 | apply 名称 | rename 旧名称 新名称 | delete 名称 [--json]",
         "保存和切换方案（一组开启的 Mod 及其加载顺序）",
         "方案记录哪些 Mod 开启以及它们的加载顺序，用来在几套设置之间切换。\n"
         "  list                   列出保存的方案；与当前状态一致的方案标为“当前”\n"
         "  save 名称              把当前开启的 Mod 和加载顺序保存为方案（已有同名方案时更新它）\n"
         "  apply 名称             切换到方案：作为一次操作，只重写生效 Mod 发生变化的游戏文件；\n"
         "                         失败时游戏文件恢复到操作前的状态。方案中已卸载的 Mod 被跳过并列出，\n"
         "                         方案保存之后安装的 Mod 保持关闭\n"
         "  rename 旧名称 新名称   重命名方案\n"
         "  delete 名称            删除方案\n"
         "方案名称不能为空，最多 64 个字符，不能包含控制字符。方案保存在数据目录的 mods/profiles.json 中；\n"
         "该文件损坏时会被移到 mods/profiles.json.damaged 并给出提示，不会被覆盖。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{},
          1,
          3,
          "ACTION",
          {{"list", 0, ""}, {"save", 1, "名称"}, {"apply", 1, "名称"}, {"rename", 2, "旧名称 新名称"}, {"delete", 1, "名称"}}},
         &run_profile},
        {"uninstall", "uninstall ID [--json]", "卸载 Mod",
         "恢复或删除 Mod 在游戏中的文件，然后从 Mod 存储中删除它。共享备份保留不动。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 1, 1, "ID"},
         &run_uninstall},
        {"verify", "verify [--json]", "检查游戏文件是否在 Plexo 之外被更改",
         "按已开启的 Mod 和加载顺序，检查每个由 Mod 管理的游戏文件是否与应有的内容一致，不修改任何文件。\n"
         "游戏更新、Steam 的“验证游戏文件完整性”或手动修改都会使游戏文件与 Mod 状态不一致。\n"
         "列出每类差异及其文件：缺少 Mod 文件（游戏文件被还原为原版）、被游戏更新、文件缺失、\n"
         "由游戏新建、残留其他 Mod 的文件、无法检查。\n"
         "退出状态：0 全部一致，1 发现差异或检查失败。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 0, 0, ""},
         &run_verify},
        {"repair", "repair [--json]", "修复在 Plexo 之外被更改的游戏文件",
         "把被游戏更新或新建的文件保存为新的原版备份，然后按已开启的 Mod 和加载顺序重新写入游戏文件。\n"
         "失败时游戏文件和备份恢复到操作前的状态。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 0, 0, ""},
         &run_repair},
        {"diagnose", "diagnose [--json]", "显示程序找到的库、字体和证书，用于报告问题",
         "显示版本、程序目录和数据目录，程序用到的每个共享库从哪里加载（随程序附带的 lib/ 或系统），\n"
         "按需加载的库能否加载，中文、符号、图标和表情所用的字体，以及 HTTPS 使用的 CA 证书文件。\n"
         "报告问题时请附上这些内容。不修改任何文件。\n"
         "退出状态：0 所需的一切均已找到，1 缺少某项（最后一行列出缺少的内容）。\n"
         "\n"
         "选项：\n"
         "  --json         以一个 JSON 文档输出结果\n",
         {{}, 0, 0, ""},
         &run_diagnose},
    };
}

}  // namespace

const std::vector<Command>& commands() {
    // The function-local static is initialized once, even with concurrent first calls, and is
    // returned by reference. The Command pointers that find_command returns therefore stay valid
    // until exit.
    static const std::vector<Command> table = [] {
        std::vector<Command> list = make_commands();
        // Appending here rather than in each entry is what makes --json accepted by every command
        // and offered by the generated bash completion. A command's own help still lists --json in
        // its description text.
        for (Command& command : list) command.arguments.options.push_back({"--json", OptionArity::Flag});
        return list;
    }();
    return table;
}

const Command* find_command(std::string_view name) {
    const auto& list = commands();
    // Only exact names match, with no prefixes or case folding, so an abbreviated or unknown name
    // gives nullptr.
    const auto it = std::find_if(list.begin(), list.end(), [&](const Command& c) { return c.name == name; });
    return it == list.end() ? nullptr : &*it;
}

std::string global_help() {
    std::string text =
        "plexoctl —— Plexo 的命令行工具，管理 Yu-Gi-Oh! Master Duel 的 Mod\n"
        "\n"
        "用法：plexoctl <命令> [参数] [--json]\n"
        "\n"
        "命令：\n";
    for (const Command& command : commands()) {
        std::string name(command.name);
        // Names shorter than 12 characters are padded with spaces so the summaries line up; a
        // longer name is kept whole and pushes its summary right. For example, "status" (6) gets 6
        // spaces and "uninstall" (9) gets 3. Because resize counts bytes, this alignment holds
        // only because the names are ASCII.
        name.resize(std::max<std::size_t>(name.size(), 12), ' ');
        text += "  " + name + std::string(command.summary) + "\n";
    }
    // The exit-status line lists the four ExitCode values 0 to 3, the same ones cli.h defines.
    text +=
        "\n"
        "选项：\n"
        "  --json      以一个 JSON 文档输出结果\n"
        "  -h, --help  显示帮助；plexoctl <命令> --help 或 plexoctl help <命令> 显示该命令的帮助\n"
        "  --version   显示版本\n"
        "\n"
        "plexoctl 与 plexo 使用同一个数据目录中的 start.ini 和 mods/（plexoctl status 显示其位置）：\n"
        "便携使用时是程序目录，安装后是 $XDG_DATA_HOME/plexo（默认 ~/.local/share/plexo）。\n"
        "退出状态：0 成功，1 操作失败，2 用法错误，3 操作已完成但结果无法输出。\n";
    return text;
}

std::string command_help(const Command& command) {
    // A full-width stop is appended to the summary, so summaries in the table carry no end
    // punctuation.
    return "用法：plexoctl " + std::string(command.synopsis) + "\n\n" + std::string(command.summary) + "。\n\n" +
           std::string(command.description);
}

}  // namespace plexo::ctl
