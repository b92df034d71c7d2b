// Options that `list` and `recover` share for people at a terminal: progress, trace messages,
// diagnostic logs and the short-name code page.
#pragma once

#include <iosfwd>
#include <string>

namespace CLI {
class App;
}

namespace fatsift {

struct TerminalOptions {
    bool noProgress = false;
    bool verbose = false;
    bool debug = false;
    std::string codePage;
};

// Adds --no-progress, --verbose, --debug and --codepage to `command`.
void AddTerminalOptions(CLI::App& command, TerminalOptions& options);

// Prepares the process before the first search: --verbose sets FATSIFT_TRACE (the library's
// trace messages then go to standard error), --codepage sets FATSIFT_CODEPAGE (read by the
// library when it first decodes a short name). Returns 0, or the usage status 2 after a
// message to `err` when the code page is unknown.
int ApplyTerminalOptions(const TerminalOptions& options, std::ostream& err);

// Whether a progress bar may be drawn: not with --no-progress, and not while trace or
// diagnostic lines share standard error with it.
bool WantsProgressBar(const TerminalOptions& options);

}  // namespace fatsift
