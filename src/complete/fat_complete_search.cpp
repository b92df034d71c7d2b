/*
 * Searches a device sector by sector for lost FAT volumes and directory sectors, then rebuilds the
 * directory tree of a chosen volume. ScanSectors classifies each sector it reads and passes the
 * finding to the volume candidates, the area registry or the FAT tracker; the replay methods lead
 * a logged scan through the same steps. PrepareSearch comes before the scan, then follow
 * FinishScan, GetSearchedPartitions and BuildTree, which works from the file sets and dot sectors
 * the scan collected. The area registry, the FAT tracker, the node registry, the long-name carry
 * and the sector buffers are process-wide, so two searches cannot run side by side.
 */
#include "complete/fat_complete_search.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "config/mirrored_log.h"
#include "deepscan/area_registry.h"
#include "deepscan/boot_sector_estimate.h"
#include "deepscan/fat_table_analysis.h"
#include "deepscan/geometry_log.h"
#include "deepscan/sector_signatures.h"
#include "entry/entry_decoder.h"
#include "entry/entry_plausibility.h"
#include "entry/short_name.h"
#include "fat/directory_entry.h"
#include "fat/fat_table.h"
#include "fatsift/boot_sector.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/result_sink.h"
#include "fatsift/search_notifier.h"
#include "fatsift/sector_bitmap.h"
#include "fatsift/sector_reader.h"
#include "model/node_registry.h"
#include "platform/dos_time.h"
#include "platform/trace.h"
#include "rebuild/tree_builder.h"
#include "util/archive_stream.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

// Cluster 0 is a real answer here (the root directory as a parent), so "none known" needs a value
// of its own.
constexpr u32 kNoCluster = 0xFFFFFFFF;
constexpr u32 kSmallestSector = 512;
constexpr u32 kLargestSector = 4096;
// 8 bytes of sector, two clusters of 4 and 8 bytes of zero; SaveFileSets must write exactly this
// much for each record.
constexpr std::size_t kFileSetRecordSize = 24;

// The two sector buffers of the scan: the sector being classified, and a second one for the
// checks that read another sector meanwhile. One scan runs at a time.
struct ScanBuffers {
    std::vector<u8> sector;
    std::vector<u8> check;

    // Resizing may move the storage, so a span over either buffer has to be taken after this call
    // and not kept across it.
    void Size(u32 bytesPerSector) {
        sector.assign(bytesPerSector, 0);
        check.assign(bytesPerSector, 0);
    }
};

ScanBuffers& Buffers() {
    static ScanBuffers buffers;
    return buffers;
}

bool IsAcceptedSectorSize(u32 size) {
    // A power of two shares no bit with the number below it: 2048 & 2047 is 0, while 1536 & 1535
    // leaves 1024 and is refused.
    return size >= kSmallestSector && size <= kLargestSector && (size & (size - 1)) == 0;
}

bool IsDirectoryNode(const CFileNode& node) {
    return node.IsDirectory();
}

// The second long-name slot of "System Volume Information", which opens the root directory
// of volumes that Windows has mounted.
constexpr u8 kSystemVolumeInformationSlot[32] = {0x42, ' ', 0,    'I', 0, 'n', 0,   'f', 0, 'o', 0,
                                                 0x0F, 0,   0x72, 'r', 0, 'm', 0,   'a', 0, 't', 0,
                                                 'i',  0,   'o',  0,   0, 0,   'n', 0,   0, 0};

// The label text of a volume found by its boot sector, for the host's list of volumes.
std::string DescribeVolume(i64 start, const BootSectorInfo& boot) {
    // Widened before the product: 8388608 sectors of 512 bytes are 4 GiB, which wraps to 0 in 32
    // bits; here they come out as 4096 MiB.
    const u64 bytes = static_cast<u64>(boot.TotalSectors()) * boot.sectorSize;
    // The fixed text takes 22 characters and each number at most 20, so the line fits with its
    // terminator.
    char text[96];
    std::snprintf(text, sizeof text, "FAT32 at sector %lld, %llu MiB",
                  static_cast<long long>(start), static_cast<unsigned long long>(bytes >> 20));
    return text;
}

}  // namespace

CFatFolderAnalyzeCB::~CFatFolderAnalyzeCB() = default;

CFatCompleteSearch::CFatCompleteSearch() = default;

// Besides its own lists the searcher empties the process-wide state, or the next search would
// start with the areas, FAT runs and long-name carry of this one.
CFatCompleteSearch::~CFatCompleteSearch() {
    replayScope_.reset();
    ResetRebuildCounter();
    contentMarks.Clear();
    CAreaRegistry::Instance().Clear();
    CFatTableAnalysis::Instance().Clear();
    candidates.Clear();
    // The map only borrows the file sets that fileSetStore owns, so it is emptied first.
    fileSets.clear();
    fileSetStore.clear();
    // Pending nodes join the registry before DeleteAll, so that one call covers them too.
    for (CFileNode* node : pendingNodes) {
        CNodeRegistry::Instance().Add(node);
    }
    pendingNodes.clear();
    CNodeRegistry::Instance().DeleteAll();
    LongNameCarry() = 0;
}

// The sink also settles who receives the nodes: with one set, the root and the rebuilt tree go to
// it, otherwise to the node registry.
void CFatCompleteSearch::SetResultSink(IResultSink* sink) {
    resultSink = sink;
}

// A null reader leaves the sector size held so far in force and returns it. An unsupported size is
// stored and returned as well, but the flag set here then stops scans, replays and rebuilds before
// they read anything.
u32 CFatCompleteSearch::SetSectorReader(ISectorReader* value) {
    reader = value;
    if (reader == nullptr) {
        return bytesPerSector;
    }
    bytesPerSector = reader->GetBytesPerSector();
    sectorSizeAccepted_ = IsAcceptedSectorSize(bytesPerSector);
    if (!sectorSizeAccepted_) {
        ReleaseTrace(
            "Complete search: a sector size of %u bytes is not supported (512 to 4096, "
            "a power of two); nothing is scanned",
            bytesPerSector);
    }
    UpdateCandidateContext();
    return bytesPerSector;
}

void CFatCompleteSearch::SetHostValue128(u32 value) {
    hostValue128 = value;
}

// Builds the candidates' context afresh from the members, so it has to run again after any of them
// changes; PrepareSearch and GetSearchedPartitions call it to pick up a range set in between. With
// a refused sector size the reader is withheld and the device bounds keep their defaults.
void CFatCompleteSearch::UpdateCandidateContext() {
    CandidateContext context;
    context.reader = sectorSizeAccepted_ ? reader : nullptr;
    context.signatureIndex = signatureIndex;
    context.owner = this;
    context.bounds.rangeStart = rangeStart;
    context.bounds.rangeLength = rangeLength;
    context.bounds.bytesPerSector = bytesPerSector;
    if (context.reader != nullptr) {
        context.bounds.deviceEnd = reader->GetEndSector();
        context.bounds.deviceSectors = reader->GetSectorCount();
    }
    candidates.SetContext(context);
}

