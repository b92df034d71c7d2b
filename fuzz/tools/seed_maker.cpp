// Writes the generated seed corpora of the fuzz targets: fatsift_fuzz_seeds OUTPUT_DIR puts
// the seeds of each target in OUTPUT_DIR/<target>/. The volumes are small and hold what the
// searches must cope with: long names, deleted files and folders, a recycle bin, a looping
// chain with a 4 GiB size, a folder that contains itself.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry_fixtures.h"
#include "fatsift/data_run_list.h"
#include "fatsift/file_node.h"
#include "fatsift/file_properties.h"
#include "fatsift/searched_partition_info.h"
#include "fuzz_support.h"
#include "model/compact_runs.h"
#include "support/crafted_volumes.h"
#include "support/image_builder.h"
#include "util/byte_order.h"

namespace fatsift::fuzz {
namespace {

namespace fs = std::filesystem;
using testing::FatImageBuilder;
using testing::FatLayout;
using testing::Populate;
using testing::SmallFat16;
using testing::SmallFat32;
using Bytes = std::vector<u8>;

constexpr u8 kAttrDirectory = 0x10;
constexpr u8 kAttrArchive = 0x20;

// Puts a seed at root/target/name and counts the writes. One instance goes by reference through
// the whole run, so the total that main prints covers all targets.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // The target's folder is made on first use. An existing seed of the same name is replaced, so
    // a second run into the same directory renews the files; two seeds of one target that share a
    // name would leave one file but count twice.
    void Write(std::string_view target, std::string_view name, std::span<const u8> bytes) {
        const fs::path folder = root_ / target;
        fs::create_directories(folder);
        std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // A failed open shows here too: the stream then refuses the write and stays in its failed
        // state.
        if (!out) {
            Fail("cannot write a seed");
        }
        ++count_;
    }
    int count() const { return count_; }

private:
    fs::path root_;
    int count_ = 0;
};

// Each volume's own name becomes the file name, so the sound and hostile volumes must not share
// names or the later one replaces the earlier.
void WriteVolumes(SeedWriter& out, std::string_view target, u16 bytesPerSector) {
    for (const testing::CraftedVolume& volume : testing::SoundVolumes(bytesPerSector)) {
        out.Write(target, volume.name, volume.bytes);
    }
    for (const testing::CraftedVolume& volume : testing::HostileVolumes(bytesPerSector)) {
        out.Write(target, volume.name, volume.bytes);
    }
}

// The deep scan's input: an options byte, then the device.
Bytes DeepScanInput(u8 options, std::span<const u8> device) {
    // The braces pick the list constructor, which gives one byte holding `options`. With
    // parentheses it would be that many zero bytes.
    Bytes input{options};
    input.insert(input.end(), device.begin(), device.end());
    return input;
}

// Sectors are counted in units of 512 bytes. One that does not lie wholly inside the device is
// skipped: sector 6 needs at least 7 * 512 = 3584 bytes.
void ZeroSectors(Bytes& device, std::initializer_list<u64> sectors) {
    for (const u64 sector : sectors) {
        if ((sector + 1) * 512 <= device.size()) {
            std::fill_n(device.begin() + static_cast<std::ptrdiff_t>(sector * 512), 512, 0);
        }
    }
}

// The sound and hostile volumes as they are, with their boot sectors (and backup) zeroed, with
// only their FATs left, and with "." entries that name clusters no volume has.
void WriteDeepScanSeeds(SeedWriter& out, const std::string& target) {
    std::vector<testing::CraftedVolume> volumes = testing::SoundVolumes(512);
    for (testing::CraftedVolume& volume : testing::HostileVolumes(512)) {
        volumes.push_back(std::move(volume));
    }
    for (const testing::CraftedVolume& volume : volumes) {
        out.Write(target, volume.name, DeepScanInput(3, volume.bytes));
        // Works on a copy, because `volume` is const and its unchanged bytes have their own seed.
        Bytes lost = volume.bytes;
        ZeroSectors(lost, {0, 6});
        out.Write(target, "lost-boot-" + volume.name, DeepScanInput(1, lost));
    }
    FatImageBuilder fat32 = FatImageBuilder::Fat32(testing::SmallFat32(512));
    testing::Populate(fat32);
    // An all-zero device of the same size. Both FAT copies go back to the offsets they had in the
    // volume, so their distance from each other and from the device's start stays true while
    // everything around them is gone.
    Bytes fatsOnly(fat32.bytes().size(), 0);
    for (u32 copy = 0; copy < 2; ++copy) {
        const u64 first = fat32.FatSector(copy) * 512;
        const u64 bytes = u64{fat32.layout().sectorsPerFat} * 512;
        std::copy_n(fat32.bytes().begin() + static_cast<std::ptrdiff_t>(first), bytes,
                    fatsOnly.begin() + static_cast<std::ptrdiff_t>(first));
    }
    out.Write(target, "fats-without-volume.img", DeepScanInput(1, fatsOnly));
    FatImageBuilder hostile = FatImageBuilder::Fat32(testing::SmallFat32(512));
    testing::Populate(hostile);
    const u64 folder = hostile.ClusterSector(20);
    // Cluster numbers that lead nowhere. In FAT32, 0x0FFFFFF7 marks a bad cluster and 0x0FFFFFFF
    // ends a chain, while 0xFFFFFFFF also sets the four reserved top bits. The next sector uses 0
    // and 1, which lie below 2, the first data cluster.
    hostile.WriteDirEntry(folder, 0, ".", 0x10, 0x0FFFFFF7, 0)
        .WriteDirEntry(folder, 1, "..", 0x10, 0xFFFFFFFF, 0)
        .WriteDirEntry(folder, 2, "A.TXT", 0x20, 0x0FFFFFFF, 10)
        .WriteDirEntry(folder + 1, 0, ".", 0x10, 0, 0)
        .WriteDirEntry(folder + 1, 1, "..", 0x10, 1, 0);
    ZeroSectors(hostile.bytes(), {0, 6});
    out.Write(target, "hostile-dot-clusters.img", DeepScanInput(1, hostile.bytes()));
}

// Builds an 11-byte header and puts the directory entries behind it: options at byte 0, the
// entries' length as little-endian u16 at bytes 9 and 10, zeros between. A 512-byte sector gives
// 00 02 there. The length must stay below 65536, as the cast drops higher bits.
Bytes EntryInput(u8 options, std::span<const u8> entries) {
    Bytes input(11, 0);
    input[0] = options;
    StoreLe16(&input[9], static_cast<u16>(entries.size()));
    input.insert(input.end(), entries.begin(), entries.end());
    return input;
}

void WriteEntries(SeedWriter& out) {
    FatImageBuilder b = FatImageBuilder::Fat16(SmallFat16(512));
    Populate(b);
    const struct {
        const char* name;
        u64 sector;
    } directories[] = {{"root.bin", b.RootDirSector()},
                       {"docs.bin", b.ClusterSector(6)},
                       {"recycle.bin", b.ClusterSector(8)},
                       {"cycle.bin", b.ClusterSector(11)}};
    u8 options = 0;
    for (const auto& directory : directories) {
        // The options count up with the directories, from 0 for root.bin to 3 for cycle.bin, so
        // each one comes with a different options byte.
        out.Write("entry_decode", directory.name,
                  EntryInput(options++, b.Sector(directory.sector)));
    }
    testing::ShortEntry deleted;
    // A first byte of 0xE5 marks a deleted FAT entry. With "OO", five spaces and "TXT" it fills
    // the 11 bytes of a short name exactly.
    deleted.name11 =
        "\xE5"
        "OO     TXT";
    // The name has 37 UTF-16 units. A long-name entry holds 13, so this takes three entries, where
    // 26 units would fit in two.
    const Bytes longName = testing::WithLongName(u"A rather long name, past 26 units.txt",
                                                 testing::ShortEntry{}.Bytes());
    out.Write("entry_decode", "long-name.bin", EntryInput(1, longName));
    out.Write("entry_decode", "deleted.bin", EntryInput(5, testing::Join({deleted.Bytes()})));
}

// The resident value comes first as two little-endian bytes, then the encoded runs up to the end
// of the input; no length is stored.
Bytes CompactInput(u16 residentValue, IDataRunList& list) {
    Bytes input(2, 0);
    StoreLe16(input.data(), residentValue);
    const Bytes form = EncodeRuns(list);
    input.insert(input.end(), form.begin(), form.end());
    return input;
}

void WriteCompactRuns(SeedWriter& out) {
    CFATDataRunList file;
    // The starts go forward and then back: from 2 to 100 is +98, from 100 to 40 is -60.
    file.AddRun({2, 3});
    file.AddRun({100, 1});
    file.AddRun({40, 7});
    out.Write("compact_runs", "fat-runs.bin", CompactInput(0, file));

    CNoneResidentNTFSDataRunList mixed;
    // These runs press on the number widths: a start above 32 bits with a length one past 16 bits,
    // a sparse run, and a length of 2^40 - 1. The last start lies 2^63 + 4 below the one before
    // it, a distance that does not fit in a signed 64-bit value.
    mixed.AddRun({0x123456789A, 0x10000});
    mixed.AddRun({kSparseStart, 16});
    mixed.AddRun({5, 0xFFFFFFFFFFULL});
    mixed.AddRun({-0x7FFFFFFFFFFFFFFF, 1});
    out.Write("compact_runs", "sparse-and-far.bin", CompactInput(0, mixed));
    // The same runs again, now with a resident value that is not zero.
    out.Write("compact_runs", "resident.bin", CompactInput(7, mixed));
}

// Puts the kind byte before whatever the object's own Save writes. Nothing here ties the kind to
// T, so each caller must pass the number that belongs to its type.
template <typename T>
Bytes Record(u8 kind, const T& object) {
    ByteArchive archive;
    object.Save(&archive);
    Bytes input{kind};
    input.insert(input.end(), archive.Written().begin(), archive.Written().end());
    return input;
}

void WriteRecords(SeedWriter& out) {
    CFATFileProperties properties;
    properties.SetName("Holiday photo.jpeg");
    properties.SetSize(123456);
    properties.SetAttributes(kAttrArchive);
    properties.SetFirstCluster(3);
    auto* runs = new CFATDataRunList;
    runs->AddRun({1, 3});
    runs->AddRun({90, 2});
    properties.AttachRunList(runs);
    out.Write("archive_load", "properties.bin", Record(0, properties));

    CFileNode node;
    node.id = 6;
    node.SetNameOverride("DOCS");
    out.Write("archive_load", "node.bin", Record(1, node));

    CFileSystemNode volume;
    volume.SetVolumeName("SEEDVOL");
    volume.SetFileSystemType(kFat32);
    volume.SetClusterGeometry(544, 1);
    // A child volume makes the saved record nested, so that a load has an inner node to restore as
    // well.
    volume.subFileSystems.push_back(std::make_unique<CFileSystemNode>());
    volume.subFileSystems[0]->SetVolumeName("INNER");
    out.Write("archive_load", "file-system-node.bin", Record(2, volume));

    CFATSearchedPartitionInfo partition;
    partition.fatType = kFat32;
    partition.sectorsPerCluster = 8;
    // Agrees with the fields below: 32 reserved sectors and two FATs of 256 sectors end at 32 + 2
    // * 256 = 544.
    partition.dataStartSector = 544;
    partition.totalSectors = 1 << 20;
    partition.reservedSectors = 32;
    partition.sectorsPerFat = 256;
    partition.rootCluster = 2;
    partition.evidenceFlags = 0x3CC;
    out.Write("archive_load", "partition.bin", Record(3, partition));
    // The same object under a second kind: both files come from one Save, so only the kind byte in
    // front differs.
    out.Write("archive_load", "fat-partition.bin", Record(4, partition));

    CFATDataRunList list;
    list.AddRun({7, 1});
    list.AddRun({kSparseStart, 2});
    out.Write("archive_load", "fat-runs.bin", Record(5, list));
    CResidentNTFSDataRunList resident;
    resident.PutRun({4, 4});
    resident.SetResidentValue(9);
    out.Write("archive_load", "resident-runs.bin", Record(7, resident));
}

void WriteInfoRecords(SeedWriter& out) {
    out.Write("recycle_info", "v2.bin", testing::InfoRecordV2(u"C:\\Users\\me\\notes.txt", 20));
    out.Write("recycle_info", "v1.bin",
              testing::InfoRecordV1(u"D:\\photos\\2021\\beach.jpg", 4096));
    // A file directly under the drive root, so the path has no folder between the drive and the
    // name.
    out.Write("recycle_info", "v2-drive-root.bin", testing::InfoRecordV2(u"C:\\a.txt", 1));
}

void WriteFileFilters(SeedWriter& out) {
    const std::string_view xml =
        "<?xml version=\"1.0\"?>\n"
        "<xml>\n"
        "  <FileCategory name=\"Pictures\" iconIndex=\"0\">\n"
        "    <FileType Description=\"TIFF image\"><Extention>.tif</Extention>"
        "<Extention>.TIFF</Extention></FileType>\n"
        "    <FileType Description=\"Camera raw (TIFF based)\"><Extention>.nef</Extention>"
        "<Extention>.cr2</Extention><Other>.x</Other></FileType>\n"
        "    <FileType Description=\"JPEG\"><Extention>.jpg</Extention></FileType>\n"
        "  </FileCategory>\n"
        "  <FileCategory name=\"Hidden\" iconIndex=\"3\">\n"
        "    <FileType Description=\"TIFF\"><Extention>.dng</Extention></FileType>\n"
        "  </FileCategory>\n"
        "</xml>\n";
    // A string_view leaves out the terminating null, so the seed ends with the last newline of the
    // XML.
    out.Write("file_filter", "filter.xml",
              std::span(reinterpret_cast<const u8*>(xml.data()), xml.size()));
}

// Standard CRC-32 (reflected, polynomial 0xEDB88320), as GPT headers carry it.
u32 Crc32(std::span<const u8> bytes) {
    u32 crc = 0xFFFFFFFF;
    for (u8 byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction turns the low bit into a mask: 1 gives all ones, 0 gives zero. The
            // polynomial is thus mixed in only when a one is shifted out: 2 becomes 1, while 1
            // becomes 0xEDB88320.
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
        }
    }
    // The all-ones start and this final inversion both belong to the standard; with them the text
    // "123456789" gives 0xCBF43926.
    return ~crc;
}

