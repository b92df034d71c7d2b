// The standard-output copy of the geometry and FAT-analysis log lines.
#pragma once

#include <functional>
#include <string_view>

namespace fatsift {

using DiagnosticSink = std::function<void(std::string_view)>;

// Hands `line` as it is (its own line end included) to the diagnostic sink.
void WriteDiagnostic(std::string_view line);

// Installs the sink for diagnostic lines; an empty sink restores the default, which writes
// them to standard output.
void SetDiagnosticSink(DiagnosticSink sink);

// With `muted`, the default sink drops the lines instead of writing them to standard output
// (for a host that sends standard output nowhere); an installed sink still gets every line.
void MuteDefaultDiagnostics(bool muted);

// Whether a diagnostic line would reach anyone: a sink is installed, or the default one is
// not muted. A caller may ask first where building a line costs.
bool DiagnosticListening();

}  // namespace fatsift