void CFatCompleteSearch::PrepareSearch() {
    // The root doubles as the mark that preparation is done: a second call changes nothing.
    if (resultRoot != nullptr) {
        return;
    }
    UpdateCandidateContext();
    const bool usable = reader != nullptr && SectorSizeAccepted();
    if (usable) {
        CAreaRegistry::Instance().SetReader(reader, bytesPerSector);
        Buffers().Size(bytesPerSector);
    }
    // The root is built even when nothing can be scanned, so the host still gets an empty result
    // to show.
    auto* properties = new CFATFileProperties();
    properties->SetAttributes(properties->GetAttributes() | kAttributeDirectory);
    properties->SetFirstCluster(0);
    properties->SetName(FileSystemTypeText(kFat32));
    auto* root = new CFileSystemNode();
    root->SetProperties(properties);
    root->SetFileSystemType(kFat32);
    root->id = 0;
    resultRoot = root;
    // The root has one taker, the sink or the registry; resultRoot only points at it.
    if (resultSink != nullptr) {
        resultSink->AddRoot(root, 0, 0, 0);
    } else {
        CNodeRegistry::Instance().Add(root);
    }
    if (!usable) {
        return;
    }
    CFatTableAnalysis::Instance().SetReader(reader, bytesPerSector);
    if (fsTypeHint <= kFat32) {
        RegisterVolumeAtSectorZero();
    }
}

// Enters a volume that starts at sector zero before the scan begins. An unreadable or unrecognised
// sector, or one that yields no candidate, leaves everything as it was.
void CFatCompleteSearch::RegisterVolumeAtSectorZero() {
    std::vector<u8> sector(bytesPerSector + 1, 0);
    if (reader->ReadSectors(sector.data(), 0, 1, 0) == 0) {
        return;
    }
    BootSectorInfo boot(sector.data(), bytesPerSector);
    if (RecogniseBootSector(boot) == kNoFileSystem) {
        return;
    }
    auto candidate = CandidateFromBootSector(boot, 0, false, reader->GetSectorCount());
    if (candidate == nullptr) {
        return;
    }
    // Done while the candidate is still held here: the move at the end leaves this pointer empty.
    resultRoot->SetClusterGeometry(candidate->dataStartSector, candidate->sectorsPerCluster);
    candidate->defaultMark = 0;
    candidate->zeroSectorMark = 1;
    candidate->zeroSectorFlag = 1;
    candidates.AddBootCandidate(std::move(candidate));
}

void CFatCompleteSearch::EnableRefinement() {
    refinement = true;
}

bool CFatCompleteSearch::IsSkipped(i64 sector, const SectorBitmap* skip) const {
    // A bitmap without bits or with a zero step counts as no bitmap, which also keeps the division
    // below from dividing by zero.
    if (skip == nullptr || skip->sectorsPerBit == 0 || skip->bits == nullptr) {
        return false;
    }
    // One bit covers sectorsPerBit sectors: with 8 to a bit, sector 17 asks bit 2, which stands
    // for sectors 16 to 23.
    return skip->Test(static_cast<u64>(sector) / skip->sectorsPerBit) != 0;
}

// Returns 0 only when there is no reader or its sector size is refused. Sectors that cannot be
// read are logged and passed over, and the result is still 1.
int CFatCompleteSearch::ScanSectors(i64 first, i64 count, SectorBitmap* skip) {
    if (reader == nullptr || !SectorSizeAccepted()) {
        return 0;
    }
    // Kept beyond the scan, since BuildTree passes the same bitmap to the tree builder.
    skipBitmap = skip;
    deviceSectors_ = reader->GetSectorCount();
    // A replay may have left its marker scope open; it ends here because the scan opens its own on
    // the next lines.
    replayScope_.reset();
    const MarkerCheckScope markerChecked;
    ScanBuffers& buffers = Buffers();
    // Sizes the buffers if PrepareSearch did not, or did so for another sector size. It must come
    // before the span below is taken.
    if (buffers.sector.size() != bytesPerSector) {
        buffers.Size(bytesPerSector);
    }
    CAreaRegistry& areas = CAreaRegistry::Instance();
    const std::span<const u8> bytes(buffers.sector.data(), bytesPerSector);
    for (i64 sector = first; count > 0 && sector < first + count; ++sector) {
        if (IsSkipped(sector, skip)) {
            // A skipped sector ends the area's run but leaves the FAT tracker and the label
            // cluster alone; ShowRun has to treat it the same way.
            areas.EndRun(sector);
            LogSector(sector, kScanSectorSkipped, {});
            continue;
        }
        // An unread sector ends no run and changes no state, so a replay has nothing to do for it.
        if (reader->ReadSectors(buffers.sector.data(), static_cast<u64>(sector), 1, 0) == 0) {
            LogSector(sector, kScanSectorUnread, {});
            continue;
        }
        const u32 effect = ScanSector(sector, bytes);
        // The bytes are logged only for kept sectors, which a replay must classify again; the
        // other effects can be repeated without them.
        LogSector(sector, effect, effect == kScanSectorKept ? bytes : std::span<const u8>());
    }
    return 1;
}

void CFatCompleteSearch::LogSector(i64 sector, u32 effect, std::span<const u8> bytes) {
    if (sectorLog != nullptr) {
        // An empty span reaches the log as a null pointer with size 0.
        sectorLog->OnSector(sector, effect, bytes.empty() ? nullptr : bytes.data(),
                            static_cast<u32>(bytes.size()));
    }
}

// Whether a run of `count` sectors from `first` of `effect`, with `keptBytes` bytes, is one the
// scan could have seen on a device of `deviceSectors`.
bool CFatCompleteSearch::RunAccepted(i64 first, u64 count, u32 effect, u64 keptBytes,
                                     u64 deviceSectors) const {
    // A count beyond the signed range is refused because ShowRun adds sector offsets as i64. The
    // device check below subtracts instead of adding, since first + count could wrap and pass.
    if (first < 0 || count == 0 || count > static_cast<u64>(std::numeric_limits<i64>::max()) ||
        effect >= kScanSectorEffectCount) {
        return false;
    }
    // Only sectors of the device: the scan never saw others.
    if (static_cast<u64>(first) > deviceSectors ||
        count > deviceSectors - static_cast<u64>(first)) {
        return false;
    }
    if (effect != kScanSectorKept) {
        // Bytes belong to kept runs alone; any other effect that brings some is refused.
        return keptBytes == 0;
    }
    // Three sectors of 512 bytes need exactly 1536 bytes. Dividing instead of multiplying keeps a
    // huge count from overflowing.
    return keptBytes % bytesPerSector == 0 && keptBytes / bytesPerSector == count;
}

bool CFatCompleteSearch::ReplaySectors(i64 first, i64 count, u32 effect,
                                       std::span<const u8> bytes) {
    // Everything is checked before any member changes, so a refused run leaves the searcher as it
    // was.
    if (reader == nullptr || !SectorSizeAccepted() || count <= 0) {
        return false;
    }
    const u64 deviceSectors = reader->GetSectorCount();
    if (!RunAccepted(first, static_cast<u64>(count), effect, bytes.size(), deviceSectors)) {
        return false;
    }
    // A replay knows no skip bitmap, and one from an earlier scan must not reach the tree builder.
    skipBitmap = nullptr;
    deviceSectors_ = deviceSectors;
    ShowRun(first, static_cast<u64>(count), effect, bytes);
    return true;
}

