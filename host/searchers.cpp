/*
 * Calls the library's exported factories and gives the host ownership of what they create; a
 * pointer left null yields an empty handle.
 */
#include "host/searchers.h"

namespace fatsift {

QuickSearcher CreateQuickSearcher() {
    IQuickFileSystemSearchController* created = nullptr;
    QvCreateFATQuickSearcher(&created);
    return QuickSearcher(created);
}

CompleteSearcher CreateCompleteSearcher() {
    ICompleteFileSystemSearchController* created = nullptr;
    QvCreateFATSearcher(&created);
    return CompleteSearcher(created);
}

}  // namespace fatsift
