// What a scan of every sector learnt, as the host keeps it to show a new searcher the same
// scan again without reading the device: the effect of each sector scanned, in runs, the bytes
// of the sectors that matter, and the content marks the scan left.
#pragma once

#include <span>
#include <vector>

#include "fatsift/scan_replay.h"
#include "fatsift/search_controller.h"
#include "fatsift/types.h"

namespace fatsift {

// Consecutive sectors of one effect (ScanSectorEffect).
using ScanSegment = ScanSectorRun;

class ScanRecord : public IScanSectorLog {
public:
    ScanRecord() = default;
    // A record of sectors of `bytesPerSector` bytes whose scan begins at `firstSector`.
    ScanRecord(i64 firstSector, u32 bytesPerSector)
        : first_(firstSector), end_(firstSector), bytesPerSector_(bytesPerSector) {}

    // Sectors must come in order from where the record ends; a kept sector with its bytes.
    void OnSector(i64 sector, u32 effect, const u8* bytes, u32 length) override;
    // The same for a run read back from a file: false when it does not continue the record,
    // has no sectors or an unknown effect, or its bytes (kept sectors only) are not `count`
    // sectors.
    bool Append(u64 count, u32 effect, std::span<const u8> bytes);

    // Room for `segments` more runs and `keptBytes` more bytes of kept sectors.
    void Reserve(u64 segments, u64 keptBytes);

    // Shows `searcher` every sector recorded again, in order; false when it refused one.
    bool Replay(ICompleteFileSystemSearchController& searcher) const;

    i64 FirstSector() const { return first_; }
    // One past the last sector recorded.
    i64 EndSector() const { return end_; }
    u32 BytesPerSector() const { return bytesPerSector_; }
    const std::vector<ScanSegment>& Segments() const { return segments_; }
    // The bytes of the kept sectors of `segment`, one of Segments().
    std::span<const u8> KeptBytes(const ScanSegment& segment) const;
    u64 KeptSectorCount() const { return keptBytes_.size() / bytesPerSector_; }

    // The searcher's content marks (FatsiftSaveContentMarks) as of the last update.
    std::vector<u8>& ContentMarks() { return contentMarks_; }
    const std::vector<u8>& ContentMarks() const { return contentMarks_; }
    // The searcher's typed files (FatsiftSaveTypedFiles) as of the last update; empty when
    // the record has none (the searcher then finds them in the kept sectors).
    std::vector<u8>& TypedFiles() { return typedFiles_; }
    const std::vector<u8>& TypedFiles() const { return typedFiles_; }

private:
    i64 first_ = 0;
    i64 end_ = 0;
    u32 bytesPerSector_ = 512;
    std::vector<ScanSegment> segments_;
    // Where each kept segment's bytes begin in keptBytes_, by segment index (0 for others).
    std::vector<u64> keptOffsets_;
    std::vector<u8> keptBytes_;
    std::vector<u8> contentMarks_;
    std::vector<u8> typedFiles_;
};

}  // namespace fatsift
