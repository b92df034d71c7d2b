// The module directory: the folder that settings files, debug logs and the analyser plugin
// are looked up in.
#pragma once

#include <string>

namespace fatsift {

// The folder of the running executable (/proc/self/exe), ending in '/'. When the environment
// variable FATSIFT_HOME is set and not empty, its value is used instead, with a '/' added when
// it does not end in one; the variable is read on every call. Empty when the executable's
// path cannot be found.
std::string ModuleDirectory();

}  // namespace fatsift
