// A process-wide, replaceable line sink, shared by the trace and diagnostic outputs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace fatsift {

using LineSink = std::function<void(std::string_view)>;

// Holds the installed sink. A line goes to the sink that was installed when the line was
// handed over; the sink runs outside the lock, so it may itself write lines or replace the
// sink.
class SinkSlot {
public:
    // An empty sink puts the default back.
    void Set(LineSink sink) {
        auto installed = sink ? std::make_shared<const LineSink>(std::move(sink)) : nullptr;
        std::lock_guard lock(mutex_);
        installed_.store(installed != nullptr, std::memory_order_relaxed);
        sink_ = std::move(installed);
    }

    // Whether a sink is installed, without taking the lock.
    bool Installed() const { return installed_.load(std::memory_order_relaxed); }

    // Hands `line` to the installed sink; false when none is installed.
    bool Deliver(std::string_view line) const {
        std::shared_ptr<const LineSink> sink;
        {
            std::lock_guard lock(mutex_);
            sink = sink_;
        }
        if (!sink) {
            return false;
        }
        (*sink)(line);
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const LineSink> sink_;
    std::atomic<bool> installed_{false};
};

}  // namespace fatsift
