/*
 * Describes one candidate partition: it saves its fields to an archive, loads them back, and for
 * the FAT kind passes questions about nodes to its owner. The archive gets a bare sequence of
 * fields, the base ones first and the FAT ones after. Loading goes through plain records that are
 * copied into the object only once the reader reports success, so a failed load changes nothing.
 * The owner is not archived, and Load leaves it as it was.
 */
#include "fatsift/searched_partition_info.h"

#include "util/archive_stream.h"

namespace fatsift {

namespace {

// Accepts only non-zero multiples of the default. Zero needs its own test because its remainder is
// 0 and would pass. With a default of n, a size of 8n is kept, while 0 and n + 1 both become n.
u32 UsableSectorSize(u32 bytesPerSector) {
    return bytesPerSector == 0 || bytesPerSector % kDefaultBytesPerSector != 0
               ? kDefaultBytesPerSector
               : bytesPerSector;
}

// The persisted fields of the base record, in record order.
struct BaseRecord {
    u32 fatType;
    u32 sectorsPerCluster;
    u64 dataStartSector;
    u64 startSector;
    u64 signatureMatches;
    u64 directoryHits;
    u32 auxValue;
    u64 totalSectors;
    u64 score;
    u64 auxValue64;
    u32 zeroSectorFlag;
    u32 bytesPerSector;
};

// The persisted fields of the FAT record, in record order.
struct FatRecord {
    u16 reservedSectors;
    u32 sectorsPerFat;
    u32 clusterCount;
    u32 rootCluster;
    u32 evidenceFlags;
};

// This order is the stored format: a field added or moved here has to change in ReadBase too, or
// the values after it are read from the wrong place.
void WriteBase(ArchiveWriter& out, const CSearchedPartitionInfo& info) {
    out.U32(info.fatType);
    out.U32(info.sectorsPerCluster);
    out.U64(info.dataStartSector);
    out.U64(info.startSector);
    out.U64(info.signatureMatches);
    out.U64(info.directoryHits);
    out.U32(info.auxValue);
    out.U64(info.totalSectors);
    out.U64(info.score);
    out.U64(info.auxValue64);
    out.U32(info.zeroSectorFlag);
    out.U32(info.bytesPerSector);
}

void WriteFat(ArchiveWriter& out, const CFATSearchedPartitionInfo& info) {
    out.U16(info.reservedSectors);
    out.U32(info.sectorsPerFat);
    out.U32(info.clusterCount);
    out.U32(info.rootCluster);
    out.U32(info.evidenceFlags);
}

// Members are read in separate statements so that the record order is the order of reads.
BaseRecord ReadBase(ArchiveReader& in) {
    BaseRecord r{};
    r.fatType = in.U32();
    r.sectorsPerCluster = in.U32();
    r.dataStartSector = in.U64();
    r.startSector = in.U64();
    r.signatureMatches = in.U64();
    r.directoryHits = in.U64();
    r.auxValue = in.U32();
    r.totalSectors = in.U64();
    r.score = in.U64();
    r.auxValue64 = in.U64();
    r.zeroSectorFlag = in.U32();
    r.bytesPerSector = in.U32();
    return r;
}

// Must run on the reader that ReadBase has just used, as these fields follow the base ones
// directly.
FatRecord ReadFat(ArchiveReader& in) {
    FatRecord r{};
    r.reservedSectors = in.U16();
    r.sectorsPerFat = in.U32();
    r.clusterCount = in.U32();
    r.rootCluster = in.U32();
    r.evidenceFlags = in.U32();
    return r;
}

void Apply(const BaseRecord& r, CSearchedPartitionInfo& info) {
    info.fatType = r.fatType;
    info.sectorsPerCluster = r.sectorsPerCluster;
    info.dataStartSector = r.dataStartSector;
    info.startSector = r.startSector;
    info.signatureMatches = r.signatureMatches;
    info.directoryHits = r.directoryHits;
    info.auxValue = r.auxValue;
    info.totalSectors = r.totalSectors;
    info.score = r.score;
    info.auxValue64 = r.auxValue64;
    info.zeroSectorFlag = r.zeroSectorFlag;
    // A stored size passes the same test as the constructor's argument, so a loaded record cannot
    // bring in a sector size of zero.
    info.bytesPerSector = UsableSectorSize(r.bytesPerSector);
}

void Apply(const FatRecord& r, CFATSearchedPartitionInfo& info) {
    info.reservedSectors = r.reservedSectors;
    info.sectorsPerFat = r.sectorsPerFat;
    info.clusterCount = r.clusterCount;
    info.rootCluster = r.rootCluster;
    info.evidenceFlags = r.evidenceFlags;
}

}  // namespace

// Inside the call the name means the parameter, not the member of the same name.
CSearchedPartitionInfo::CSearchedPartitionInfo(u32 bytesPerSector)
    : bytesPerSector(UsableSectorSize(bytesPerSector)) {}

CSearchedPartitionInfo::~CSearchedPartitionInfo() = default;

// Save does not write the kind, so whoever loads a record must already have picked the matching
// class.
u32 CSearchedPartitionInfo::GetRecordKind() const {
    return kBaseRecordKind;
}

u32 CSearchedPartitionInfo::BelongsToPartition(CFileNode* /*node*/) {
    return 0;
}

u32 CSearchedPartitionInfo::BuildContiguousRuns(CFileNode* /*node*/) {
    return 0;
}

void CSearchedPartitionInfo::Save(INodeArchive* archive) const {
    if (archive == nullptr)
        return;
    ArchiveWriter out(*archive);
    WriteBase(out, *this);
}

bool CSearchedPartitionInfo::Load(INodeArchive* archive) {
    if (archive == nullptr)
        return false;
    ArchiveReader in(*archive);
    const BaseRecord base = ReadBase(in);
    if (!in.ok())
        return false;
    Apply(base, *this);
    return true;
}

CFATSearchedPartitionInfo::CFATSearchedPartitionInfo(u32 bytesPerSector)
    : CSearchedPartitionInfo(bytesPerSector) {}

CFATSearchedPartitionInfo::~CFATSearchedPartitionInfo() = default;

u32 CFATSearchedPartitionInfo::GetRecordKind() const {
    return kFatRecordKind;
}

// Without an owner the answer is 0, the same as the base class gives.
u32 CFATSearchedPartitionInfo::BelongsToPartition(CFileNode* node) {
    if (owner == nullptr)
        return 0;
    return owner->BelongsToPartition(node, this) ? 1 : 0;
}

u32 CFATSearchedPartitionInfo::BuildContiguousRuns(CFileNode* node) {
    if (owner == nullptr)
        return 0;
    return static_cast<u32>(owner->BuildContiguousRuns(node, this));
}

void CFATSearchedPartitionInfo::Save(INodeArchive* archive) const {
    if (archive == nullptr)
        return;
    ArchiveWriter out(*archive);
    WriteBase(out, *this);
    WriteFat(out, *this);
}

// Does not build on the base class's Load, which would apply the base fields before the FAT ones
// were known to be readable. Both halves are read first and then applied together.
bool CFATSearchedPartitionInfo::Load(INodeArchive* archive) {
    if (archive == nullptr)
        return false;
    ArchiveReader in(*archive);
    const BaseRecord base = ReadBase(in);
    const FatRecord fat = ReadFat(in);
    if (!in.ok())
        return false;
    Apply(base, *this);
    Apply(fat, *this);
    return true;
}

}  // namespace fatsift
