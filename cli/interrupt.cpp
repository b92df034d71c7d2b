#include "cli/interrupt.h"

#include <atomic>
#include <csignal>

namespace fatsift {

namespace {

// Lock-free, so the handler may set it.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnInterrupt(int) {
    interrupted.store(true, std::memory_order_relaxed);
}

}  // namespace

void InstallInterruptHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND: a second Ctrl-C ends a command that does not stop soon enough.
        // SA_RESTART: reads of the device are not cut short by the first one.
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        return sigaction(SIGINT, &action, nullptr) == 0;
    }();
    (void)installed;
}

bool InterruptRequested() {
    return interrupted.load(std::memory_order_relaxed);
}

void RequestInterrupt() {
    interrupted.store(true, std::memory_order_relaxed);
}

void ClearInterruptRequest() {
    interrupted.store(false, std::memory_order_relaxed);
}

}  // namespace fatsift
