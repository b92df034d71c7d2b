/*
 * Builds small FAT volumes in memory and returns their bytes with a file name. A layout function
 * sets the geometry, an image builder formats it, and Populate writes directories, FAT chains and
 * a recycle-bin record into it through DirectoryWriter. The sound set returns such volumes as they
 * are or without their first sector. The hostile set fills each volume first and then overwrites a
 * few boot sector or FAT values. Cluster numbers are fixed by hand, so a directory entry, its
 * chain and its data must be changed together.
 */
#include "support/crafted_volumes.h"

#include <algorithm>
#include <span>

#include "entry/entry_fixtures.h"
#include "support/image_builder.h"
#include "util/byte_order.h"

namespace fatsift::testing {
namespace {

constexpr u8 kAttrDirectory = 0x10;
constexpr u8 kAttrArchive = 0x20;
constexpr u8 kAttrHiddenSystemDirectory = 0x16;
constexpr u8 kAttrLabel = 0x08;

// Entries of one directory, written one after the other from its first sector.
class DirectoryWriter {
public:
    // Keeps a reference to the builder, which must outlive the writer. Nothing here follows the
    // FAT, so the entries must fit in the consecutive sectors from `firstSector` on.
    DirectoryWriter(FatImageBuilder& builder, u64 firstSector)
        : builder_(builder), sector_(firstSector) {}

