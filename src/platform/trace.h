// Trace messages: one printf-formatted line per call, handed to a process-wide sink.
#pragma once

#include <functional>
#include <string_view>

namespace fatsift {

using TraceSink = std::function<void(std::string_view)>;

// Formats one trace line and hands it to the trace sink. A null format is ignored.
void ReleaseTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Whether a trace line would reach anyone: a sink is installed, or FATSIFT_TRACE is set for
// the default one. A caller may ask first where building a line's arguments costs.
bool TraceListening();

// Installs the sink that receives every trace line as formatted (no line end added). An
// empty sink restores the default, which writes the line and a '\n' (unless the line ends
// in one) to standard error when the environment variable FATSIFT_TRACE is set, else drops it.
void SetTraceSink(TraceSink sink);

}  // namespace fatsift
