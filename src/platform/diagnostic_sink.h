// The standard-output copy of the geometry and FAT-analysis log lines.
#pragma once

#include <functional>
#include <string_view>

namespace fatsift {

using DiagnosticSink = std::function<void(std::string_view)>;

// Hands `line` as it is (its own line end included) to the diagnostic sink.
void WriteDiagnostic(std::string_view line);

// Installs the sink for diagnostic lines; an empty sink restores the default, which writes
// them to standard output. Installing one ends a DiscardDiagnostics.
void SetDiagnosticSink(DiagnosticSink sink);

// Drops every diagnostic line from now on, until SetDiagnosticSink; the writers then format
// none (DiagnosticListening).
void DiscardDiagnostics();

// Whether a diagnostic line would go anywhere: false only while discarding.
bool DiagnosticListening();

}  // namespace fatsift
