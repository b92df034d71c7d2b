/*
 * Builds a FAT16 or FAT32 volume in one zero-filled byte vector whose size comes from the layout.
 * The constructor lays down the boot sector, FSInfo and first FAT entries; the setters then patch
 * single places and return the builder so that calls chain. Sector writes go through Sector and
 * FAT writes through SetFatEntryInCopy, which throw when the target lies outside the image.
 * Positions come from layout_ and are not read back, so a test that edits the boot sector does not
 * move them.
 */
#include "support/image_builder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "fatsift/boot_sector.h"
#include "util/byte_order.h"

namespace fatsift::testing {

namespace {

constexpr u32 kEndOfChain32 = 0x0FFFFFFF;
constexpr u32 kEndOfChain16 = 0xFFFF;

void CopyText(std::span<u8> out, std::size_t offset, std::string_view text) {
    std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

std::string PaddedShortName(std::string_view name) {
    // Splitting at the last dot would lose these names: "." would become an all-blank field and
    // ".." a single dot.
    if (name == "." || name == "..") {
        return std::string(name) + std::string(11 - name.size(), ' ');
    }
    const auto dot = name.rfind('.');
    std::string_view base = name;
    std::string_view extension;
    if (dot != std::string_view::npos) {
        base = name.substr(0, dot);
        extension = name.substr(dot + 1);
    }
    // "README.TXT" becomes "README  TXT" in a field of 8 and 3 bytes. Without a dot the base may
    // fill all 11, and an empty name gives 11 spaces.
    const std::size_t baseWidth = dot == std::string_view::npos ? 11 : 8;
    // The resize calls below pad but would also cut, so a name that is too long has to be refused
    // first.
    if (base.size() > baseWidth || extension.size() > 3) {
        throw std::invalid_argument("short name does not fit: " + std::string(name));
    }
    std::string field(base);
    field.resize(baseWidth, ' ');
    if (dot != std::string_view::npos) {
        field += extension;
        field.resize(11, ' ');
    }
    return field;
}

}  // namespace

std::array<u8, kDirEntrySize> ShortEntryBytes(std::string_view shortName, u8 attr, u32 cluster,
                                              u32 size) {
    std::array<u8, kDirEntrySize> entry{};
    CopyText(entry, 0, PaddedShortName(shortName));
    entry[11] = attr;
    // The cluster number is stored in two halves: 0x00012345 puts 0x0001 at offset 20 and 0x2345
    // at offset 26.
    StoreLe16(&entry[20], static_cast<u16>(cluster >> 16));
    StoreLe16(&entry[26], static_cast<u16>(cluster));
    StoreLe32(&entry[28], size);
    return entry;
}

FatLayout FatImageBuilder::Fat16Layout() {
    FatLayout layout;
    layout.fatType = kFat16;
    layout.sectorsPerCluster = 4;
    layout.reservedSectors = 1;
    layout.rootEntryCount = 512;
    layout.sectorsPerFat = 16;
    layout.totalSectors = 4096;
    layout.rootCluster = 0;
    return layout;
}

FatLayout FatImageBuilder::Fat32Layout() {
    return FatLayout{};
}

FatImageBuilder FatImageBuilder::Fat16(const FatLayout& layout) {
    FatLayout fat16 = layout;
    fat16.fatType = kFat16;
    return FatImageBuilder(fat16);
}

FatImageBuilder FatImageBuilder::Fat32(const FatLayout& layout) {
    FatLayout fat32 = layout;
    fat32.fatType = kFat32;
    return FatImageBuilder(fat32);
}

FatImageBuilder::FatImageBuilder(const FatLayout& layout)
    : layout_(layout), bytes_(std::size_t{layout.totalSectors} * layout.bytesPerSector) {
    WriteBootSector(0);
    const bool fat32 = layout_.fatType == kFat32;
    if (fat32) {
        WriteFsInfo(1);
        // Sector 7 is the last one the backup needs, so eight reserved sectors are the least that
        // keep it clear of the first FAT.
        if (layout_.reservedSectors > 7) {
            WriteBootSector(6);
            WriteFsInfo(7);
        }
    }
    for (u32 copy = 0; copy < layout_.numberOfFats; ++copy) {
        SetFatEntryInCopy(copy, 0, fat32 ? 0x0FFFFFF8 : 0xFFF8);
        SetFatEntryInCopy(copy, 1, fat32 ? kEndOfChain32 : kEndOfChain16);
        if (fat32) {
            // The root folder is an ordinary cluster chain on FAT32; left at 0, its cluster would
            // count as free.
            SetFatEntryInCopy(copy, layout_.rootCluster, kEndOfChain32);
        }
    }
}

void FatImageBuilder::WriteBootSector(u64 sector) {
    std::span<u8> s = Sector(sector);
    const bool fat32 = layout_.fatType == kFat32;
    s[0] = 0xEB;
    s[1] = fat32 ? 0x58 : 0x3C;
    s[2] = 0x90;
    CopyText(s, 3, "FATSIFT ");
    StoreLe16(&s[11], layout_.bytesPerSector);
    s[13] = layout_.sectorsPerCluster;
    StoreLe16(&s[14], layout_.reservedSectors);
    s[16] = layout_.numberOfFats;
    StoreLe16(&s[17], layout_.rootEntryCount);
    // Just one of the two total fields is filled: 4096 sectors on FAT16 go into the 16-bit field
    // at 19, while 70000, or a FAT32 total, goes into the 32-bit one at 32.
    const bool smallTotal = !fat32 && layout_.totalSectors < 0x10000;
    StoreLe16(&s[19], smallTotal ? static_cast<u16>(layout_.totalSectors) : 0);
    s[21] = 0xF8;  // fixed disk
    StoreLe16(&s[22], fat32 ? 0 : static_cast<u16>(layout_.sectorsPerFat));
    StoreLe16(&s[24], 32);  // sectors per track
    StoreLe16(&s[26], 64);  // heads
    StoreLe32(&s[28], layout_.hiddenSectors);
    StoreLe32(&s[32], smallTotal ? 0 : layout_.totalSectors);
    // The extended fields start at 36 (FAT16) or 64 (FAT32).
    std::size_t extended = 36;
    if (fat32) {
        StoreLe32(&s[36], layout_.sectorsPerFat);
        StoreLe32(&s[44], layout_.rootCluster);
        StoreLe16(&s[48], 1);  // FSInfo sector
        StoreLe16(&s[50], 6);  // backup boot sector
        extended = 64;
    }
    s[extended] = 0x80;      // drive number
    s[extended + 2] = 0x29;  // extended boot signature
    StoreLe32(&s[extended + 3], 0x12345678);
    CopyText(s, extended + 7, "NO NAME    ");
    CopyText(s, extended + 18, fat32 ? "FAT32   " : "FAT16   ");
    s[510] = 0x55;
    s[511] = 0xAA;
}

void FatImageBuilder::WriteFsInfo(u64 sector) {
    std::span<u8> s = Sector(sector);
    CopyText(s, 0, "RRaA");
    CopyText(s, 484, "rrAa");
    StoreLe32(&s[488], 0xFFFFFFFF);  // free clusters unknown
    StoreLe32(&s[492], 0xFFFFFFFF);  // next free cluster unknown
    // Stored little-endian, this ends the sector with 55 AA at 510 and 511, as in the boot sector.
    StoreLe32(&s[508], 0xAA550000);
}

FatImageBuilder& FatImageBuilder::SetFatEntry(u32 cluster, u32 value) {
    for (u32 copy = 0; copy < layout_.numberOfFats; ++copy) {
        SetFatEntryInCopy(copy, cluster, value);
    }
    return *this;
}

FatImageBuilder& FatImageBuilder::SetFatEntryInCopy(u32 copy, u32 cluster, u32 value) {
    const u32 width = layout_.fatType == kFat32 ? 4 : 2;
    // Copy 1, cluster 5 in the default FAT16 layout: sector 17 * 512 + 5 * 2 = byte 8714.
    const u64 offset = FatSector(copy) * layout_.bytesPerSector + u64{cluster} * width;
    // The first test keeps an entry from spilling into the next copy or the data area: a FAT of 16
    // sectors of 512 bytes holds 4096 entries on FAT16 and 2048 on FAT32. The second catches a FAT
    // that runs past the image.
    if (cluster >= layout_.sectorsPerFat * layout_.bytesPerSector / width ||
        offset + width > bytes_.size()) {
        throw std::out_of_range("FAT entry outside the FAT: " + std::to_string(cluster));
    }
    if (width == 4) {
        StoreLe32(&bytes_[offset], value);
    } else {
        StoreLe16(&bytes_[offset], static_cast<u16>(value));
    }
    return *this;
}

// Chain({5, 6, 9}) stores 6 in entry 5, 9 in entry 6 and the end mark in entry 9. An empty list
// writes nothing.
FatImageBuilder& FatImageBuilder::Chain(std::initializer_list<u32> clusters) {
    const u32 end = layout_.fatType == kFat32 ? kEndOfChain32 : kEndOfChain16;
    for (auto it = clusters.begin(); it != clusters.end(); ++it) {
        const auto next = it + 1;
        SetFatEntry(*it, next == clusters.end() ? end : *next);
    }
    return *this;
}

FatImageBuilder& FatImageBuilder::WriteDirEntry(u64 sector, u32 index, std::string_view shortName,
                                                u8 attr, u32 cluster, u32 size) {
    return WriteRawEntry(sector, index, ShortEntryBytes(shortName, attr, cluster, size));
}

// The index does not run on into the next sector: with 512-byte sectors, index 16 gives offset 512
// and WriteBytes throws.
FatImageBuilder& FatImageBuilder::WriteRawEntry(u64 sector, u32 index,
                                                std::span<const u8, kDirEntrySize> entry) {
    return WriteBytes(sector, index * kDirEntrySize, entry);
}

FatImageBuilder& FatImageBuilder::WriteBytes(u64 sector, u32 offset, std::span<const u8> bytes) {
    std::span<u8> s = Sector(sector);
    // The offset is tested first, since the subtraction would wrap around for an offset past the
    // sector.
    if (offset > s.size() || s.size() - offset < bytes.size()) {
        throw std::out_of_range("write outside sector " + std::to_string(sector));
    }
    std::copy(bytes.begin(), bytes.end(), s.begin() + offset);
    return *this;
}

u64 FatImageBuilder::FatSector(u32 copy) const {
    return layout_.reservedSectors + u64{copy} * layout_.sectorsPerFat;
}

u32 FatImageBuilder::RootDirSectors() const {
    return u32{layout_.rootEntryCount} * kDirEntrySize / layout_.bytesPerSector;
}

u64 FatImageBuilder::FirstDataSector() const {
    const u64 afterFats = FatSector(layout_.numberOfFats);
    return layout_.fatType == kFat32 ? afterFats : afterFats + RootDirSectors();
}

u64 FatImageBuilder::RootDirSector() const {
    return layout_.fatType == kFat32 ? ClusterSector(layout_.rootCluster)
                                     : FatSector(layout_.numberOfFats);
}

u64 FatImageBuilder::ClusterSector(u32 cluster) const {
    return FirstSectorOfCluster(FirstDataSector(), layout_.sectorsPerCluster, cluster);
}

// The span points into bytes_, so it holds only until that vector reallocates. The limit is the
// vector's current size, not totalSectors.
std::span<u8> FatImageBuilder::Sector(u64 sector) {
    const u64 size = layout_.bytesPerSector;
    if ((sector + 1) * size > bytes_.size()) {
        throw std::out_of_range("sector outside the image: " + std::to_string(sector));
    }
    return std::span<u8>(bytes_).subspan(sector * size, size);
}

}  // namespace fatsift::testing
