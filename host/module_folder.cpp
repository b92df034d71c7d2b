/*
 * Gives a folder path ending in '/': FATSIFT_HOME when it is set and not empty, else the running
 * executable's folder, read from Linux's /proc, or an empty string when that fails.
 */
#include "host/module_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fatsift {

std::string ModuleFolder() {
    if (const char* home = std::getenv("FATSIFT_HOME"); home != nullptr && *home != '\0') {
        std::string folder = home;
        return folder.back() == '/' ? folder : folder + '/';
    }
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !executable.has_parent_path()) {
        return {};
    }
    return executable.parent_path().string() + '/';
}

}  // namespace fatsift
