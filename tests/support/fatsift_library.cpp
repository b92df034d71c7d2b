/*
 * Opens the shared library with dlopen, looks up its two factory functions and wraps the searchers
 * they create in owning pointers. Load must succeed first, since the other methods use the handle
 * and pointers it stored. Its results sit in a process-wide map keyed by the path as spelled.
 */
#include "support/fatsift_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace fatsift::testing {

const FatsiftLibrary* FatsiftLibrary::Load(const std::string& path, std::string* error) {
    static std::mutex lock;
    // Map elements do not move when others are added, so pointers handed out earlier stay valid.
    static std::map<std::string, FatsiftLibrary> loaded;
    // Held through dlopen and the insertion, so two threads cannot both add one path. Failures are
    // not stored, and a later call tries again.
    const std::lock_guard<std::mutex> guard(lock);
    if (const auto found = loaded.find(path); found != loaded.end()) {
        return &found->second;
    }
    // RTLD_NOW makes unresolved functions fail here and not at their first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) {
            const char* reason = dlerror();
            *error = reason != nullptr ? reason : "cannot load " + path;
        }
        return nullptr;
    }
    FatsiftLibrary library;
    library.handle_ = handle;
    library.createQuick_ =
        reinterpret_cast<QuickFactory>(dlsym(handle, "QvCreateFATQuickSearcher"));
    library.createComplete_ =
        reinterpret_cast<CompleteFactory>(dlsym(handle, "QvCreateFATSearcher"));
    if (library.createQuick_ == nullptr || library.createComplete_ == nullptr) {
        if (error != nullptr) {
            *error = path + " does not export both searcher factories";
        }
        return nullptr;  // the handle stays open, like every other one
    }
    return &loaded.emplace(path, library).first->second;
}

std::unique_ptr<IQuickFileSystemSearchController> FatsiftLibrary::CreateQuickSearcher() const {
    // Stays null if the factory stores nothing; its int result is not consulted.
    IQuickFileSystemSearchController* searcher = nullptr;
    createQuick_(&searcher);
    return std::unique_ptr<IQuickFileSystemSearchController>(searcher);
}

std::unique_ptr<ICompleteFileSystemSearchController> FatsiftLibrary::CreateCompleteSearcher()
    const {
    ICompleteFileSystemSearchController* searcher = nullptr;
    createComplete_(&searcher);
    return std::unique_ptr<ICompleteFileSystemSearchController>(searcher);
}

void* FatsiftLibrary::Symbol(const char* name) const {
    return name != nullptr ? dlsym(handle_, name) : nullptr;
}

}  // namespace fatsift::testing
