// The library's searchers, created through its exported factories and owned by the host.
#pragma once

#include <memory>

#include "fatsift/fatsift.h"

namespace fatsift {

struct SearcherDeleter {
    void operator()(IQuickFileSystemSearchController* searcher) const { delete searcher; }
    void operator()(ICompleteFileSystemSearchController* searcher) const { delete searcher; }
};
using QuickSearcher = std::unique_ptr<IQuickFileSystemSearchController, SearcherDeleter>;
using CompleteSearcher = std::unique_ptr<ICompleteFileSystemSearchController, SearcherDeleter>;

// Null when the library cannot create one.
QuickSearcher CreateQuickSearcher();
CompleteSearcher CreateCompleteSearcher();

}  // namespace fatsift
