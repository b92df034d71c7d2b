// The progress record a search hands to ISearchCallback::ReportProgress.
#pragma once

#include <cstddef>

#include "fatsift/types.h"

namespace fatsift {

// A 2080-byte record, zero-filled and then set as below. The host must not keep the pointer.
struct SearchProgress {
    u32 kind = 0;  // 2 for the searches' progress reports
    u32 reserved0 = 0;
    u64 total = 0;  // 100
    u64 done = 0;   // percentage done, 0 to 100
    u8 reserved[2056] = {};
};

static_assert(sizeof(SearchProgress) == 2080);
static_assert(offsetof(SearchProgress, kind) == 0);
static_assert(offsetof(SearchProgress, total) == 8);
static_assert(offsetof(SearchProgress, done) == 16);

inline constexpr u32 kProgressKindSearch = 2;

}  // namespace fatsift
