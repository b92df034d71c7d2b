/*
 * Offers each diagnostic line to the installed sink and writes it to standard output only when
 * there is none and the default is not muted.
 */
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

std::atomic<bool> defaultMuted{false};

}  // namespace

void WriteDiagnostic(std::string_view line) {
    // Deliver is asked first, so muting matters only when no sink took the line, and no line goes
    // to both places.
    if (!DiagnosticSlot().Deliver(line) && !defaultMuted.load(std::memory_order_relaxed)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void SetDiagnosticSink(DiagnosticSink sink) {
    DiagnosticSlot().Set(std::move(sink));
}

void MuteDefaultDiagnostics(bool muted) {
    defaultMuted.store(muted, std::memory_order_relaxed);
}

bool DiagnosticListening() {
    return DiagnosticSlot().Installed() || !defaultMuted.load(std::memory_order_relaxed);
}

}  // namespace fatsift
