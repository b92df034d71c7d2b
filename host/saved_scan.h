// A saved scan: what a scan of every sector learnt, in a file of its own, so that a later
// command rebuilds the same volumes without reading the whole device again, or goes on with
// a scan that was stopped. The file names the device it belongs to. docs/saved-scan-format.md
// describes the format.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "fatsift/sector_reader.h"
#include "fatsift/signature_index.h"
#include "fatsift/types.h"
#include "host/scan_record.h"

namespace fatsift {

inline constexpr u32 kSavedScanVersion = 2;
// The oldest version still read: it holds no typed files.
inline constexpr u32 kOldestSavedScanVersion = 1;
// The sectors the identity of a device is hashed from: its first ones and others spread
// evenly up to its last.
inline constexpr u32 kIdentityLeadingSectors = 4;
inline constexpr u32 kIdentitySpreadSectors = 12;

struct DeviceIdentity {
    u64 sectorCount = 0;
    u32 bytesPerSector = 0;
    u64 baseSector = 0;  // where the device begins in the image (--offset)
    u64 sampleHash = 0;  // of the sampled sectors' bytes
    bool operator==(const DeviceIdentity&) const = default;
};

// Reads the sampled sectors of `device` (a sector that cannot be read counts as one of zeros).
DeviceIdentity IdentifyDevice(ISectorReader& device);

struct SavedScan {
    DeviceIdentity device;
    // The region scanned, in the device's sectors, and how it was chosen ("whole device").
    u64 regionFirst = 0;
    u64 regionCount = 0;
    std::string heading;
    bool refinement = true;
    u32 fileSystemHint = kNoFileSystem;
    // Whether the scan reached the end of the region (else it can be resumed).
    bool complete = false;
    // Whether the content analysers examined the sectors: the index is theirs.
    bool contentAnalysed = false;
    ScanRecord record;
    SignatureIndex signatures;
    // Of a complete scan: the searcher's directory-sector records (SaveFileSets) and the
    // records of the volumes found, best first, each one CFATSearchedPartitionInfo::Save.
    std::vector<u8> fileSetRecords;
    u32 partitionCount = 0;
    std::vector<u8> partitionRecords;

    u64 SectorsScanned() const {
        return static_cast<u64>(record.EndSector() - record.FirstSector());
    }
};

std::vector<u8> EncodeSavedScan(const SavedScan& scan);
// The checksum that ends the file, of every byte before it.
u64 SavedScanChecksum(std::span<const u8> body);
// False, with the reason in `error`, for bytes that are not a whole saved scan of this
// version, or whose parts do not fit together (sectors outside the device or the region,
// counts beyond what the bytes hold).
bool DecodeSavedScan(std::span<const u8> bytes, SavedScan& scan, std::string& error);

// Writes the file under a temporary name beside `path`, flushed to the disk, and then renames
// it over `path`: a crash leaves the old file or the new one, never a part of one.
bool WriteSavedScan(const std::string& path, const SavedScan& scan, std::string& error);
bool ReadSavedScan(const std::string& path, SavedScan& scan, std::string& error);

// Why the scan does not belong to `device`, for the user; empty when it does.
std::string DeviceMismatch(const SavedScan& scan, const DeviceIdentity& device);

}  // namespace fatsift