bool CFatCompleteSearch::ReplayRuns(std::span<const ScanSectorRun> runs,
                                    std::span<const u8> keptBytes) {
    if (reader == nullptr || !SectorSizeAccepted()) {
        return false;
    }
    const u64 deviceSectors = reader->GetSectorCount();
    // The first pass only checks and adds up; the runs are shown in a second one, so a bad run
    // late in the list does not leave half a replay behind.
    u64 keptTotal = 0;
    for (const ScanSectorRun& run : runs) {
        const bool kept = run.effect == kScanSectorKept;
        // Sector counts stay below 2^63 and the sector size below 2^13: no overflow.
        const u64 runBytes = kept && run.count <= deviceSectors ? run.count * bytesPerSector : 0;
        // The bytes left are what earlier runs did not claim: with 2048 bytes and 512-byte
        // sectors, a kept run of 3 leaves 512, and a following run of 2, needing 1024, is refused.
        // As keptTotal never passes the size, the subtraction cannot wrap.
        if (!RunAccepted(run.first, run.count, run.effect, runBytes, deviceSectors) ||
            runBytes > keptBytes.size() - keptTotal) {
            return false;
        }
        keptTotal += runBytes;
    }
    // Bytes that no run claims mean that list and data do not belong together.
    if (keptTotal != keptBytes.size()) {
        return false;
    }
    skipBitmap = nullptr;
    deviceSectors_ = deviceSectors;
    u64 offset = 0;
    for (const ScanSectorRun& run : runs) {
        // This product was bounded in the first pass, so it cannot overflow and the subspan stays
        // inside keptBytes.
        const u64 runBytes = run.effect == kScanSectorKept ? run.count * bytesPerSector : 0;
        ShowRun(run.first, run.count, run.effect, keptBytes.subspan(offset, runBytes));
        offset += runBytes;
    }
    return true;
}

// Each effect does to the searcher what ScanSector did for a sector of that effect; only the
// content marks are left alone (they come back whole).
void CFatCompleteSearch::ShowRun(i64 first, u64 count, u32 effect, std::span<const u8> bytes) {
    CAreaRegistry& areas = CAreaRegistry::Instance();
    CFatTableAnalysis& tracker = CFatTableAnalysis::Instance();
    switch (effect) {
        case kScanSectorEmpty:
            // What NoteEmptySector does once a sector, the run's count takes at once.
            areas.NoteEmptySectors(count);
            tracker.EndRun();
            break;
        case kScanSectorPlain:
            // A plain sector failed every test: it ended the area's run, was not tracked as part
            // of a FAT and cleared the label cluster. Doing so once at the first sector stands for
            // the whole run.
            areas.EndRun(first);
            tracker.EndRun();
            labelCluster = kNoCluster;
            break;
        case kScanSectorSkipped:
            areas.EndRun(first);
            break;
        case kScanSectorKept:
            // Opened at the first kept run and held across calls, as a replay may arrive in many
            // pieces; a new scan, FinishScan or the destructor ends it.
            if (replayScope_ == nullptr) {
                replayScope_ = std::make_unique<MarkerCheckScope>();
            }
            // While this is set MarkContent does nothing, and typed files are not recorded again
            // if they were loaded.
            replaying_ = true;
            for (u64 i = 0; i < count; ++i) {
                // Only the sector itself comes from the log: the boot sector checks still read its
                // neighbours from the device, which is why a replay needs a reader.
                ScanSector(
                    first + static_cast<i64>(i),
                    bytes.subspan(static_cast<std::size_t>(i) * bytesPerSector, bytesPerSector));
            }
            replaying_ = false;
            break;
        // Unread sectors end up here: the scan did nothing for them either.
        default:
            break;
    }
}

void CFatCompleteSearch::SaveContentMarks(INodeArchive& archive) const {
    contentMarks.Save(archive);
}

bool CFatCompleteSearch::LoadContentMarks(INodeArchive& archive) {
    if (reader == nullptr) {
        return false;
    }
    return contentMarks.Load(archive, reader->GetSectorCount());
}

void CFatCompleteSearch::SaveTypedFiles(INodeArchive& archive) const {
    // LoadTypedFiles reads these fields back in the same order and widths; a change here needs the
    // same change there.
    ArchiveWriter out(archive);
    out.Flag(typedFiles.hasMp4OrMov);
    out.U64(typedFiles.files.size());
    for (const TypedFile& file : typedFiles.files) {
        out.U32(file.typeCode);
        out.U64(static_cast<u64>(file.cluster));
        out.U64(static_cast<u64>(file.sector));
    }
}

bool CFatCompleteSearch::LoadTypedFiles(INodeArchive& archive) {
    if (reader == nullptr) {
        return false;
    }
    const u64 deviceSectors = reader->GetSectorCount();
    ArchiveReader in(archive);
    // Filled apart from typedFiles, so an archive refused halfway leaves the current list
    // untouched.
    TypedFileList loaded;
    loaded.hasMp4OrMov = in.Flag();
    // A sector holds at most one typed file per entry: the device bounds the count.
    constexpr u64 kMostEntriesPerSector = 4096 / kDirEntrySize;
    const u64 count = in.U64();
    // Divides the count, because the device's sectors times 128 could overflow. On a device of
    // 1000 sectors a count of 128127 still passes and 128128 is refused.
    if (!in.ok() || count / kMostEntriesPerSector > deviceSectors) {
        return false;
    }
    i64 lastSector = 0;
    for (u64 i = 0; i < count; ++i) {
        const u32 code = in.U32();
        const u64 cluster = in.U64();
        const u64 sector = in.U64();
        // Sectors may repeat, since one sector can hold several typed files, but must not go
        // backwards: the scan records them in rising order.
        if (!in.ok() || code == 0 || code >= kFileTypeSlotCount ||
            cluster > static_cast<u64>(std::numeric_limits<i64>::max()) ||
            sector >= deviceSectors || static_cast<i64>(sector) < lastSector) {
            return false;
        }
        lastSector = static_cast<i64>(sector);
        loaded.files.push_back(
            {.typeCode = code, .cluster = static_cast<i64>(cluster), .sector = lastSector});
    }
    typedFiles = std::move(loaded);
    // Tells a later replay that the list is complete; recording its directory sectors again would
    // enter each file twice.
    typedFilesLoaded_ = true;
    // Gives the host the video notice that the scan would have sent while recording these files.
    if (notifier != nullptr && typedFiles.hasMp4OrMov) {
        notifier->NotifyVideoFile();
    }
    return true;
}