    DirectoryWriter& Entry(std::string_view shortName, u8 attr, u32 cluster, u32 size) {
        return Raw(ShortEntryBytes(shortName, attr, cluster, size));
    }
    DirectoryWriter& LongEntry(std::u16string_view longName, std::string_view shortName, u8 attr,
                               u32 cluster, u32 size) {
        // FAT keeps the slots of a long name directly before the short entry they belong to, so
        // the short entry is written last.
        for (const auto& slot : LongNameSlots(longName)) {
            Raw(slot);
        }
        return Entry(shortName, attr, cluster, size);
    }
    DirectoryWriter& Dots(u32 self, u32 parent) {
        return Entry(".", kAttrDirectory, self, 0).Entry("..", kAttrDirectory, parent, 0);
    }
    DirectoryWriter& Raw(std::span<const u8, 32> entry) {
        // With 512-byte sectors and 32-byte entries this is 16, so entry 16 lands in the next
        // sector at position 0.
        const u32 perSector = builder_.layout().bytesPerSector / kDirEntrySize;
        builder_.WriteRawEntry(sector_ + index_ / perSector, index_ % perSector, entry);
        ++index_;
        return *this;
    }

private:
    FatImageBuilder& builder_;
    u64 sector_;
    u32 index_ = 0;
};

}  // namespace

// Fills a freshly formatted volume. Clusters 3 to 17 are used; every layout below has more.
void Populate(FatImageBuilder& b) {
    const FatLayout& layout = b.layout();
    const u32 clusterBytes = u32{layout.sectorsPerCluster} * layout.bytesPerSector;
    const bool fat32 = layout.fatType == kFat32;
    // The ".." entries below use this number. A FAT16 root lies outside the cluster area and has
    // no cluster, hence 0.
    const u32 rootCluster = fat32 ? layout.rootCluster : 0;

    // A first byte of 0xE5 marks an entry as deleted. Its literal is split because a hex escape
    // would otherwise swallow the "E" of "EMOVED". The photo's size ends 100 bytes short of three
    // clusters, 6044 with clusters of 2048 bytes, so it needs the whole chain 3, 4, 5.
    // HIGHWORD.DAT has 3 as the low half of its cluster number, the photo's first cluster, and 1
    // as the high half.
    DirectoryWriter(b, b.RootDirSector())
        .Entry("SEEDVOL", kAttrLabel, 0, 0)
        .LongEntry(u"Holiday photo.jpeg", "HOLIDA~1.JPE", kAttrArchive, 3, 3 * clusterBytes - 100)
        .Entry("DOCS", kAttrDirectory, 6, 0)
        .Entry(
            "\xE5"
            "EMOVED.TXT",
            kAttrArchive, 7, 2 * clusterBytes)
        .Entry("$RECYCLE.BIN", kAttrHiddenSystemDirectory, 8, 0)
        .Entry("LOOP.BIN", kAttrArchive, 9, 0xFFFFFFFF)
        .Entry("CYCLE", kAttrDirectory, 11, 0)
        .Entry(
            "\xE5"
            "OLD",
            kAttrDirectory, 12, 0)
        .Entry("HIGHWORD.DAT", kAttrArchive, 0x00010003, clusterBytes);
    // Clusters 7, 12, 16 and 17 belong to deleted entries and get no chain, so their FAT entries
    // stay as formatting left them.
    b.Chain({3, 4, 5}).Chain({6}).Chain({8}).Chain({11}).Chain({13}).Chain({14}).Chain({15});
    b.SetFatEntry(9, 10).SetFatEntry(10, 9);  // a chain that comes back to its start

    // DOCS holds a live file at cluster 13 and a deleted one at cluster 17.
    DirectoryWriter(b, b.ClusterSector(6))
        .Dots(6, rootCluster)
        .LongEntry(u"Meeting notes 2021.docx", "MEETIN~1.DOC", kAttrArchive, 13, 10)
        .Entry(
            "\xE5"
            "RAFT.TXT",
            kAttrArchive, 17, 5);

    const std::vector<u8> info = InfoRecordV2(u"C:\\Users\\me\\notes.txt", 20);
    DirectoryWriter(b, b.ClusterSector(8))
        .Dots(8, rootCluster)
        .Entry("$IAB12CD.TXT", kAttrArchive, 14, static_cast<u32>(info.size()))
        .Entry("$RAB12CD.TXT", kAttrArchive, 15, 20);
    b.WriteBytes(b.ClusterSector(14), 0, info);

    // A folder that holds itself and its sibling.
    DirectoryWriter(b, b.ClusterSector(11))
        .Dots(11, rootCluster)
        .Entry("SELF", kAttrDirectory, 11, 0)
        .Entry("DOCS", kAttrDirectory, 6, 0);

    // The deleted folder OLD keeps its entries though it has no chain. Its file is one byte longer
    // than a cluster, so read contiguously from 16 it runs into 17, where the deleted file in DOCS
    // starts.
    DirectoryWriter(b, b.ClusterSector(12))
        .Dots(12, rootCluster)
        .Entry(
            "\xE5"
            "ILE.DAT",
            kAttrArchive, 16, clusterBytes + 1);
}

FatLayout SmallFat16(u16 bytesPerSector) {
    FatLayout layout = FatImageBuilder::Fat16Layout();
    layout.bytesPerSector = bytesPerSector;
    // Any size other than 512 takes the second branch, whose counts are meant for 4096-byte
    // sectors.
    if (bytesPerSector == 512) {
        layout.totalSectors = 512;  // 111 clusters of 4 sectors
    } else {
        layout.sectorsPerCluster = 1;
        layout.sectorsPerFat = 2;
        layout.totalSectors = 128;
    }
    return layout;
}

FatLayout SmallFat32(u16 bytesPerSector) {
    FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.bytesPerSector = bytesPerSector;
    if (bytesPerSector == 512) {
        // 256 sectors of 512 bytes and 32 of 4096 both make a FAT copy of 128 KiB, or 32768
        // entries of 4 bytes.
        layout.sectorsPerFat = 256;
        layout.totalSectors = 1024;
    } else {
        // Eight reserved sectors still leave room for the backup boot sector at sector 6.
        layout.reservedSectors = 8;
        layout.sectorsPerFat = 32;
        layout.totalSectors = 256;
    }
    return layout;
}

std::vector<u8> InfoRecordV2(std::u16string_view path, u64 itemSize) {
    // The zero fill also supplies the path's terminator, which the extra unit makes room for and
    // the length at offset 24 counts.
    std::vector<u8> record(28 + (path.size() + 1) * 2, 0);
    StoreLe32(&record[0], 2);
    StoreLe64(&record[8], itemSize);
    // A constant, so equal arguments give equal bytes.
    StoreLe64(&record[16], 0x01D7000000000000ULL);
    StoreLe32(&record[24], static_cast<u32>(path.size() + 1));
    for (std::size_t i = 0; i < path.size(); ++i) {
        StoreLe16(&record[28 + 2 * i], path[i]);
    }
    return record;
}

std::vector<u8> InfoRecordV1(std::u16string_view path, u64 itemSize) {
    std::vector<u8> record(24 + 520, 0);
    StoreLe32(&record[0], 1);
    StoreLe64(&record[8], itemSize);
    StoreLe64(&record[16], 0x01D0000000000000ULL);
    // The path field has 260 units. Stopping at 259 cuts longer paths and keeps the last unit zero
    // as terminator; the record is 544 bytes whatever the path.
    for (std::size_t i = 0; i < path.size() && i < 259; ++i) {
        StoreLe16(&record[24 + 2 * i], path[i]);
    }
    return record;
}

namespace {

CraftedVolume Populated(std::string name, FatImageBuilder builder) {
    // The builder is this function's own, so its bytes can be moved out once it is filled.
    Populate(builder);
    return {std::move(name), std::move(builder.bytes())};
}

}  // namespace

std::vector<CraftedVolume> SoundVolumes(u16 bytesPerSector) {
    std::vector<CraftedVolume> volumes;
    volumes.push_back(
        {"fat16-formatted.img", FatImageBuilder::Fat16(SmallFat16(bytesPerSector)).bytes()});
    volumes.push_back(
        Populated("fat16-populated.img", FatImageBuilder::Fat16(SmallFat16(bytesPerSector))));
    volumes.push_back(
        {"fat32-formatted.img", FatImageBuilder::Fat32(SmallFat32(bytesPerSector)).bytes()});
    volumes.push_back(
        Populated("fat32-populated.img", FatImageBuilder::Fat32(SmallFat32(bytesPerSector))));
    // The boot sector is gone; its backup at sector 6 remains.
    CraftedVolume backupOnly = volumes.back();
    // This copy was taken from the last volume added, so the populated FAT32 volume must stay
    // directly before this step.
    backupOnly.name = "fat32-backup-boot.img";
    std::fill_n(backupOnly.bytes.begin(), bytesPerSector, u8{0});
    volumes.push_back(std::move(backupOnly));
    return volumes;
}

std::vector<CraftedVolume> HostileVolumes(u16 bytesPerSector) {
    // The lambdas capture nothing, so they convert to plain function pointers and the table can be
    // static.
    struct Damage {
        const char* name;
        bool fat32;
        void (*apply)(FatImageBuilder&);
    };
    // The offsets are those of the FAT boot sector: 13 sectors per cluster, 14 reserved sectors,
    // 17 root entries, 19 and 32 the 16-bit and 32-bit sector counts, 36 the FAT32 size of a FAT,
    // 44 its root cluster.
    static const Damage kDamages[] = {
        {"fat32-claims-4-gib-of-sectors.img", true,
         [](FatImageBuilder& b) { StoreLe32(&b.BootSector()[32], 0xFFFFFFFF); }},
        {"fat32-fat-larger-than-device.img", true,
         [](FatImageBuilder& b) { StoreLe32(&b.BootSector()[36], 0x00FFFFFF); }},
        {"fat32-zero-sectors.img", true,
         [](FatImageBuilder& b) { StoreLe32(&b.BootSector()[32], 0); }},
        {"fat32-one-sector.img", true,
         [](FatImageBuilder& b) { StoreLe32(&b.BootSector()[32], 1); }},
        {"fat32-root-cluster-loops.img", true,
         [](FatImageBuilder& b) { b.SetFatEntry(b.layout().rootCluster, b.layout().rootCluster); }},
        {"fat32-root-cluster-reserved.img", true,
         [](FatImageBuilder& b) { StoreLe32(&b.BootSector()[44], 0x0FFFFFF7); }},
        {"fat32-128-sectors-per-cluster.img", true,
         [](FatImageBuilder& b) { b.BootSector()[13] = 128; }},
        {"fat32-most-reserved-sectors.img", true,
         [](FatImageBuilder& b) { StoreLe16(&b.BootSector()[14], 0xFFFF); }},
        {"fat16-most-root-entries.img", false,
         [](FatImageBuilder& b) { StoreLe16(&b.BootSector()[17], 0xFFF0); }},
        {"fat16-claims-4-gib-of-sectors.img", false,
         [](FatImageBuilder& b) {
             // The 32-bit count applies only when the 16-bit one is zero, so this must be cleared
             // for the huge value to count.
             StoreLe16(&b.BootSector()[19], 0);
             StoreLe32(&b.BootSector()[32], 0xFFFFFFFF);
         }},
        {"fat16-one-sector.img", false,
         [](FatImageBuilder& b) { StoreLe16(&b.BootSector()[19], 1); }},
    };
    std::vector<CraftedVolume> volumes;
    for (const Damage& damage : kDamages) {
        FatImageBuilder b = damage.fat32 ? FatImageBuilder::Fat32(SmallFat32(bytesPerSector))
                                         : FatImageBuilder::Fat16(SmallFat16(bytesPerSector));
        // Filling comes before the damage, so the files lie where the sound layout puts them and
        // the damaged values are the last ones written.
        Populate(b);
        damage.apply(b);
        volumes.push_back({damage.name, std::move(b.bytes())});
    }
    return volumes;
}

}  // namespace fatsift::testing
