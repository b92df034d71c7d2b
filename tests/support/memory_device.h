// An in-memory sector device with fault injection, for tests.
#pragma once

#include <optional>
#include <set>
#include <span>
#include <vector>

#include "fatsift/sector_reader.h"

namespace fatsift::testing {

// Serves sectors from a byte vector (the last partial sector, if any, is unreachable). Reads
// fail when they reach past the end or touch a sector marked with FailReadsAt; every call to
// ReadSectors is counted, failed ones included.
class MemoryDevice : public ISectorReader {
public:
    explicit MemoryDevice(std::vector<u8> bytes = {}, u32 sectorSize = 512);

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) override;
    // The reported count (see ReportSectorCount), else the sectors the bytes hold.
    u64 GetSectorCount() override;
    u32 GetBytesPerSector() override { return sectorSize_; }
    u64 GetBaseSector() override { return baseSector_; }

    // Reads touching `sector` fail from now on.
    void FailReadsAt(u64 sector) { failing_.insert(sector); }
    // Reports `count` sectors (0: the device does not know) whatever the bytes hold.
    void ReportSectorCount(u64 count) { reportedCount_ = count; }
    void SetBaseSector(u64 sector) { baseSector_ = sector; }

    u64 SectorsHeld() const { return bytes_.size() / sectorSize_; }
    std::size_t ReadCount() const { return reads_.size(); }
    // First sector of every ReadSectors call, in order.
    const std::vector<u64>& ReadStarts() const { return reads_; }

    std::vector<u8>& bytes() { return bytes_; }
    // The bytes of one sector; empty when the sector is not held.
    std::span<u8> Sector(u64 sector);

private:
    std::vector<u8> bytes_;
    u32 sectorSize_;
    u64 baseSector_ = 0;
    std::optional<u64> reportedCount_;
    std::set<u64> failing_;
    std::vector<u64> reads_;
};

}  // namespace fatsift::testing