// Tests one sector from the most telling sign to the least and returns the effect to log. Boot
// sectors and FAT starts end the tests as soon as they are accepted; the rest falls through to the
// directory test. A replay runs kept sectors through here again, so the result must depend only on
// the bytes, the device and the searcher's state.
u32 CFatCompleteSearch::ScanSector(i64 sector, std::span<const u8> bytes) {
    CAreaRegistry& areas = CAreaRegistry::Instance();
    CFatTableAnalysis& tracker = CFatTableAnalysis::Instance();
    // A sector that looked like a boot sector or an FSInfo sector is kept whatever came of it.
    bool kept = false;
    if (bytes[0] == 0) {
        MarkContent(sector, bytes);
        // A sector with an empty head is finished here. One that merely begins with a zero byte
        // ends the area's run and still goes through the tests below.
        if (HasEmptyHead(bytes)) {
            areas.NoteEmptySector();
            tracker.EndRun();
            return kScanSectorEmpty;
        }
        areas.EndRun(sector);
    } else if (bytes[510] == 0x55 && bytes[511] == 0xAA) {
        kept = true;
        // The signature 55 AA alone proves little, as FSInfo sectors carry it too; a sector
        // refused as a boot sector goes on to the other tests.
        if (BootSectorStep(sector, bytes)) {
            areas.EndRun(sector);
            tracker.BeginVolume();
            return kScanSectorKept;
        }
    }
    // No return here: the sector still takes the remaining tests, and its log entry says kept
    // whatever they find.
    if (IsFsInfoSector(bytes)) {
        kept = true;
        candidates.AddFsInfoSector(sector);
    }
    const u32 fatStart = ClassifyFatStart(bytes);
    if (fatStart != kNoFileSystem) {
        // The start of a FAT cannot belong to a directory, so the open area run ends and the
        // tracker begins a new volume before the candidates hear of it.
        areas.EndRun(sector);
        tracker.BeginVolume();
        candidates.OnFatStart(sector, fatStart);
        return kScanSectorKept;
    }
    // The directory step must stay on the left of the "or": with the operands swapped, a sector
    // already marked as kept would never be tested for entries.
    return DirectorySectorStep(sector, bytes) || kept ? kScanSectorKept : kScanSectorPlain;
}

void CFatCompleteSearch::MarkContent(i64 sector, std::span<const u8> bytes) {
    // Marks are made only in a live scan, once a candidate exists and while the device is small
    // enough for the bitmaps. During a replay the marks come from the archive instead.
    if (replaying_ || candidates.Empty() || deviceSectors_ > kContentMarkSectorLimit) {
        return;
    }
    // The bitmaps are allocated at the first sector that needs them; if that fails, the scan goes
    // on without marks.
    if (!contentMarks.HasBitmaps() && !contentMarks.EnsureBitmaps(deviceSectors_)) {
        return;
    }
    // Only sectors in the data area of a volume already found are marked, so sectors read before
    // its discovery stay unmarked.
    if (candidates.InsideSomeDataArea(sector)) {
        contentMarks.MarkScannedSector(static_cast<u64>(sector), bytes);
    }
}

bool CFatCompleteSearch::BootSectorStep(i64 sector, std::span<const u8> bytes) {
    BootSectorInfo boot(bytes.data(), bytesPerSector);
    if (RecogniseBootSector(boot) == kNoFileSystem) {
        return false;
    }
    // The further copy is ruled out first: with matching parameters six sectors before it, it
    // would otherwise pass the backup test below.
    if (boot.fatType == kFat32 && IsFurtherCopy(sector, boot)) {
        return false;
    }
    const bool backup = boot.fatType == kFat32 && IsBackupBootSector(sector, boot);
    // A backup speaks for the volume six sectors before it: found at sector 2054, it gives a
    // volume start of 2048.
    const i64 volumeStart = backup ? sector - static_cast<i64>(kBackupBootSector) : sector;
    // A copy taken for a backup must have its volume's first FAT where it says: a further
    // copy of a boot sector whose primary and backup are gone would otherwise make a volume
    // six sectors off the real one.
    if (backup && !FatStartsAt(volumeStart + boot.ReservedSectors())) {
        return false;
    }
    // A refusal by the candidates sends the sector back to the remaining tests, as if it were no
    // boot sector.
    if (!candidates.RegisterBootSector(volumeStart, boot, backup)) {
        return false;
    }
    if (foundVolumeCallback && boot.fatType == kFat32) {
        AnnounceVolume(volumeStart, boot, backup);
    }
    return true;
}

bool CFatCompleteSearch::FatStartsAt(i64 sector) {
    std::vector<u8>& check = Buffers().check;
    // Reads into the check buffer, so the sector being classified stays intact. A negative sector,
    // a failed read and the start of a FAT12 or FAT16 table all count as no.
    return sector >= 0 && reader->ReadSectors(check.data(), static_cast<u64>(sector), 1, 0) != 0 &&
           ClassifyFatStart(std::span<const u8>(check.data(), bytesPerSector)) == kFat32;
}

bool CFatCompleteSearch::IsBackupBootSector(i64 sector, const BootSectorInfo& boot) {
    // A backup lies six sectors after its volume's start: none below sector 6.
    if (sector < static_cast<i64>(kBackupBootSector)) {
        return false;
    }
    // A boot sector lying exactly where its own hidden-sector field puts the volume is the
    // primary. With base 0 and 2048 hidden sectors, sector 2048 matches, while its backup at 2054
    // does not.
    if (reader->GetBaseSector() + static_cast<u64>(sector) == boot.HiddenSectors()) {
        return false;
    }
    // The primary six sectors before, with the same parameter block, makes this its backup,
    // whatever follows: some tools keep a further copy six sectors after the backup.
    if (SameParametersAt(sector - static_cast<i64>(kBackupBootSector), boot)) {
        return true;
    }
    std::vector<u8>& check = Buffers().check;
    // No matching primary lies six sectors before, so the sector six after decides. A recognised
    // boot sector there makes this one a primary followed by its backup; none there makes it a
    // backup whose primary is lost. If the read fails, it is taken for a primary.
    if (reader->ReadSectors(check.data(), static_cast<u64>(sector) + kBackupBootSector, 1, 0) ==
        0) {
        return false;
    }
    BootSectorInfo next(check.data(), bytesPerSector);
    return RecogniseBootSector(next) == kNoFileSystem;
}

// A copy of the boot sector six sectors after its backup (mtools' mlabel writes one at
// sector 12) is neither the volume's backup nor a volume of its own.
bool CFatCompleteSearch::IsFurtherCopy(i64 sector, const BootSectorInfo& boot) {
    constexpr i64 kStep = static_cast<i64>(kBackupBootSector);
    // Both earlier places must match: for a volume at 2048, the copy at 2060 finds the same
    // parameters at 2054 and 2048. The backup at 2054 does not qualify through its primary alone,
    // as 2042 would have to match too.
    return sector >= 2 * kStep && SameParametersAt(sector - kStep, boot) &&
           SameParametersAt(sector - 2 * kStep, boot);
}