// Fills one of the four 16-byte slots that begin at byte 446; slot 1 is at 462. `slot` must be 0
// to 3, since a fourth step reaches 510, where the signature lies. The status and CHS bytes are
// left as they are, zero on these disks. The signature is written again with each entry, which
// changes nothing.
void PutMbrEntry(Bytes& disk, u64 tableSector, int slot, u8 type, u32 start, u32 count) {
    u8* entry = &disk[tableSector * 512 + 446 + 16 * slot];
    entry[4] = type;
    StoreLe32(entry + 8, start);
    StoreLe32(entry + 12, count);
    disk[tableSector * 512 + 510] = 0x55;
    disk[tableSector * 512 + 511] = 0xAA;
}

// `layout` is taken by value, so the caller's copy keeps its own hidden-sector count. That count
// becomes the volume's absolute start on the disk, also for a logical partition. The disk must
// already be large enough, because the copy overwrites bytes and does not grow it.
void PutVolume(Bytes& disk, u64 sector, FatLayout layout, bool fat32) {
    layout.hiddenSectors = static_cast<u32>(sector);
    FatImageBuilder volume =
        fat32 ? FatImageBuilder::Fat32(layout) : FatImageBuilder::Fat16(layout);
    Populate(volume);
    std::copy(volume.bytes().begin(), volume.bytes().end(), disk.begin() + sector * 512);
}

