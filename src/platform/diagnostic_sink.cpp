#include "platform/diagnostic_sink.h"

#include <cstdio>

#include "platform/sink_slot.h"

namespace fatsift {
namespace {

SinkSlot& DiagnosticSlot() {
    static auto* const slot = new SinkSlot;  // never destroyed: lines may come during exit
    return *slot;
}

}  // namespace

void WriteDiagnostic(std::string_view line) {
    if (!DiagnosticSlot().Deliver(line)) {
        std::fwrite(line.data(), 1, line.size(), stdout);
    }
}

void SetDiagnosticSink(DiagnosticSink sink) {
    DiagnosticSlot().Set(std::move(sink));
}

}  // namespace fatsift
