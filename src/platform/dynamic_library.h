// Plug-in libraries that live in the module directory.
#pragma once

#include <string>

namespace fatsift {

// Loads the shared library `fileName` from the module directory (RTLD_NOW | RTLD_LOCAL) and
// returns its handle. A library is loaded once per process: later calls with the same name
// answer the same handle, and it is never unloaded. Null when the library is missing or
// cannot be loaded (a later call tries again), and for a name that is empty or holds a '/'
// (only plain file names are looked up, never paths).
void* LoadModuleLibrary(const std::string& fileName);

// The address of the exported symbol `name` in a library loaded above; null when the handle
// or name is null or the library has no such export.
void* FindExport(void* handle, const char* name);

}  // namespace fatsift