// A primary FAT16 partition, and an extended partition whose one logical holds FAT32.
Bytes MbrDisk() {
    const FatLayout fat16 = SmallFat16(512);
    const FatLayout fat32 = SmallFat32(512);
    const u32 extendedStart = 64 + fat16.totalSectors;
    Bytes disk((extendedStart + 2 + fat32.totalSectors) * 512, 0);
    PutMbrEntry(disk, 0, 0, 0x06, 64, fat16.totalSectors);
    // The extended partition spans its own table sector, one empty sector and the FAT32 volume,
    // hence the 2 added to the volume's size.
    PutMbrEntry(disk, 0, 1, 0x0F, extendedStart, 2 + fat32.totalSectors);
    // The start of a logical partition counts from the sector of its own table, not from the
    // disk's start. The 2 here therefore means extendedStart + 2, which is where the volume is put
    // below; the two must change together.
    PutMbrEntry(disk, extendedStart, 0, 0x0C, 2, fat32.totalSectors);
    PutVolume(disk, 64, fat16, false);
    PutVolume(disk, extendedStart + 2, fat32, true);
    return disk;
}

// A protective MBR, a GPT header with its entry array, and one basic-data partition of FAT32.
Bytes GptDisk() {
    const FatLayout fat32 = SmallFat32(512);
    constexpr u32 kFirst = 40;
    // Sectors 0 to 33 hold the protective MBR, the header and the 32 sectors of the entry array,
    // so a start at 40 clears them. The 34 sectors after the volume keep it below the last usable
    // sector, total - 34.
    const u32 total = kFirst + fat32.totalSectors + 34;
    Bytes disk(u64{total} * 512, 0);
    PutMbrEntry(disk, 0, 0, 0xEE, 1, total - 1);

    constexpr u8 kBasicData[16] = {0xA2, 0xA0, 0xD0, 0xEB, 0xE5, 0xB9, 0x33, 0x44,
                                   0x87, 0xC0, 0x68, 0xB6, 0xB7, 0x26, 0x99, 0xC7};
    u8* entry = &disk[2 * 512];
    std::copy(std::begin(kBasicData), std::end(kBasicData), entry);
    for (int i = 0; i < 16; ++i) {
        // A made-up unique GUID: 0x11, 0x22 and so on up to 0xFF, after which the last product,
        // 0x110, is cut to 0x10.
        entry[16 + i] = static_cast<u8>(0x11 * (i + 1));
    }
    StoreLe64(entry + 32, kFirst);
    // GPT's last sector is inclusive, hence the minus one.
    StoreLe64(entry + 40, kFirst + fat32.totalSectors - 1);
    const std::u16string_view name = u"seed";
    for (std::size_t i = 0; i < name.size(); ++i) {
        StoreLe16(entry + 56 + 2 * i, name[i]);
    }

    u8* header = &disk[512];
    std::copy_n("EFI PART", 8, header);
    StoreLe32(header + 8, 0x00010000);
    StoreLe32(header + 12, 92);
    StoreLe64(header + 24, 1);
    StoreLe64(header + 32, total - 1);
    // The first usable sector follows the entry array: 128 entries of 128 bytes are 16384 bytes,
    // or 32 sectors, and 2 + 32 = 34.
    StoreLe64(header + 40, 34);
    StoreLe64(header + 48, total - 34);
    for (int i = 0; i < 16; ++i) {
        header[56 + i] = static_cast<u8>(0xA0 + i);
    }
    StoreLe64(header + 72, 2);
    StoreLe32(header + 80, 128);
    StoreLe32(header + 84, 128);
    // Covers the whole array, empty entries included, so the partition entry has to be complete by
    // now. It also has to come before the header's own checksum, which covers this field.
    StoreLe32(header + 88, Crc32({&disk[2 * 512], 128 * 128}));
    // Must be the last header store. The checksum is defined with its own field as zero, and that
    // still holds while the argument is computed; a header field changed afterwards would no
    // longer match.
    StoreLe32(header + 16, Crc32({header, 92}));

    PutVolume(disk, kFirst, fat32, true);
    return disk;
}

