#include "platform/exit_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>

namespace platform {

struct ExitSignalWatcher::Impl {
    sigset_t signals{};
    sigset_t previous{};
    std::atomic<bool> stopping{false};
    std::function<void()> onSignal;
    std::thread thread;
};

ExitSignalWatcher::ExitSignalWatcher(std::function<void()> onSignal) {
    auto impl = std::make_unique<Impl>();
    impl->onSignal = std::move(onSignal);
    sigemptyset(&impl->signals);
    sigaddset(&impl->signals, SIGINT);
    sigaddset(&impl->signals, SIGTERM);
    sigaddset(&impl->signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &impl->signals, &impl->previous) != 0) {
        return;
    }
    impl->thread = std::thread([impl = impl.get()] {
        for (;;) {
            int signal = 0;
            if (sigwait(&impl->signals, &signal) != 0) continue;
            if (impl->stopping.load()) return;
            if (impl->onSignal) impl->onSignal();
        }
    });
    impl_ = std::move(impl);
    active_ = true;
}

ExitSignalWatcher::~ExitSignalWatcher() {
    if (impl_ == nullptr) return;
    impl_->stopping.store(true);
    // The watcher is the only thread waiting for these signals, so one aimed at it ends its sigwait.
    pthread_kill(impl_->thread.native_handle(), SIGTERM);
    impl_->thread.join();
    // A signal that arrived meanwhile stays pending; consume it before the old mask would deliver it.
    sigset_t pending;
    sigpending(&pending);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        if (sigismember(&pending, signal) == 1) {
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            int taken = 0;
            sigwait(&one, &taken);
        }
    }
    pthread_sigmask(SIG_SETMASK, &impl_->previous, nullptr);
}

}  // namespace platform
