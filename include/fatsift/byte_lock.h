// A lock held in one byte, for objects made by the hundred thousand whose lock is seldom
// contended: a std::mutex would take forty bytes of each.
#pragma once

#include <atomic>

namespace fatsift {

// Meets the standard's Lockable requirements, so std::lock_guard and std::unique_lock take
// it. A waiter sleeps on the byte instead of spinning. Neither copied nor moved.
class ByteLock {
public:
    ByteLock() = default;
    ByteLock(const ByteLock&) = delete;
    ByteLock& operator=(const ByteLock&) = delete;

    void lock() {
        while (locked_.exchange(true, std::memory_order_acquire)) {
            locked_.wait(true, std::memory_order_relaxed);
        }
    }
    bool try_lock() { return !locked_.exchange(true, std::memory_order_acquire); }
    void unlock() {
        locked_.store(false, std::memory_order_release);
        locked_.notify_one();
    }

private:
    std::atomic<bool> locked_{false};
};

}  // namespace fatsift