void WriteDisks(SeedWriter& out) {
    out.Write("partition_table", "mbr-extended.img", MbrDisk());
    out.Write("partition_table", "gpt.img", GptDisk());
    // A bare volume from sector 0 on, with no partition table before it and without the files
    // Populate adds.
    FatImageBuilder whole = FatImageBuilder::Fat16(SmallFat16(512));
    out.Write("partition_table", "whole-device.img", whole.bytes());
}

// One node record of the tree assembly input.
void PutNode(Bytes& input, u8 id, u8 parent, u8 attributes, u8 state, std::string_view name) {
    // The reader takes the name length modulo 33, so names must stay within 32 bytes. A length of
    // 33 would be read as 0, and the name's bytes would then be taken for the size and the runs.
    input.insert(input.end(), {id, parent, attributes, state, static_cast<u8>(name.size())});
    input.insert(input.end(), name.begin(), name.end());
    input.insert(input.end(), {2, 1, 3, 0, 4});  // 8 KiB in one run of four clusters at 3
}

void WriteTrees(SeedWriter& out) {
    // The flags byte: bit 0 is set, so a root with id 0 is reported and parent 0 means directly
    // below it.
    Bytes volume{1};
    PutNode(volume, 6, 0, kAttrDirectory, 0, "DOCS");
    PutNode(volume, 13, 6, kAttrArchive, 0, "Meeting notes 2021.docx");
    PutNode(volume, 12, 0, kAttrDirectory, 1, "#OLD");
    PutNode(volume, 16, 12, kAttrArchive, 1, "#ILE.DAT");
    // From here on come parents that do not lead to the root: 99 is an id no record has, 50 and 51
    // name each other, and 60 names itself.
    PutNode(volume, 40, 99, kAttrArchive, 0, "orphan.txt");
    PutNode(volume, 50, 51, kAttrDirectory, 0, "loop-a");
    PutNode(volume, 51, 50, kAttrDirectory, 0, "loop-b");
    PutNode(volume, 60, 60, kAttrDirectory, 9, "self");
    // Separators and ".." in a name, which the name made for recovery must not keep as they are.
    PutNode(volume, 70, 0, kAttrArchive, 0, "../../etc/passwd");
    out.Write("tree_assembly", "volume.bin", volume);

    Bytes deep{1};
    // A single chain in which each folder is the parent of the next, 199 levels below the root.
    // The bound has to stay under 256, or the u8 counter would wrap and the loop would not end.
    for (u8 id = 1; id < 200; ++id) {
        PutNode(deep, id, static_cast<u8>(id - 1), kAttrDirectory, 0, "d");
    }
    out.Write("tree_assembly", "deep.bin", deep);
}

}  // namespace
}  // namespace fatsift::fuzz

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    using namespace fatsift::fuzz;
    SeedWriter out{std::filesystem::path(argv[1])};
    WriteVolumes(out, "quick_search", 512);
    WriteVolumes(out, "quick_search_4k", 4096);
    WriteEntries(out);
    WriteCompactRuns(out);
    WriteRecords(out);
    WriteInfoRecords(out);
    WriteFileFilters(out);
    WriteDisks(out);
    WriteTrees(out);
    // Both targets get the same inputs, an options byte followed by the device.
    WriteDeepScanSeeds(out, "deep_scan");
    WriteDeepScanSeeds(out, "rebuild");
    std::printf("%d seeds written to %s\n", out.count(), argv[1]);
    return 0;
}
