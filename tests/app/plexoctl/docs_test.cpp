// The manual page and the bash completion cover every command and option of the command table, and
// the completion script really completes them in bash.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "app/plexoctl/commands.h"
#include "app/plexoctl/docs.h"
#include "core/util/version.h"
#include "tests/support/temp_dir.h"

namespace {

using plexo::ctl::Command;
using plexo::ctl::commands;

// How the manual page sets an option or command name: hyphens escaped for roff.
std::string roffName(std::string_view name) {
    std::string out;
    // Each '-' becomes "\-" and every other character is kept, so "--no-image" is searched for as
    // "\-\-no\-image".
    for (const char c : name) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// The words bash offers after typing `line` (the last word is the one being completed).
std::set<std::string> complete(const std::string& script, const std::string& line) {
    // Each call writes the script to a new temporary folder and starts bash with --norc, so no
    // user startup file adds completions.
    plexo::testing::TempDir dir;
    plexo::testing::writeFile(dir / "completion", script);
    // The line arrives as $0 and is split into COMP_WORDS. A trailing space appends an empty word,
    // so a new word is completed, and COMP_CWORD points at the last word. For "plexoctl help "
    // this gives (plexoctl help "") with COMP_CWORD = 2.
    const std::string command = "bash --norc -c 'source \"" + (dir / "completion").string() +
                                "\"; read -ra COMP_WORDS <<< \"$0\"; [[ $0 == *\" \" ]] && COMP_WORDS+=(\"\"); "
                                "COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _plexoctl; printf \"%s\\n\" \"${COMPREPLY[@]}\"' '" +
                                line + "'";
    std::set<std::string> words;
    FILE* pipe = ::popen(command.c_str(), "r");
    // If bash cannot be started the result is empty, so the comparisons fail instead of the test
    // crashing.
    if (pipe == nullptr) return words;
    char buffer[512];
    std::string out;
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    std::istringstream lines(out);
    for (std::string word; std::getline(lines, word);)
        if (!word.empty()) words.insert(word);
    return words;
}

TEST(PlexoctlManPage, DocumentsEveryCommandAndOption) {
    const std::string page = plexo::ctl::man_page();
    // The version in the .TH line comes from the same constant that --version prints.
    EXPECT_TRUE(page.starts_with(".TH PLEXOCTL 1 \"\" \"plexoctl " + std::string(core::util::kPlexoVersion) + "\""));
    for (const Command& command : commands()) {
        // The command name must follow ".B plexoctl " at the start of a line. Options are matched
        // in escaped form, and action words are matched with a space on both sides so they are not
        // found inside longer words.
        EXPECT_NE(page.find("\n.B plexoctl " + roffName(command.name)), std::string::npos) << command.name;
        for (const auto& option : command.arguments.options)
            EXPECT_NE(page.find(roffName(option.name)), std::string::npos) << command.name << " " << option.name;
        for (const auto& action : command.arguments.actions)
            EXPECT_NE(page.find(" " + std::string(action.word) + " "), std::string::npos) << command.name << " " << action.word;
    }
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH COMMANDS", ".SH FILES", ".SH EXIT STATUS"})
        EXPECT_NE(page.find(section), std::string::npos) << section;
    // No line of a command's text may be taken for a roff request.
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(".") || line.starts_with("'")) {
            // The match is by prefix, so ".B" also admits ".BR" or ".BI"; every other line
            // starting with '.' or an apostrophe fails.
            EXPECT_TRUE(line.starts_with(".TH") || line.starts_with(".SH") || line.starts_with(".TP") ||
                        line.starts_with(".B") || line.starts_with(".I") || line.starts_with(".RS") ||
                        line.starts_with(".RE") || line.starts_with(".nf") || line.starts_with(".fi") ||
                        line.starts_with(".br"))
                << line;
        }
    }
}

TEST(PlexoctlCompletion, CompletesEveryCommandAndItsOptions) {
    const std::string script = plexo::ctl::bash_completion();
    std::set<std::string> names;
    for (const Command& command : commands()) names.insert(std::string(command.name));

    // The first word offers at least every command plus --version and help; after help, exactly
    // the command names are offered.
    const std::set<std::string> first = complete(script, "plexoctl ");
    for (const std::string& name : names) EXPECT_TRUE(first.contains(name)) << name;
    EXPECT_TRUE(first.contains("--version"));
    EXPECT_TRUE(first.contains("help"));
    EXPECT_EQ(complete(script, "plexoctl help "), names);

    for (const Command& command : commands()) {
        std::set<std::string> options{"--help"};
        for (const auto& option : command.arguments.options) options.insert(std::string(option.name));
        // The offered options must be exactly the command's options plus --help, and a leading
        // --json must not change which word counts as the command.
        EXPECT_EQ(complete(script, "plexoctl " + std::string(command.name) + " --"), options) << command.name;
        EXPECT_EQ(complete(script, "plexoctl --json " + std::string(command.name) + " --"), options) << command.name;

        // A command with actions offers their words first, and nothing after one.
        std::set<std::string> words;
        for (const auto& action : command.arguments.actions) words.insert(std::string(action.word));
        if (words.empty()) continue;
        // For a command with actions, an empty word offers exactly the action words. After the
        // alphabetically first one, nothing is offered.
        EXPECT_EQ(complete(script, "plexoctl " + std::string(command.name) + " "), words) << command.name;
        EXPECT_EQ(complete(script, "plexoctl --json " + std::string(command.name) + " "), words) << command.name;
        EXPECT_EQ(complete(script, "plexoctl " + std::string(command.name) + " " + *words.begin() + " "),
                  std::set<std::string>{})
            << command.name;
    }
}

}  // namespace
