// Ends the test process when a piece of work runs longer than it may, so that a hang is a
// failure with a message rather than a stalled test run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace fatsift::testing {

// From construction to destruction `what` may take `limit`; past that the process prints
// "<what> did not finish within N s" to standard error and aborts.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex lock_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace fatsift::testing