bool CFatCompleteSearch::SameParametersAt(i64 sector, const BootSectorInfo& boot) {
    // Bytes 11 to 89 hold the parameter block and the FAT32 fields after it. The jump, the OEM
    // name and the boot code lie outside and may differ between copies.
    constexpr std::size_t kParametersBegin = 11;
    constexpr std::size_t kParametersEnd = 90;
    std::vector<u8>& check = Buffers().check;
    // This read overwrites the check buffer, so a caller cannot keep anything there across the
    // call.
    if (sector < 0 || reader->ReadSectors(check.data(), static_cast<u64>(sector), 1, 0) == 0) {
        return false;
    }
    BootSectorInfo other(check.data(), bytesPerSector);
    return RecogniseBootSector(other) == kFat32 &&
           std::memcmp(check.data() + kParametersBegin, boot.bytes + kParametersBegin,
                       kParametersEnd - kParametersBegin) == 0;
}

void CFatCompleteSearch::AnnounceVolume(i64 volumeStart, const BootSectorInfo& boot, bool backup) {
    std::vector<u8>& check = Buffers().check;
    const u64 firstFat = static_cast<u64>(volumeStart) + boot.ReservedSectors();
    // The host hears only of a volume whose first FAT can be read and recognised; otherwise the
    // registered candidate simply goes unannounced.
    if (reader->ReadSectors(check.data(), firstFat, 1, 0) == 0 ||
        ClassifyFatStart(std::span<const u8>(check.data(), bytesPerSector)) == kNoFileSystem) {
        return;
    }
    const u32 rootCluster = boot.RootCluster();
    // Data clusters are numbered from 2, so a smaller root cluster has no sector and would make
    // the subtraction below wrap.
    if (rootCluster >= 2) {
        // With two FATs of 1000 sectors, base 0, 32 reserved sectors, 8 sectors a cluster and the
        // volume at 2048, root cluster 2 gives 2000 + 32 + 0 + 2048 = 4080, and root cluster 3
        // gives 4088.
        const i64 rootSector =
            static_cast<i64>(static_cast<u64>(boot.SectorsPerFat()) * boot.NumberOfFats() +
                             reader->GetBaseSector() + boot.ReservedSectors() +
                             static_cast<u64>(boot.SectorsPerCluster()) * (rootCluster - 2)) +
            volumeStart;
        if (rootSector >= 0) {
            candidates.AddRootClusterSector(rootSector);
        }
    }
    FoundVolumeInfo info;
    info.fileSystemType = kFat32;
    info.startSector = volumeStart;
    info.totalSectors = LoadLe32(boot.bytes + 0x20);
    info.description = DescribeVolume(volumeStart, boot);
    info.sectorsPerCluster = boot.SectorsPerCluster();
    info.foundByBackup = backup ? 1 : 0;
    if (notifier != nullptr) {
        // The notifier gets the volume's byte offset for the length of the callback, and 0 again
        // right after it.
        notifier->NotifyOffset(static_cast<u64>(volumeStart) * bytesPerSector);
    }
    void* answer = nullptr;
    // The scan waits for this call to return, and whatever the host puts into the answer is not
    // used.
    foundVolumeCallback(info, &answer);
    if (notifier != nullptr) {
        notifier->NotifyOffset(0);
    }
}

bool CFatCompleteSearch::DirectorySectorStep(i64 sector, std::span<const u8> bytes) {
    MarkContent(sector, bytes);
    DirSectorProbe probe;
    // One list serves all sectors, so its entries hold only until the next sector is tested.
    DirEntryVisits& visits = *visits_;
    // Read before the test, which may change it. A failing sector that did so has to be kept,
    // because the test of the next sector depends on the carry and a replay must reproduce it.
    const i32 longNameCarry = LongNameCarry();
    if (!TestDirectorySector(bytes, probe, visits)) {
        // What is no directory may be a stretch of a FAT, so the tracker gets to see it. Either
        // way the area's run ends and the label cluster is forgotten.
        const bool tracked =
            CFatTableAnalysis::Instance().TrackSector(bytesPerSector, sector, bytes);
        CAreaRegistry::Instance().EndRun(sector);
        labelCluster = kNoCluster;
        return tracked || LongNameCarry() != longNameCarry;
    }
    std::vector<CFileNode*> nodes;
    nodes.reserve(visits.count);
    for (u32 i = 0; i < visits.count; ++i) {
        OnDirectoryEntry(sector, bytes, probe, visits.entries[i], nodes);
    }
    // Runs after all entries are turned into nodes, since the candidates and areas look at the
    // sector's nodes together. It leaves the list empty.
    HandleDirectorySector(sector, bytes, probe, nodes);
    CFatTableAnalysis::Instance().EndRun();
    return true;
}

void CFatCompleteSearch::OnDirectoryEntry(i64 sectorNumber, std::span<const u8> sector,
                                          const DirSectorProbe& probe, const DirEntryVisit& visit,
                                          std::vector<CFileNode*>& nodes) {
    const std::span<const u8> entry = sector.subspan(visit.offset, kDirEntrySize);
    const u32 cluster = static_cast<u32>(EntryCluster(EntryCursor::Checked(entry)));
    if (visit.volumeLabel) {
        // A volume label makes no node. Its cluster is remembered and serves as parent for later
        // entries that have no dots before them, also in the next sectors, until a sector fails
        // the directory test.
        labelCluster = cluster;
        return;
    }
    CFileNode* node = nullptr;
    CFATFileProperties* properties = nullptr;
    // Names are decoded only when a host takes the nodes; otherwise a reused node with attributes
    // and size is enough.
    if (NodesTaken()) {
        properties = DecodeVisit(sector, visit);
        // An entry that cannot be decoded is left out, and the rest of the sector still counts.
        if (properties == nullptr) {
            return;
        }
        node = new CFileNode();
        node->SetProperties(properties);
    } else {
        node = LeanNode(entry);
        properties = static_cast<CFATFileProperties*>(node->properties);
    }
    properties->SetFirstCluster(cluster);
    u32 parentCluster = kNoCluster;
    if (visit.bothDots) {
        const u32 dot = probe.dotCluster;
        // The "." entry names the directory these entries lie in, hence their parent. A value of
        // all ones, in 16 or 32 bits, says nothing, and 0 is put in its place.
        parentCluster = (dot == 0xFFFF || dot == kNoCluster) ? 0 : dot;
    }
    properties->SetParentCluster(parentCluster);
    // Without both dots the entry's directory is unknown, so the label cluster steps in if there
    // is one. The properties still record that no parent was found.
    node->parentId = (labelCluster != kNoCluster && !visit.bothDots) ? labelCluster : parentCluster;
    node->id = properties->GetFirstCluster();
    // The tag is the sector of the directory entry, not of the file's data; BelongsToPartition and
    // BuildContiguousRuns look up the file set by it.
    node->propertiesTag = static_cast<u64>(sectorNumber);
    if (IsDirectoryNode(*node)) {
        CAreaRegistry::Instance().WalkChain(cluster, static_cast<i64>(properties->GetSize()));
    }
    nodes.push_back(node);
}

bool CFatCompleteSearch::NodesTaken() const {
    // Decides both how nodes are made and how they are disposed of, so the answer must not change
    // between the two within a sector; liveFeed is therefore changed only in FeedLiveNodes, once
    // the nodes exist.
    return liveFeed && resultSink != nullptr;
}

