#include "quick/fat_quick_search.h"

#include <span>
#include <vector>

#include "fatsift/boot_sector.h"
#include "fatsift/result_codes.h"
#include "fatsift/sector_reader.h"
#include "util/byte_order.h"

namespace fatsift {

CFATQuickSearch::CFATQuickSearch() = default;

CFATQuickSearch::~CFATQuickSearch() = default;

void CFATQuickSearch::SetResultSink(IResultSink* sink) {
    resultSink = sink;
}

void CFATQuickSearch::GetSearchedPartitions(PartitionList* out) {
    if (out != nullptr) {
        out->push_back(&partition);
    }
}

namespace {

// One sector of the device, read into a buffer of the device's sector size.
class SectorProbe {
public:
    explicit SectorProbe(ISectorReader& device)
        : device_(device), buffer_(device.GetBytesPerSector()) {}

    bool Read(u64 sector) {
        return !buffer_.empty() && device_.ReadSectors(buffer_.data(), sector, 1, 0) != 0;
    }
    std::span<const u8> bytes() const { return buffer_; }

    bool IsBootSector() {
        BootSectorInfo boot(buffer_.data(), static_cast<u32>(buffer_.size()));
        return RecogniseBootSector(boot) != kNoFileSystem;
    }
    bool HasFatSignature() const { return ClassifyFatSignature(buffer_) != kNoFileSystem; }

private:
    ISectorReader& device_;
    std::vector<u8> buffer_;
};

}  // namespace

bool CFATQuickSearch::VerifyPartition(ISectorReader* verifyDevice, const u8* bootSector, u64,
                                      PartitionCandidate* candidate) {
    if (verifyDevice == nullptr || bootSector == nullptr || candidate == nullptr) {
        return false;
    }
    BootSectorInfo boot(bootSector, verifyDevice->GetBytesPerSector());
    if (RecogniseBootSector(boot) != kFat32) {
        return false;
    }
    SectorProbe probe(*verifyDevice);
    const u64 start = candidate->startSector;
    const u64 reserved = boot.ReservedSectors();
    if (!probe.Read(start + kBackupBootSector)) {
        return false;
    }
    if (!probe.IsBootSector()) {
        if (!probe.Read(start + reserved)) {
            return false;
        }
        if (!probe.HasFatSignature()) {
            // The proposed sector may itself be the backup boot sector.
            if (start < kBackupBootSector || !probe.Read(start - kBackupBootSector + reserved) ||
                !probe.HasFatSignature()) {
                return false;
            }
            candidate->startSector = start - kBackupBootSector;
        }
    }
    candidate->sectorCount = LoadLe32(bootSector + 32);
    candidate->type = kFat32;
    return true;
}

u32 CFATQuickSearch::Search(ISectorReader* searchDevice, ISearchCallback* searchCallback) {
    if (searchDevice == nullptr) {
        return kResultNoDevice;
    }
    device = searchDevice;
    callback = searchCallback;
    return kResultOk;
}

void CFATQuickSearch::SetVolumeInfo(const FoundVolumeInfo* info) {
    if (info != nullptr) {
        displayName = info->description;
    }
}

}  // namespace fatsift
