#pragma once
// Finishing or undoing what a killed run left behind (power loss, a closed terminal, an out-of-memory
// kill), so that no person has to clean the store or the game folder by hand. Every store operation
// runs recover_store first, under the installed-mods lock; plexo and plexoctl run it when they start.
// The states it recognises, and what it does with each, are listed at the top of store_recovery.cpp.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mods/apply_plan.h"

namespace plexo::mods {

struct RecoveryReport {
    std::vector<std::string> repaired;        // one line per repair, "<what>：<path>"
    std::vector<std::string> store_failures;  // the store could not be brought to a consistent state
    std::vector<std::string> game_failures;   // game files of an interrupted change could not be settled

    bool store_ok() const { return store_failures.empty(); }
    bool ok() const { return store_failures.empty() && game_failures.empty(); }
    // "无法完成上次中断的操作：" and the first failure, or empty.
    std::string failure_message() const;
};

// Brings the store below `root` and the game files under `game_dir`/0000 back to the state the store
// records (installed mod folders, manifests, markers, order). `game_dir` may be empty or unusable:
// the game part is then left for a later run (the activation journal stays) and reported in
// game_failures only when a journal is waiting. Never throws. Takes the installed-mods lock itself.
RecoveryReport recover_store(const std::filesystem::path& root, const std::filesystem::path& game_dir);

// The activation journal P/mods/activation.journal: the game files an activation transaction is about
// to change, one UTF-8 path per line. It is written (synced) before the first game file changes and
// removed once the transaction is committed or fully rolled back; while it exists, recover_store
// rewrites those files to the recorded state. Throws std::runtime_error "无法写入 Mod 操作日志：<path>：<reason>".
void begin_activation(const std::filesystem::path& root, const ApplyPlan& plan);

// Removes the journal. False when it could not be removed (the next recovery then rewrites the
// listed files once more, which is harmless).
bool end_activation(const std::filesystem::path& root) noexcept;

// True when `name` is a temporary file name of the apply executor or the replace engine:
// "<name>.modapply.tmp" or ".modreplace.<digits>.<digits>.tmp".
bool is_game_temporary_name(std::string_view name);

}  // namespace plexo::mods
