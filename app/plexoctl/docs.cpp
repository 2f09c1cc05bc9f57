/*
 * Generates the roff man page and the bash completion script from commands(), the same table help
 * prints. man_page passes every table text through roff and wraps each description in no-fill so
 * its layout stays as typed. bash_completion builds one case branch per command from its options,
 * the options that take a value, whether it takes files, and its action words.
 */
#include "app/plexoctl/docs.h"

#include <string_view>

#include "app/plexoctl/commands.h"
#include "core/util/version.h"

namespace plexo::ctl {

namespace {

// Text set in roff: backslashes and hyphens escaped, and a line that would start with a control
// character guarded, so command texts can never turn into requests.
std::string roff(std::string_view text) {
    std::string out;
    bool line_start = true;
    for (const char c : text) {
        // A '.' or '\'' at a line start would be read as a roff request; the zero-width \& before
        // it makes it plain text. line_start is true at the text's start and after each newline.
        if (line_start && (c == '.' || c == '\'')) out += "\\&";
        if (c == '\\') {
            // \e prints a literal backslash. \- gives the minus sign that option names such as
            // --json need.
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
        line_start = c == '\n';
    }
    return out;
}

// A paragraph of help text: blank lines become paragraph breaks, indented lines (option lists) are
// kept as they are.
std::string roff_block(std::string_view text) {
    // .nf turns off filling, so each description line, including the indented option lists, stays
    // one line. Trailing newlines are trimmed so exactly one newline comes before .fi.
    std::string out = ".nf\n";
    std::string body = roff(text);
    while (!body.empty() && body.back() == '\n') body.pop_back();
    out += body + "\n.fi\n";
    return out;
}

// File completion is keyed on the positional name; only inspect and install name theirs PACKAGE.
bool takes_files(const Command& command) { return command.arguments.positional_name == "PACKAGE"; }

}  // namespace

std::string man_page() {
    std::string page;
    // The date field of .TH is left empty.
    page += ".TH PLEXOCTL 1 \"\" \"plexoctl " + std::string(core::util::kPlexoVersion) + "\" \"Plexo\"\n";
    page += ".SH NAME\nplexoctl \\- Plexo 的命令行工具，管理 Yu\\-Gi\\-Oh! Master Duel 的 Mod\n";
    page += ".SH SYNOPSIS\n.B plexoctl\n\\fI命令\\fR [\\fI参数\\fR] [\\fB\\-\\-json\\fR]\n.br\n"
            ".B plexoctl\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR | \\fBhelp\\fR [\\fI命令\\fR]\n";
    page += ".SH DESCRIPTION\n"
            "plexoctl 调用 Plexo 窗口所用的同一组函数，并原样打印它们的消息，可在 SSH 和脚本中管理 Mod。\n"
            "每个命令都接受 \\fB\\-\\-json\\fR，以一个 JSON 文档输出结果。\n";
    page += ".SH COMMANDS\n";
    for (const Command& command : commands()) {
        // .TP makes a hanging paragraph: the synopsis is its tag line, then comes the summary with
        // a full stop, and the description is indented between .RS and .RE.
        page += ".TP\n.B plexoctl " + roff(command.synopsis) + "\n" + roff(command.summary) + "。\n";
        page += ".RS\n" + roff_block(command.description) + ".RE\n";
    }
    page += ".SH OPTIONS\n"
            ".TP\n.B \\-\\-json\n以一个 JSON 文档输出结果。\n"
            ".TP\n.BR \\-h \", \" \\-\\-help\n显示帮助；\\fBplexoctl\\fR \\fI命令\\fR \\fB\\-\\-help\\fR 显示该命令的帮助。\n"
            ".TP\n.B \\-\\-version\n显示版本。\n";
    page += ".SH FILES\n"
            ".TP\n.I start.ini\\fR, \\fPmods/\\fR, \\fPdownloads/\n"
            "在数据目录中：便携使用时（程序目录可写，或其中已有 start.ini 或 mods/）是程序目录，\n"
            "否则是 \\fI$XDG_DATA_HOME/plexo\\fR（默认 \\fI~/.local/share/plexo\\fR）。"
            "\\fBplexoctl status\\fR 显示程序目录和数据目录。\n";
    page += ".SH EXIT STATUS\n0 成功，1 操作失败，2 用法错误。\n";
    return page;
}

std::string bash_completion() {
    std::string commands_list;
    std::string cases;
    for (const Command& command : commands()) {
        commands_list += (commands_list.empty() ? "" : " ") + std::string(command.name);
        // --help is offered for every command, alongside the table's options, which include the
        // --json that commands() added.
        std::string options = "--help";
        std::string value_options;
        for (const OptionRule& option : command.arguments.options) {
            options += " " + std::string(option.name);
            // The value options, joined with |, form one case pattern on $prev; for install it is
            // --name|--txt|--image. After such an option, the word completes as a file name and
            // the function returns.
            if (option.arity == OptionArity::Value)
                value_options += (value_options.empty() ? "" : "|") + std::string(option.name);
        }
        cases += "        " + std::string(command.name) + ")\n";
        if (!value_options.empty()) {
            cases += "            case \"$prev\" in\n"
                     "                " + value_options + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
                     "            esac\n";
        }
        cases += "            if [[ $cur == -* ]]; then\n"
                 "                COMPREPLY=($(compgen -W \"" + options + "\" -- \"$cur\"))\n";
        // Only PACKAGE commands complete non-option words as files. Other commands get no
        // completion there unless they have actions.
        if (takes_files(command)) {
            cases += "            else\n"
                     "                COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        }
        if (!command.arguments.actions.empty()) {
            std::string words;
            for (const ActionRule& action : command.arguments.actions)
                words += (words.empty() ? "" : " ") + std::string(action.word);
            // Action words are offered only while no argument follows the command word yet; for
            // example, the first word after profile completes to list, save, apply, rename or
            // delete.
            cases += "            elif ((arguments == 0)); then\n"
                     "                COMPREPLY=($(compgen -W \"" + words + "\" -- \"$cur\"))\n";
        }
        cases += "            fi\n            ;;\n";
    }
    // The loop skips words starting with - when it finds the command and counts arguments, so an
    // option's value, such as the path after --set, is counted as an argument. The help branch
    // completes command names.
    return "# bash completion for plexoctl " + std::string(core::util::kPlexoVersion) +
           " (generated from its command table)\n"
           "_plexoctl() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    local commands=\"" + commands_list + "\"\n"
           "    local i command= arguments=0\n"
           "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
           "        [[ ${COMP_WORDS[i]} == -* ]] && continue\n"
           "        if [[ -z $command ]]; then command=${COMP_WORDS[i]}; else arguments=$((arguments + 1)); fi\n"
           "    done\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    if [[ -z $command ]]; then\n"
           "        COMPREPLY=($(compgen -W \"$commands help --help --version --json\" -- \"$cur\"))\n"
           "        return\n"
           "    fi\n"
           "    case \"$command\" in\n"
           "        help)\n"
           "            COMPREPLY=($(compgen -W \"$commands\" -- \"$cur\"))\n"
           "            ;;\n" +
           cases +
           "    esac\n"
           "}\n"
           "complete -F _plexoctl plexoctl\n";
}

}  // namespace plexo::ctl
