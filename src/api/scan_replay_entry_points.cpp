// The entry points that keep a complete search's scan and show it to a new searcher again.
#include "fatsift/scan_replay.h"

#include <span>

#include "complete/fat_complete_search.h"

namespace {

// The cast gives null both for a null searcher and for a controller of another class, so the
// single null test in each entry point refuses both.
fatsift::CFatCompleteSearch* CompleteSearch(
    fatsift::ICompleteFileSystemSearchController* searcher) {
    return dynamic_cast<fatsift::CFatCompleteSearch*>(searcher);
}

}  // namespace

extern "C" {

FATSIFT_API int FatsiftSetScanSectorLog(fatsift::ICompleteFileSystemSearchController* searcher,
                                        fatsift::IScanSectorLog* log) {
    // Only the pointer is stored, so the log has to stay alive for as long as the search may use
    // it. A null log is accepted and stored like any other.
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    if (search == nullptr) {
        return 0;
    }
    search->sectorLog = log;
    return 1;
}

FATSIFT_API int FatsiftReplayScanSectors(fatsift::ICompleteFileSystemSearchController* searcher,
                                         fatsift::i64 first, fatsift::i64 count,
                                         fatsift::u32 effect, const fatsift::u8* bytes,
                                         fatsift::u32 length) {
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    // A null pointer is allowed only together with length 0, which stands for a call without
    // sector bytes.
    if (search == nullptr || (bytes == nullptr && length != 0)) {
        return 0;
    }
    const std::span<const fatsift::u8> sector = bytes != nullptr
                                                    ? std::span<const fatsift::u8>(bytes, length)
                                                    : std::span<const fatsift::u8>();
    // A result of 0 therefore means either refused arguments or a replay that the search itself
    // turned down.
    return search->ReplaySectors(first, count, effect, sector) ? 1 : 0;
}

FATSIFT_API int FatsiftReplayScanRuns(fatsift::ICompleteFileSystemSearchController* searcher,
                                      const fatsift::ScanSectorRun* runs, fatsift::u64 runCount,
                                      const fatsift::u8* keptBytes, fatsift::u64 keptLength) {
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    // Each array follows the same rule on its own: null needs a count of 0. Runs without kept
    // bytes are valid, and so is a call with neither.
    if (search == nullptr || (runs == nullptr && runCount != 0) ||
        (keptBytes == nullptr && keptLength != 0)) {
        return 0;
    }
    const std::span<const fatsift::ScanSectorRun> runSpan =
        runs != nullptr ? std::span<const fatsift::ScanSectorRun>(runs, runCount)
                        : std::span<const fatsift::ScanSectorRun>();
    const std::span<const fatsift::u8> kept =
        keptBytes != nullptr ? std::span<const fatsift::u8>(keptBytes, keptLength)
                             : std::span<const fatsift::u8>();
    return search->ReplayRuns(runSpan, kept) ? 1 : 0;
}

FATSIFT_API int FatsiftSaveContentMarks(fatsift::ICompleteFileSystemSearchController* searcher,
                                        fatsift::INodeArchive* archive) {
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    if (search == nullptr || archive == nullptr) {
        return 0;
    }
    // Saving reports no result, so the 1 below says that the arguments were usable and the save
    // ran, not that the archive took everything.
    search->SaveContentMarks(*archive);
    return 1;
}

FATSIFT_API int FatsiftLoadContentMarks(fatsift::ICompleteFileSystemSearchController* searcher,
                                        fatsift::INodeArchive* archive) {
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    if (search == nullptr || archive == nullptr) {
        return 0;
    }
    // Unlike the save, loading has a result of its own, and 0 covers both a refused argument and a
    // failed load.
    return search->LoadContentMarks(*archive) ? 1 : 0;
}

FATSIFT_API int FatsiftSaveTypedFiles(fatsift::ICompleteFileSystemSearchController* searcher,
                                      fatsift::INodeArchive* archive) {
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    if (search == nullptr || archive == nullptr) {
        return 0;
    }
    // Here too the returned 1 only confirms that the save was carried out.
    search->SaveTypedFiles(*archive);
    return 1;
}

FATSIFT_API int FatsiftLoadTypedFiles(fatsift::ICompleteFileSystemSearchController* searcher,
                                      fatsift::INodeArchive* archive) {
    fatsift::CFatCompleteSearch* search = CompleteSearch(searcher);
    if (search == nullptr || archive == nullptr) {
        return 0;
    }
    // The load's own outcome decides the result once both pointers have been accepted.
    return search->LoadTypedFiles(*archive) ? 1 : 0;
}
}
