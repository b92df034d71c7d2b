/*
 * Turns an argument vector into one line of shell text, escaping each argument first and quoting
 * it only where the result needs it.
 */
#include "cli/command_line.h"

#include <string_view>

#include "cli/tree_output.h"

namespace fatsift {

namespace {

// An empty argument needs quotes, or it would vanish from the line.
bool NeedsNoQuotes(std::string_view argument) {
    if (argument.empty()) {
        return false;
    }
    for (const char c : argument) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') ||
                           std::string_view("_-./:=,+@%").find(c) != std::string_view::npos;
        if (!plain) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string CommandLineText(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) {
            line += ' ';
        }
        const std::string argument = EscapeText(argv[i] != nullptr ? argv[i] : "");
        if (NeedsNoQuotes(argument)) {
            line += argument;
            continue;
        }
        line += '\'';
        for (const char c : argument) {
            // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote
            // and reopens them: it's becomes 'it'\''s'.
            line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        line += '\'';
    }
    return line;
}

}  // namespace fatsift
