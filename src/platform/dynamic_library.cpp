/*
 * Loads libraries by bare file name, remembering each handle, and looks up symbols in them.
 */
#include "platform/dynamic_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

#include "platform/module_directory.h"

namespace fatsift {

void* LoadModuleLibrary(const std::string& fileName) {
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        return nullptr;
    }
    static std::mutex mutex;
    static std::map<std::string, void*> loaded;
    // Held across dlopen too, so two threads asking for one name cannot both load it.
    std::lock_guard lock(mutex);
    if (const auto found = loaded.find(fileName); found != loaded.end()) {
        return found->second;
    }
    // Only new names get here: after a change of FATSIFT_HOME, a name already loaded keeps its old
    // handle.
    const std::string path = ModuleDirectory() + fileName;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) {
        loaded.emplace(fileName, handle);
    }
    return handle;
}

void* FindExport(void* handle, const char* name) {
    if (handle == nullptr || name == nullptr) {
        return nullptr;
    }
    return dlsym(handle, name);
}

}  // namespace fatsift
