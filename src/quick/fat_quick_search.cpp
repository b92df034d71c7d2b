/*
 * Runs the quick search of one FAT volume and checks partitions that the host proposes. Search
 * guards RunSearch against exceptions; RunSearch accepts the boot sector at sector 0 or its
 * backup, loads the FAT copies, works out the geometry and label, and lets a worker traverse the
 * tree. The partition record, device and callback are members that the worker reaches through the
 * searcher, so they are set before it is created. VerifyPartition works on its own and changes
 * only the candidate.
 */
#include "quick/fat_quick_search.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/trace_messages.h"
#include "deepscan/fat_table_analysis.h"
#include "fat/double_fat_table.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/result_codes.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_notifier.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"
#include "platform/trace.h"
#include "quick/fat_quick_search_worker.h"
#include "quick/volume_label.h"
#include "util/byte_order.h"

namespace fatsift {

CFATQuickSearch::CFATQuickSearch() = default;

CFATQuickSearch::~CFATQuickSearch() {
    // The registry is reached through one shared instance, not owned by this object. Node pointers
    // obtained from a search must not be used after the searcher is gone.
    CNodeRegistry::Instance().DeleteAll();
}

void CFATQuickSearch::SetResultSink(IResultSink* sink) {
    resultSink = sink;
}

void CFATQuickSearch::GetSearchedPartitions(PartitionList* out) {
    if (out != nullptr) {
        // The list gets a pointer to the member, so it is valid only while the searcher lives, and
        // the next Search rewrites the same record.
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
        // A device that reports a sector size of 0 leaves the buffer empty, and each read then
        // fails without reaching the device.
        return !buffer_.empty() && device_.ReadSectors(buffer_.data(), sector, 1, 0) != 0;
    }
    std::span<const u8> bytes() const { return buffer_; }

    // Judges whatever the last Read left in the buffer, so it means something only after a
    // successful one.
    bool IsBootSector() {
        BootSectorInfo boot(buffer_.data(), static_cast<u32>(buffer_.size()));
        return RecogniseBootSector(boot) != kNoFileSystem;
    }
    bool HasFatSignature() const { return ClassifyFatSignature(buffer_) != kNoFileSystem; }

private:
    ISectorReader& device_;
    std::vector<u8> buffer_;
};

// Says in the trace why the boot sector at `sector` was refused.
void TraceRefusal(SectorProbe& probe, ISectorReader& device, u64 sector) {
    // Reads the sector again, because the probe may hold a different one by now. This replaces the
    // probe's contents, so it is called only once both candidates have been refused.
    const std::string reason = probe.Read(sector)
                                   ? ExplainBootAndFat(probe.bytes().data(), 0, &device).reason
                                   : "it cannot be read";
    ReleaseTrace(kTraceBootSectorRefused, static_cast<unsigned long long>(sector), reason.c_str());
}

u64 EntriesOf(const CDoubleFATTable& fat) {
    // The copies may differ in length or be absent. The larger count is used, and an absent copy
    // counts as 0.
    const IRealFATTable* first = fat.FirstCopy();
    const IRealFATTable* second = fat.SecondCopy();
    return std::max<u64>(first != nullptr ? first->EntryCount() : 0,
                         second != nullptr ? second->EntryCount() : 0);
}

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
    // A failed read here refuses the candidate at once; the FAT is consulted only when the sector
    // was read but is no boot sector.
    if (!probe.Read(start + kBackupBootSector)) {
        return false;
    }
    if (!probe.IsBootSector()) {
        if (!probe.Read(start + reserved)) {
            return false;
        }
        // With 32 reserved sectors and a proposed start of 2054, the FAT is first sought at 2086.
        // If it is not there, 2054 may be the backup of a volume at 2048, whose FAT would be at
        // 2048 + 32 = 2080. The comparison with 6 keeps the subtraction from wrapping.
        if (!probe.HasFatSignature()) {
            // The proposed sector may itself be the backup boot sector.
            if (start < kBackupBootSector || !probe.Read(start - kBackupBootSector + reserved) ||
                !probe.HasFatSignature()) {
                return false;
            }
            // The candidate is written only on the way to acceptance; a refusal leaves it as the
            // host passed it.
            candidate->startSector = start - kBackupBootSector;
        }
    }
    // Offset 32 of a FAT boot sector holds the 32-bit little-endian total sector count.
    candidate->sectorCount = LoadLe32(bootSector + 32);
    candidate->type = kFat32;
    return true;
}

