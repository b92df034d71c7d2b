/*
 * Starts a thread that waits on a condition variable until the destructor sets a flag or the limit
 * passes; in the latter case it aborts the process.
 */
#include "support/watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace fatsift::testing {

Watchdog::Watchdog(std::chrono::seconds limit, std::string what) {
    thread_ = std::thread([this, limit, what = std::move(what)] {
        std::unique_lock<std::mutex> guard(lock_);
        // The predicate handles spurious wake-ups and a notify sent before the wait began.
        if (!done_.wait_for(guard, limit, [this] { return finished_; })) {
            std::fprintf(stderr, "%s did not finish within %lld s\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
}

Watchdog::~Watchdog() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        finished_ = true;
    }
    done_.notify_one();
    thread_.join();
}

}  // namespace fatsift::testing
