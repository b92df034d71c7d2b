/*
 * Builds paths by plain concatenation, so ModuleDirectory() has to supply the separator.
 */
#include "config/module_files.h"

#include "platform/module_directory.h"

namespace fatsift {

std::string ModuleFilePath(std::string_view fileName) {
    std::string path = ModuleDirectory();
    path += fileName;
    return path;
}

}  // namespace fatsift