u32 CFATQuickSearch::Search(ISectorReader* searchDevice, ISearchCallback* searchCallback) {
    // Nothing is thrown across the library boundary: an allocation that fails ends the search.
    try {
        return RunSearch(searchDevice, searchCallback);
    } catch (const std::exception& error) {
        ReleaseTrace("Search ended: %s", error.what());
        // The caller gets the same code as for a missing boot sector; only the trace tells the two
        // apart.
        return kResultNoBootSector;
    }
}

u32 CFATQuickSearch::RunSearch(ISectorReader* searchDevice, ISearchCallback* searchCallback) {
    if (searchDevice == nullptr) {
        return kResultNoDevice;
    }
    ResetPartition(searchDevice->GetBytesPerSector());
    device = searchDevice;
    callback = searchCallback;

    SectorProbe bootSector(*device);
    u32 signatureType = kNoFileSystem;
    bool found =
        bootSector.Read(0) && CheckBootAndFat(bootSector.bytes().data(), 0, device, &signatureType);
    const u64 deviceSectors = device->GetSectorCount();
    // The guard keeps an unknown size of 0 from wrapping. A total of 0 is replaced further down by
    // the count in the boot sector.
    partition.totalSectors = deviceSectors > 0 ? deviceSectors - 1 : 0;
    if (!found) {
        // The backup describes the same volume, so the start stays 0 here and in the geometry and
        // label calls below.
        found = bootSector.Read(kBackupBootSector) &&
                CheckBootAndFat(bootSector.bytes().data(), 0, device, &signatureType);
        if (!found) {
            TraceRefusal(bootSector, *device, 0);
            TraceRefusal(bootSector, *device, kBackupBootSector);
            ReleaseTrace("%s", kTraceReadDbrFailed);
            return kResultNoBootSector;
        }
    }
    partition.evidenceFlags |=
        signatureType == kFat32 ? kEvidenceCheckedFat32Volume : kEvidenceCheckedFat16Volume;

    // The probe's buffer holds whichever sector was accepted, 0 or 6. It must not be read into
    // again while `boot` is in use.
    BootSectorInfo boot(bootSector.bytes().data(), device->GetBytesPerSector());
    const u32 fatType = RecogniseBootSector(boot);
    if (partition.totalSectors == 0) {
        partition.totalSectors = boot.TotalSectors();
    }
    std::unique_ptr<CDoubleFATTable> fat =
        CreateDoubleFATTable(device, boot.ReservedSectors(), fatType, boot.SectorsPerFat(), false);
    const VolumeGeometry geometry = ComputeGeometry(boot, 0);
    if (fatType == kFat32) {
        // The chain walker consults the tracker for deleted files' clusters.
        CFatTableAnalysis::Instance().RegisterKnownFat(static_cast<i64>(geometry.firstFatSector),
                                                       geometry.sectorsPerFat, true);
    }

    const std::string label =
        fatType == kFat32 ? ReadVolumeLabel32(*device, boot, 0) : ReadVolumeLabel(*device, boot, 0);

    auto worker = std::make_unique<CFATQuickSearchWorker>(*this, device, geometry, fat.get(),
                                                          EntriesOf(*fat), reportBaseSector != 0);
    worker->SetSectorBitmap(sectorBitmap);
    // A name given by the host takes precedence over the label read from the volume; with neither,
    // no name is set here.
    if (!displayName.empty()) {
        worker->SetVolumeName(displayName);
    } else if (!label.empty()) {
        worker->SetVolumeName(label);
    }
    worker->Traverse();
    // Taken while the worker still exists, since the count is lost with it.
    partition.SetDeletedFoldersCutShort(worker->FoldersCutShort());

    if (notifier != nullptr) {
        notifier->NotifyOffset(0);
    }
    // The worker was given a plain pointer to this table, so it must not consult the FAT from here
    // on.
    fat.reset();
    // A search without a callback cannot be stopped and so counts as still running.
    const bool stillRunning = callback == nullptr || callback->IsRunning() != 0;
    worker.reset();
    return stillRunning ? kResultOk : kResultNotRunning;
}

void CFATQuickSearch::ResetPartition(u32 bytesPerSector) {
    partition.startSector = 0;
    partition.fatType = kFat32;
    partition.dataStartSector = 0;
    partition.sectorsPerCluster = 1;
    partition.bytesPerSector = bytesPerSector;
    // Cleared before anything is read, so a search that fails early does not show the count of the
    // previous one.
    partition.SetDeletedFoldersCutShort(0);
}

void CFATQuickSearch::SetVolumeInfo(const FoundVolumeInfo* info) {
    // Call before Search, which reads the name once. A null pointer keeps the name already set.
    if (info != nullptr) {
        displayName = info->description;
    }
}

}  // namespace fatsift
