// The command line as the outputs that record how they were made show it.
#pragma once

#include <string>

namespace fatsift {

// The arguments joined by spaces, each as a POSIX shell would take it back: quoted with '…'
// when it holds anything but letters, digits and "_-./:=,+@%", control characters and bytes
// that are not UTF-8 written as "\xHH" (as listings escape names).
std::string CommandLineText(int argc, const char* const* argv);

}  // namespace fatsift
