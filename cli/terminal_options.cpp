/*
 * Registers the terminal options shared by the commands and turns their parsed values into
 * environment settings. Registration comes first, then parsing fills TerminalOptions, and
 * ApplyTerminalOptions has to run before the library reads its variables.
 */
#include "cli/terminal_options.h"

#include <iconv.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <ostream>

#include "cli/exit_status.h"

namespace fatsift {

namespace {

bool CodePageKnown(const std::string& name) {
    // Opening a converter to UTF-8 is the test itself; it is closed again at once because just its
    // existence matters.
    const iconv_t converter = iconv_open("UTF-8", name.c_str());
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(converter);
    return true;
}

}  // namespace

void AddTerminalOptions(CLI::App& command, TerminalOptions& options) {
    command.add_flag("--no-progress", options.noProgress,
                     "Draw no progress bar (it is drawn only when standard error is a terminal)");
    command.add_flag("--verbose,-v", options.verbose,
                     "Show the library's trace messages on standard error");
    command.add_flag("--debug", options.debug,
                     "Show the library's diagnostic log lines on standard error");
    command.add_option("--codepage", options.codePage,
                       "Code page of short names, e.g. CP850 or CP932 (default CP437)");
}

int ApplyTerminalOptions(const TerminalOptions& options, std::ostream& err) {
    // The name is checked before anything is set, so a usage error leaves both variables
    // untouched. An empty name keeps an inherited FATSIFT_CODEPAGE.
    if (!options.codePage.empty()) {
        if (!CodePageKnown(options.codePage)) {
            err << "fatsift: unknown code page '" << options.codePage
                << "' (any name 'iconv -l' lists, e.g. CP437, CP850, CP1252, CP932)\n";
            return kExitUsage;
        }
        setenv("FATSIFT_CODEPAGE", options.codePage.c_str(), 1);
    }
    if (options.verbose) {
        setenv("FATSIFT_TRACE", "1", 1);
    }
    return 0;
}

bool WantsProgressBar(const TerminalOptions& options) {
    // True means that no option forbids the bar; the terminal test is not made here.
    return !options.noProgress && !options.verbose && !options.debug;
}

}  // namespace fatsift
