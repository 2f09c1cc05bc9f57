/*
 * Keeps the test hook in a shared_ptr guarded by a mutex, with an atomic flag so that the usual
 * no-hook case skips the lock. set_fault_hook swaps the pointer under the mutex and then updates
 * the flag.
 */
#include "mods/mod_replace/fault_injection.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace mod_replace {

namespace {

std::mutex hook_mutex;
std::shared_ptr<const testing::FaultHook> current_hook;
std::atomic<bool> hook_installed{false};

}  // namespace

void testing::set_fault_hook(FaultHook hook) {
    std::lock_guard lock(hook_mutex);
    if (hook) {
        current_hook = std::make_shared<const FaultHook>(std::move(hook));
    } else {
        current_hook.reset();
    }
    hook_installed.store(current_hook != nullptr, std::memory_order_release);
}

int detail::injected_fault(FailureStage stage, const std::filesystem::path& target) {
    if (!hook_installed.load(std::memory_order_acquire)) return 0;
    std::shared_ptr<const testing::FaultHook> hook;
    {
        std::lock_guard lock(hook_mutex);
        // The local copy keeps the hook alive even if set_fault_hook replaces it while the hook
        // runs.
        hook = current_hook;
    }
    // Called without the mutex so that a hook may block or install another hook.
    return hook ? (*hook)(stage, target) : 0;
}

}  // namespace mod_replace