CFATFileProperties* CFatCompleteSearch::DecodeVisit(std::span<const u8> sector,
                                                    const DirEntryVisit& visit) {
    // The slots end with the short entry: at offset 96 with 3 slots, decoding starts at 96 - 64 =
    // 32 and covers 96 bytes. All slots have to lie in this sector, or the subtraction would wrap.
    const std::size_t firstSlot = visit.offset - (visit.slots - 1) * kDirEntrySize;
    return DecodeEntry(sector.subspan(firstSlot, visit.slots * kDirEntrySize));
}

// What the scan itself reads of an entry's node: its cluster, size and attributes. Names are
// decoded only for nodes a host takes (the rebuild reads the directories again). Such nodes
// serve one sector alone: the node and its properties of an earlier sector are used again
// (nothing else holds them or has changed more than these fields and the ids).
CFileNode* CFatCompleteSearch::LeanNode(std::span<const u8> entry) {
    CFileNode* node = nullptr;
    if (!spareNodes_.empty()) {
        // The node passes to the caller's list; FeedLiveNodes puts it back among the spare ones.
        node = spareNodes_.back().release();
        spareNodes_.pop_back();
    } else {
        node = new CFileNode();
        node->SetProperties(new CFATFileProperties());
    }
    auto* properties = static_cast<CFATFileProperties*>(node->properties);
    // A reused node still carries the previous entry's clusters, ids and tag, and OnDirectoryEntry
    // has to overwrite each of them.
    properties->SetAttributes(entry[11]);
    properties->SetSize(LoadLe32(entry.data() + 28));
    return node;
}

void CFatCompleteSearch::HandleDirectorySector(i64 sector, std::span<const u8> bytes,
                                               const DirSectorProbe& probe,
                                               std::vector<CFileNode*>& nodes) {
    CAreaRegistry& areas = CAreaRegistry::Instance();
    auto owned = std::make_unique<FileSet>();
    owned->sector = sector;
    FileSet& fileSet = *owned;
    areas.Bind(&fileSet);
    const bool first = probe.kind == kFirstDirectorySector;
    if (first) {
        // Without a label so far, the parent named by ".." takes its place for entries that follow
        // without dots.
        if (labelCluster == kNoCluster) {
            labelCluster = probe.dotDotCluster;
        }
        candidates.DotSectorStep(sector, probe.dotCluster, &fileSet, nodes);
        fileSet.dotCluster = probe.dotCluster;
        fileSet.dotDotCluster = probe.dotDotCluster;
        // Kept for BuildTree, which passes this table of "." and ".." clusters by sector to the
        // tree builder.
        dotSectors[sector] = {probe.dotCluster, probe.dotDotCluster};
        LogGeometry(".\n..\nsec:%lld", static_cast<long long>(sector));
    } else if (IsRootDirectoryCandidate(bytes)) {
        candidates.OnRootDirectoryCandidate(sector, nodes);
        RememberRootTime(sector, bytes);
    }
    // Bound again because the candidate steps above ran in between; the area is looked at only
    // from here on.
    areas.Bind(&fileSet);
    if (first && fileSet.area != nullptr) {
        areas.AddDirectorySector(fileSet.area, sector);
    }
    // Must come before the live feed, which gives away or frees the nodes and clears the list.
    areas.Extend(&fileSet, nodes);
    FeedLiveNodes(fileSet, nodes);
    // The object itself does not move, only its ownership, so pointers to it taken above stay
    // valid.
    KeepFileSet(std::move(owned));
    if (!(replaying_ && typedFilesLoaded_)) {
        RecordTypedFiles(sector, bytes);
    }
}

bool CFatCompleteSearch::IsRootDirectoryCandidate(std::span<const u8> bytes) const {
    // Attribute 0x08 in the first entry is a volume label, which stands in the root directory. The
    // slot is compared over all 32 bytes, its checksum included.
    return bytes[11] == 0x08 ||
           std::memcmp(bytes.data(), kSystemVolumeInformationSlot, kDirEntrySize) == 0;
}

void CFatCompleteSearch::RememberRootTime(i64 sector, std::span<const u8> bytes) {
    for (std::size_t offset = 0; offset + kDirEntrySize <= bytes.size(); offset += kDirEntrySize) {
        const u8* entry = bytes.data() + offset;
        if (entry[11] == 0x0F) {
            continue;
        }
        u64 fileTime = 0;
        // Takes the creation date and time of the first entry that is no long-name slot. If they
        // do not convert, nothing is remembered, and later entries are not tried.
        if (DosDateTimeToFileTime(LoadLe16(entry + 16), LoadLe16(entry + 14), &fileTime)) {
            CAreaRegistry::Instance().RememberRootTime(sector, fileTime);
        }
        return;
    }
}

void CFatCompleteSearch::FeedLiveNodes(FileSet& fileSet, std::vector<CFileNode*>& nodes) {
    if (!NodesTaken()) {
        // Without a sink, the feed stays off once a sector had entries.
        liveFeed = liveFeed && (nodes.empty() || resultSink != nullptr);
        // Lean nodes all (see LeanNode), which nobody else holds: kept for the next sector.
        for (CFileNode* node : nodes) {
            spareNodes_.emplace_back(node);
        }
        nodes.clear();
        return;
    }
    for (CFileNode* node : nodes) {
        // The feed can go off in the middle of the list; the nodes left over are then freed here.
        if (!liveFeed || resultSink == nullptr || node->properties == nullptr) {
            liveFeed = liveFeed && resultSink != nullptr;
            delete node;  // nobody else holds it: the rebuild reads the sectors again
            continue;
        }
        if (fileSet.area != nullptr) {
            node->hostIndex = 2;
        }
        int stop = 0;
        const u32 taken = currentPartition != nullptr
                              ? static_cast<u32>(resultSink->OfferNode(node, currentPartition))
                              : resultSink->AddNode(node, nullptr, &stop);
        // A sink that returns 0 or sets stop must not hold on to the node, because it is deleted
        // here. The feed then stays off for the sectors that follow; an accepted node belongs to
        // the sink.
        if (taken == 0 || stop != 0) {
            liveFeed = false;
            delete node;
        }
    }
    nodes.clear();
}

FileSet* CFatCompleteSearch::KeepFileSet(std::unique_ptr<FileSet> fileSet) {
    // Taken before the move below empties the owner; the store keeps the object and the map only
    // points at it.
    FileSet* kept = fileSet.get();
    // Sectors come in increasing order: each goes in at the end.
    fileSets.emplace_hint(fileSets.end(), kept->sector, kept);
    fileSetStore.push_back(std::move(fileSet));
    return kept;
}

