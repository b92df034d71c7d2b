// Defaults of the controller interfaces' non-pure slots.
#include "fatsift/search_controller.h"

#include <utility>

namespace fatsift {

// A controller that does not override this slot confirms no partition, and the candidate it was
// given stays untouched.
bool IFileSystemSearchController::VerifyPartition(ISectorReader*, const u8*, u64,
                                                  PartitionCandidate*) {
    return false;
}

// Only the pointer is kept, so the notifier must outlive its use by the controller.
void IFileSystemSearchController::SetNotifier(ISearchNotifier* value) {
    notifier = value;
}

void IFileSystemSearchController::SetFileSystemTypeHint(u32 type) {
    fsTypeHint = type;
}

// The second value is a length, not an end sector: first 100 and length 50 describe sectors 100 to
// 149.
void IFileSystemSearchController::SetSearchRange(u64 first, u64 length) {
    rangeStart = first;
    rangeLength = length;
}

IFileSystemSearchController::~IFileSystemSearchController() = default;

// The bitmap is referenced, not copied, so marks made through it land in the host's own storage.
void IQuickFileSystemSearchController::SetSectorBitmap(SectorBitmap* bitmap) {
    sectorBitmap = bitmap;
}

// The default ignores the volume information; a search that needs it has to override this.
void IQuickFileSystemSearchController::SetVolumeInfo(const FoundVolumeInfo*) {}

bool ICompleteFileSystemSearchController::Query10() {
    return false;
}
void ICompleteFileSystemSearchController::Noop11() {}
void ICompleteFileSystemSearchController::EnableRefinement() {}
void ICompleteFileSystemSearchController::SetOption8(u8 value) {
    option8 = value;
}
void ICompleteFileSystemSearchController::Noop14() {}
void ICompleteFileSystemSearchController::SetStopCallback(ISearchCallback*) {}
void ICompleteFileSystemSearchController::Noop25() {}
void ICompleteFileSystemSearchController::Noop26() {}
void ICompleteFileSystemSearchController::Noop27() {}
void ICompleteFileSystemSearchController::SetFoundVolumeCallback(FoundVolumeCallback callback) {
    // The callback arrives by value and is moved into place, which replaces the one set before.
    foundVolumeCallback = std::move(callback);
}
void ICompleteFileSystemSearchController::FinishScan(PartitionList*) {}

}  // namespace fatsift
