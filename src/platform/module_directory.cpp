/*
 * Finds the folder for companion files: the environment override is tried on each call, while the
 * executable's folder is worked out once and reused.
 */
#include "platform/module_directory.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fatsift {
namespace {

std::string ExecutableDirectory() {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) {
        return {};
    }
    std::string folder = exe.parent_path().string();
    // An executable directly under the root has the parent "/", which must not become "//".
    if (folder.empty() || folder.back() != '/') {
        folder += '/';
    }
    return folder;
}

}  // namespace

std::string ModuleDirectory() {
    if (const char* home = std::getenv("FATSIFT_HOME"); home != nullptr && *home != '\0') {
        std::string folder = home;
        if (folder.back() != '/') {
            folder += '/';
        }
        return folder;
    }
    // The executable does not move while the process runs.
    static const std::string executableDirectory = ExecutableDirectory();
    // An empty result from a failed first lookup is kept too.
    return executableDirectory;
}

}  // namespace fatsift
