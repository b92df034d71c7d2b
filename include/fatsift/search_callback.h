// The host's callback for a running quick search (second argument of Search).
#pragma once

#include "fatsift/search_progress.h"
#include "fatsift/types.h"

namespace fatsift {

// Slots are called by position: keep the declaration order. The library calls slots 1, 2, 6
// and 17; the others are placeholders with do-nothing defaults.
class ISearchCallback {
public:
    virtual u32 Unused0() { return 0; }
    // Receives a progress record; called only when WantsProgress returned true just before.
    virtual void ReportProgress(const SearchProgress* progress) { (void)progress; }
    // Non-zero while the host lets the search run. 0 stops the search, and after the search
    // turns its result into kResultNotRunning.
    virtual u32 IsRunning() { return 1; }
    virtual u32 Unused3() { return 0; }
    virtual u32 Unused4() { return 0; }
    virtual u32 Unused5() { return 0; }
    // Asked before each progress record.
    virtual bool WantsProgress() { return false; }
    virtual u32 Unused7() { return 0; }
    virtual u32 Unused8() { return 0; }
    virtual u32 Unused9() { return 0; }
    virtual u32 Unused10() { return 0; }
    virtual u32 Unused11() { return 0; }
    virtual u32 Unused12() { return 0; }
    virtual u32 Unused13() { return 0; }
    virtual u32 Unused14() { return 0; }
    virtual u32 Unused15() { return 0; }
    virtual u32 Unused16() { return 0; }
    // Asked only when IsRunning was non-zero; true stops the search.
    virtual bool IsStopRequested() { return false; }

    virtual ~ISearchCallback() = default;
};

}  // namespace fatsift
