// What a host needs to keep a complete search's scan and show it to a new searcher again
// without reading every sector: the effect each scanned sector had on the searcher, the
// sectors whose bytes matter, and the content marks the scan left. Entry points of their own,
// so that the controller's slots stay as they are.
#pragma once

#include "fatsift/export.h"
#include "fatsift/node_archive.h"
#include "fatsift/search_controller.h"
#include "fatsift/types.h"

namespace fatsift {

// What one sector of ScanSectors did to the searcher, as far as showing the scan again needs.
enum ScanSectorEffect : u32 {
    // The read failed: the sector changed nothing.
    kScanSectorUnread = 0,
    // Its head is empty: it lengthens the run of directory sectors it lies in.
    kScanSectorEmpty = 1,
    // Nothing the scan keeps: it ends the runs of directory and FAT sectors.
    kScanSectorPlain = 2,
    // Its bytes matter (a boot sector, a FAT, a directory, ...): it must be shown again as is.
    kScanSectorKept = 3,
    // Skipped by the host's bitmap: it ends the run of directory sectors.
    kScanSectorSkipped = 4,
};
inline constexpr u32 kScanSectorEffectCount = 5;

// Consecutive sectors of one effect, as FatsiftReplayScanRuns takes them.
struct ScanSectorRun {
    i64 first = 0;
    u64 count = 0;
    u32 effect = kScanSectorUnread;
};

// The host's record of a scan, told of every sector ScanSectors handles, in order, on the
// scanning thread. `bytes` (the sector size) is given for kept sectors only, else null; it is
// the searcher's and valid during the call only.
class IScanSectorLog {
public:
    virtual void OnSector(i64 sector, u32 effect, const u8* bytes, u32 length) = 0;
    virtual ~IScanSectorLog() = default;
};

}  // namespace fatsift

extern "C" {

// Tells `searcher` (made by QvCreateFATSearcher) of `log`, null for none; the log must
// outlive its use. Returns 0 for a searcher of another kind.
FATSIFT_API int FatsiftSetScanSectorLog(fatsift::ICompleteFileSystemSearchController* searcher,
                                        fatsift::IScanSectorLog* log);

// Shows `searcher` `count` sectors from `first` again with the effect they had when they were
// scanned, in the order they were scanned, as ScanSectors would after PrepareSearch (the
// content marks excepted: they come back with FatsiftLoadContentMarks). Kept sectors come
// with their bytes: `length` must be `count` sectors; other effects take none. Returns 0 when
// nothing was shown (another searcher, no sector reader, sectors beyond the device, an
// unknown effect, wrong bytes), else 1.
FATSIFT_API int FatsiftReplayScanSectors(fatsift::ICompleteFileSystemSearchController* searcher,
                                         fatsift::i64 first, fatsift::i64 count,
                                         fatsift::u32 effect, const fatsift::u8* bytes,
                                         fatsift::u32 length);

// Shows `searcher` the runs of an earlier scan again, in order, as FatsiftReplayScanSectors
// shows each; the kept runs take their bytes from `keptBytes` in turn, which must hold them
// all and nothing more. Every run is checked before any is shown: returns 0, having shown
// nothing, when one would be refused, else 1.
FATSIFT_API int FatsiftReplayScanRuns(fatsift::ICompleteFileSystemSearchController* searcher,
                                      const fatsift::ScanSectorRun* runs, fatsift::u64 runCount,
                                      const fatsift::u8* keptBytes, fatsift::u64 keptLength);

// Writes the content marks the scan has left so far to `archive`; returns 0 for another
// searcher or a null archive.
FATSIFT_API int FatsiftSaveContentMarks(fatsift::ICompleteFileSystemSearchController* searcher,
                                        fatsift::INodeArchive* archive);

// Writes the typed files the scan has found so far (the directory entries whose names tell a
// file type, in sector order) to `archive`; returns 0 for another searcher or a null archive.
FATSIFT_API int FatsiftSaveTypedFiles(fatsift::ICompleteFileSystemSearchController* searcher,
                                      fatsift::INodeArchive* archive);

// Reads typed files that FatsiftSaveTypedFiles wrote, replacing the searcher's, after
// SetSectorReader; kept sectors shown again after it do not find them a second time. Returns
// 0 and leaves the searcher to find them itself when the record is cut short, names a type
// or a sector that cannot be, or is out of sector order.
FATSIFT_API int FatsiftLoadTypedFiles(fatsift::ICompleteFileSystemSearchController* searcher,
                                      fatsift::INodeArchive* archive);

// Reads content marks that FatsiftSaveContentMarks wrote, replacing the searcher's, after
// SetSectorReader (the marks are checked against the device's size). Returns 0 and leaves
// the searcher without marks when the record is cut short or does not fit the device.
FATSIFT_API int FatsiftLoadContentMarks(fatsift::ICompleteFileSystemSearchController* searcher,
                                        fatsift::INodeArchive* archive);
}
