// libfatsift.so loaded at run time, the way a data-recovery host loads it.
#pragma once

#include <memory>
#include <string>

#include "fatsift/search_controller.h"

namespace fatsift::testing {

// The library's entry points, resolved once. When the executable also links libfatsift.so
// (the sanitizer build needs the library's type information at link time), dlopen answers
// that same loaded copy, so the library's process-wide objects still exist once.
class FatsiftLibrary {
public:
    // Loads the library at `path` (RTLD_NOW | RTLD_LOCAL) and resolves both factories. Each
    // path is loaded once per process and never unloaded (hosts keep it, and the leak checker
    // needs its code to name what it finds). Null on failure, with the reason in `error`.
    static const FatsiftLibrary* Load(const std::string& path, std::string* error = nullptr);

    // A new searcher from the exported factory; null when the factory stores none.
    std::unique_ptr<IQuickFileSystemSearchController> CreateQuickSearcher() const;
    std::unique_ptr<ICompleteFileSystemSearchController> CreateCompleteSearcher() const;
    // Any other export, or null.
    void* Symbol(const char* name) const;

private:
    using QuickFactory = int (*)(IQuickFileSystemSearchController**);
    using CompleteFactory = int (*)(ICompleteFileSystemSearchController**);

    void* handle_ = nullptr;
    QuickFactory createQuick_ = nullptr;
    CompleteFactory createComplete_ = nullptr;
};

}  // namespace fatsift::testing