void CFatCompleteSearch::RecordTypedFiles(i64 sector, std::span<const u8> bytes) {
    std::string name;
    for (std::size_t offset = 0; offset + kDirEntrySize <= bytes.size(); offset += kDirEntrySize) {
        const std::span<const u8> entry = bytes.subspan(offset, kDirEntrySize);
        // The first implausible entry ends the walk, so entries after it are not recorded.
        if (!IsPlausibleEntry(EntryCursor::Checked(entry), false)) {
            return;
        }
        const u8 attributes = entry[11];
        if (attributes == 0x0F || (attributes & kAttributeDirectory) != 0 ||
            IsVisibleVolumeLabel(entry)) {
            continue;
        }
        name.clear();
        AppendShortName(entry, false, name);
        // Counted from the start of the data area, where cluster 2 is number 0: a file at cluster
        // 5 is recorded as 3.
        const i64 cluster = static_cast<i64>(EntryCluster(EntryCursor::Checked(entry))) - 2;
        AddTypedFile(typedFiles, name.data(),
                     static_cast<u8>(std::min<std::size_t>(name.size(), 255)), cluster, sector);
        // Once one such file is in the list, every further ordinary file repeats the notice, so
        // the notifier has to cope with many calls.
        if (notifier != nullptr && typedFiles.hasMp4OrMov) {
            notifier->NotifyVideoFile();
        }
    }
}

void CFatCompleteSearch::SetSignatureIndex(SignatureIndex* index) {
    signatureIndex = index;
    CAreaRegistry::Instance().SetSignatureIndex(index);
    UpdateCandidateContext();
}

void CFatCompleteSearch::FinishScan(PartitionList* chosen) {
    replayScope_.reset();
    ChosenGeometries geometries;
    // Without a list the table of geometries stays empty, and the file sets are still rebound
    // against it.
    if (chosen != nullptr) {
        for (CSearchedPartitionInfo* record : *chosen) {
            if (record == nullptr || record->GetRecordKind() != kFatRecordKind) {
                continue;
            }
            auto* partition = static_cast<CFATSearchedPartitionInfo*>(record);
            // A volume is identified by its data start and cluster size, the same pair
            // BelongsToPartition compares.
            geometries.emplace(std::make_pair(static_cast<i64>(partition->dataStartSector),
                                              partition->sectorsPerCluster),
                               partition);
            CAreaRegistry::Instance().CountChosenPartition();
        }
    }
    for (auto& [sector, fileSet] : fileSets) {
        if (fileSet->area != nullptr) {
            CAreaRegistry::Instance().Rebind(fileSet, geometries);
        }
    }
    CFatTableAnalysis::Instance().LoadRuns();
}

void CFatCompleteSearch::GetSearchedPartitions(PartitionList* out) {
    if (out == nullptr) {
        return;
    }
    UpdateCandidateContext();
    candidates.HandOut(out, refinement, typedFiles);
    // The list is emptied once handed out, so a second call passes on no typed files unless more
    // were recorded or loaded.
    typedFiles = TypedFileList{};
}

namespace {

constexpr u32 kBootEvidence =
    kEvidenceFat12Boot | kEvidenceFat16Boot | kEvidenceFat32Boot | kEvidenceFat32BackupBoot;

// Whether a candidate (the host's, or one read back from an archive) describes a volume that
// can be rebuilt on a device of `deviceSectors` sectors (0: not known).
bool IsRebuildable(const CFATSearchedPartitionInfo& candidate, u64 deviceSectors) {
    const u32 spc = candidate.sectorsPerCluster;
    // FAT keeps the sectors of a cluster in one byte as a power of two: 1, 2, 4 and so on up to
    // 128.
    if (spc == 0 || spc > 128 || (spc & (spc - 1)) != 0 || candidate.fatType > kFat32) {
        return false;
    }
    const u64 start = candidate.startSector;
    const u64 total = candidate.totalSectors;
    // The wrap check stands before the first use of start + total. The data area has to begin
    // inside the volume: with start 2048 and total 1000, from 2048 to 3047.
    if (total == 0 || total > ~u64{0} - start || candidate.dataStartSector < start ||
        candidate.dataStartSector >= start + total) {
        return false;
    }
    return deviceSectors == 0 || start + total <= deviceSectors;
}

// Where the candidate's root directory lies. The fixed root directory of FAT12/FAT16 ends
// where the data area begins.
TreeVolume VolumeOf(const CFATSearchedPartitionInfo& candidate, const IFATTable* fat) {
    TreeVolume volume;
    volume.fatType = candidate.fatType;
    volume.startSector = candidate.startSector;
    volume.totalSectors = candidate.totalSectors;
    volume.dataStart = candidate.dataStartSector;
    volume.sectorsPerCluster = candidate.sectorsPerCluster;
    volume.fat = fat;
    // Defaults for FAT32 without a boot sector: the root at cluster 2, the usual place, and one
    // cluster long.
    volume.rootDirSectors = candidate.sectorsPerCluster;
    volume.rootCluster = 2;
    const bool boot = (candidate.evidenceFlags & kBootEvidence) != 0;
    if (candidate.fatType == kFat32) {
        // The root cluster is taken from the candidate only when a boot sector, primary or backup,
        // stands behind it.
        if (boot) {
            volume.rootCluster = candidate.rootCluster;
        }
        return volume;
    }
    // For FAT12 and FAT16 this field holds the number of root directory sectors. With the data at
    // 545 and 32 such sectors, the root begins at 513.
    const u32 rootSectors = candidate.rootCluster;
    // A count larger than the space before the data area would put the root ahead of the volume's
    // start, so the default is kept.
    if (rootSectors != 0 && rootSectors <= candidate.dataStartSector - candidate.startSector) {
        volume.rootDirSector = candidate.dataStartSector - rootSectors;
        volume.rootDirSectors = rootSectors;
    }
    return volume;
}

// Hands a tree nobody takes to the node registry, node by node.
void RegisterTree(CFileNode* root) {
    // An explicit stack, since a very deep directory tree could exhaust the call stack if this
    // were recursive.
    std::vector<CFileNode*> stack{root};
    while (!stack.empty()) {
        CFileNode* node = stack.back();
        stack.pop_back();
        for (CFileNode* child = node->firstChild; child != nullptr; child = child->nextSibling) {
            stack.push_back(child);
        }
        // The children are on the stack before the node is handed over, so it is not touched
        // afterwards.
        CNodeRegistry::Instance().Add(node);
    }
}

}  // namespace

