// The folder where the library looks for its plug-in and settings files, as a host sees it.
#pragma once

#include <string>

namespace fatsift {

// $FATSIFT_HOME when it is set and not empty, else the folder of the running executable;
// with a trailing '/'. Empty when neither can be told.
std::string ModuleFolder();

}  // namespace fatsift
