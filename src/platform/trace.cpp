/*
 * Formats trace lines and offers them to the installed sink, falling back to standard error.
 */
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/format_line.h"
#include "platform/sink_slot.h"

namespace fatsift {
namespace {

SinkSlot& TraceSlot() {
    static auto* const slot = new SinkSlot;  // never destroyed: lines may come during exit
    return *slot;
}

bool DefaultSinkWrites() {
    // Only presence counts, so an empty value or "0" switches it on too.
    return std::getenv("FATSIFT_TRACE") != nullptr;
}

void WriteToStandardError(std::string_view line) {
    if (!DefaultSinkWrites()) {
        return;
    }
    std::string text(line);
    if (text.empty() || text.back() != '\n') {
        text += '\n';
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace

bool TraceListening() {
    return TraceSlot().Installed() || DefaultSinkWrites();
}

void ReleaseTrace(const char* format, ...) {
    // Tested before formatting, so a call nobody hears builds no string.
    if (format == nullptr || !TraceListening()) {
        return;
    }
    std::va_list args;
    va_start(args, format);
    const std::string line = FormatLine(format, args);
    va_end(args);
    if (!TraceSlot().Deliver(line)) {
        // The sink may have been removed since the test above, so the environment variable is
        // asked again inside.
        WriteToStandardError(line);
    }
}

void SetTraceSink(TraceSink sink) {
    TraceSlot().Set(std::move(sink));
}

}  // namespace fatsift
