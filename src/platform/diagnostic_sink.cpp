#include "platform/diagnostic_sink.h"

#include <atomic>
#include <cstdio>

#include "platform/sink_slot.h"

namespace fatsift {
namespace {

SinkSlot& DiagnosticSlot() {
    static auto* const slot = new SinkSlot;  // never destroyed: lines may come during exit
    return *slot;
}

std::atomic<bool>& Discarding() {
    static std::atomic<bool> discarding{false};
    return discarding;
}

}  // namespace

void WriteDiagnostic(std::string_view line) {
    if (!DiagnosticListening()) {
        return;
    }
    if (!DiagnosticSlot().Deliver(line)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void SetDiagnosticSink(DiagnosticSink sink) {
    DiagnosticSlot().Set(std::move(sink));
    Discarding().store(false, std::memory_order_relaxed);
}

void DiscardDiagnostics() {
    Discarding().store(true, std::memory_order_relaxed);
}

bool DiagnosticListening() {
    return !Discarding().load(std::memory_order_relaxed);
}

}  // namespace fatsift
