// The two exported entry points.
#include "complete/fat_complete_search.h"
#include "fatsift/fatsift.h"
#include "quick/fat_quick_search.h"

extern "C" {

// Returns 1 with the new searcher in `out`. When its memory cannot be allocated, `out` is set to
// null and the result is 0.
FATSIFT_API int QvCreateFATSearcher(fatsift::ICompleteFileSystemSearchController** out) {
    if (out == nullptr) {
        return 0;
    }
    *out = new (std::nothrow) fatsift::CFatCompleteSearch();
    return *out != nullptr ? 1 : 0;
}

// Same contract as above: a null `out` gives 0 before anything is created.
FATSIFT_API int QvCreateFATQuickSearcher(fatsift::IQuickFileSystemSearchController** out) {
    if (out == nullptr) {
        return 0;
    }
    *out = new (std::nothrow) fatsift::CFATQuickSearch();
    return *out != nullptr ? 1 : 0;
}
}