void CFatCompleteSearch::BuildTree(PartitionList* chosen) {
    // Only the first record of the list is rebuilt, and its kind is checked before the cast below
    // relies on it.
    if (chosen == nullptr || chosen->empty() || chosen->front() == nullptr ||
        chosen->front()->GetRecordKind() != kFatRecordKind) {
        return;
    }
    auto* partition = static_cast<CFATSearchedPartitionInfo*>(chosen->front());
    // Nodes left pending by an earlier rebuild get an owner before the builder fills the list
    // anew.
    for (CFileNode* node : pendingNodes) {
        CNodeRegistry::Instance().Add(node);
    }
    pendingNodes.clear();
    const u64 deviceSectors = reader != nullptr ? reader->GetSectorCount() : 0;
    // Checked before any geometry is used: a candidate may come from the host or an archive and
    // need not fit this device.
    if (reader == nullptr || !SectorSizeAccepted() || !IsRebuildable(*partition, deviceSectors)) {
        ReleaseTrace(
            "Complete search: the volume at sector %llu (data at %llu, %u sectors a "
            "cluster, %llu sectors) cannot be rebuilt on this device",
            static_cast<unsigned long long>(partition->startSector),
            static_cast<unsigned long long>(partition->dataStartSector),
            partition->sectorsPerCluster, static_cast<unsigned long long>(partition->totalSectors));
        return;
    }
    currentPartition = partition;
    // As for the scan: the logs look for the debug marker once, not at every deleted file
    // the rebuild revises.
    const MarkerCheckScope markerChecked;
    FetchResultRoot();
    // Keep this pointer until the build is done: the builder gets only a raw pointer to the table
    // through its volume.
    std::shared_ptr<IFATTable> fat = candidates.GetFatTable(*partition, true);
    // A table that is not valid counts as none, and the builder then works without a FAT.
    const IFATTable* table = fat != nullptr && fat->IsValid() ? fat.get() : nullptr;

    TreeBuildInputs inputs;
    inputs.reader = reader;
    inputs.stopCallback = stopCallback;
    inputs.notifier = notifier;
    inputs.resultSink = resultSink;
    inputs.partition = partition;
    inputs.pendingNodes = &pendingNodes;
    inputs.refinement = refinement;
    inputs.fileSets = &fileSets;
    inputs.dotSectors = &dotSectors;
    inputs.contentMarks = &contentMarks;
    inputs.skipBitmap = skipBitmap;
    inputs.signatureIndex = signatureIndex;
    TreeBuilder builder(inputs, VolumeOf(*partition, table));
    CFileSystemNode* root = builder.Build();
    // The tree, like the root, has a single taker: the sink, or the registry node by node.
    if (resultSink != nullptr) {
        resultSink->AddTree(root, partition);
    } else {
        RegisterTree(root);
    }
}

bool CFatCompleteSearch::BelongsToPartition(CFileNode* node, CFATSearchedPartitionInfo* partition) {
    if (node == nullptr || partition == nullptr) {
        return true;
    }
    // A node is turned away only when its sector has an area and that area's geometry differs.
    // Unknown sectors and sets without an area count as belonging, so nothing is dropped on
    // missing knowledge.
    const auto found = fileSets.find(static_cast<i64>(node->propertiesTag));
    if (found == fileSets.end() || found->second->area == nullptr) {
        return true;
    }
    const ICalcPartition& area = *found->second->area;
    return area.GetDataStart() == static_cast<i64>(partition->dataStartSector) &&
           area.GetSectorsPerCluster() == partition->sectorsPerCluster;
}

int CFatCompleteSearch::BuildContiguousRuns(CFileNode* node, CFATSearchedPartitionInfo* partition) {
    if (node == nullptr || partition == nullptr) {
        return 0;
    }
    // Returns 1 for nodes that need no run (directories, empty files, or all of them with
    // refinement on) and 0 when a run is needed but cannot or need not be made up.
    if (refinement || node->properties == nullptr || node->IsDirectory() ||
        static_cast<i64>(node->id) < 0) {
        return 1;
    }
    auto* properties = static_cast<CFATFileProperties*>(node->properties);
    const u64 size = properties->GetSize();
    if (size < 1) {
        return 1;
    }
    // The call makes a list that belongs to the caller, so it is freed at once; that it exists
    // shows the file has runs already, and they are left alone.
    if (IDataRunList* existing = properties->CreateRunList()) {
        delete existing;
        return 0;
    }
    u32 spc = partition->sectorsPerCluster;
    const auto found = fileSets.find(static_cast<i64>(node->propertiesTag));
    if (found != fileSets.end() && found->second->area != nullptr) {
        // The area found around the directory entry overrides the partition's cluster size,
        // because the file's length in clusters depends on it.
        spc = found->second->area->GetSectorsPerCluster();
    }
    const u64 clusterBytes = static_cast<u64>(spc) * partition->bytesPerSector;
    // Clusters 0 and 1 hold no data; runs count from cluster 2 (run 0).
    if (clusterBytes == 0 || node->id < 2) {
        return 0;
    }
    const u64 firstRun = node->id - 2;
    // Rounds up: 10000 bytes in clusters of 4096 take (10000 + 4095) / 4096 = 3 clusters.
    u64 clusters = (size + clusterBytes - 1) / clusterBytes;
    if (partition->clusterCount != 0) {
        if (firstRun >= partition->clusterCount) {
            return 0;
        }
        // Cuts the run at the volume's end: in a volume of 100 clusters, a file at run 98 that
        // needs 3 gets 2. A cluster count of 0 means unknown, and nothing is cut.
        clusters = std::min<u64>(clusters, partition->clusterCount - firstRun);
    }
    auto* runs = new CFATDataRunList();
    runs->AddRun(DataRun{static_cast<i64>(firstRun), clusters});
    // The properties take the list over; it is not freed here.
    properties->AttachRunList(runs);
    return 1;
}

void CFatCompleteSearch::SaveFileSets(INodeArchive* archive) {
    if (archive == nullptr) {
        return;
    }
    ArchiveWriter writer(*archive);
    writer.U32(static_cast<u32>(fileSets.size()));
    for (const auto& [sector, fileSet] : fileSets) {
        writer.U64(static_cast<u64>(fileSet->sector));
        writer.U32(fileSet->dotCluster);
        writer.U32(fileSet->dotDotCluster);
        // Fills the record to its 24 bytes; LoadFileSets reads this part and ignores it.
        writer.U64(0);
    }
}

void CFatCompleteSearch::LoadFileSets(INodeArchive* archive) {
    if (archive == nullptr) {
        return;
    }
    // Only the map is emptied. Earlier sets stay in fileSetStore, so pointers to them held
    // elsewhere remain valid.
    fileSets.clear();
    ArchiveReader input(*archive);
    // Read as a signed number: a count of 2^31 or more turns negative and loads nothing.
    const i32 count = static_cast<i32>(input.U32());
    for (i32 i = 0; input.ok() && i < count; ++i) {
        u8 record[kFileSetRecordSize];
        if (!input.Bytes(record, sizeof record)) {
            break;  // a record cut short ends the list
        }
        auto fileSet = std::make_unique<FileSet>();
        // The area is not part of the record, so a loaded set brings back its sector and dot
        // clusters only.
        fileSet->sector = static_cast<i64>(LoadLe64(record));
        fileSet->dotCluster = LoadLe32(record + 8);
        fileSet->dotDotCluster = LoadLe32(record + 12);
        KeepFileSet(std::move(fileSet));
    }
}

u32 CFatCompleteSearch::Query22() {
    return 1;
}

// BuildTree passes this to the tree builder; ScanSectors does not ask it.
void CFatCompleteSearch::SetStopCallback(ISearchCallback* callback) {
    stopCallback = callback;
}

u32 CFatCompleteSearch::Query24() {
    return 0;
}

bool CFatCompleteSearch::IsSupportedFileSystemType(u32 type) {
    return type < 3;
}

void CFatCompleteSearch::FetchResultRoot() {
    // Takes the root from the sink, which may have replaced the one PrepareSearch made. Without a
    // sink the pointer becomes null, while the old root stays with the node registry.
    resultRoot = resultSink != nullptr ? resultSink->GetRoot() : nullptr;
}

}  // namespace fatsift
