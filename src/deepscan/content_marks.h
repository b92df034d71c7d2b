// Marks the complete search's scan leaves on sectors for the rebuild: blank sectors, sectors
// that follow a blank tail, text, executable images, and the recycle-bin records found
// anywhere on the device.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "fatsift/node_archive.h"
#include "fatsift/sector_bitmap.h"
#include "fatsift/types.h"

namespace fatsift {

// Devices with more sectors than this get no content bitmaps.
inline constexpr u64 kContentMarkSectorLimit = 0x10000000;

// A sector that starts an executable image ("MZ" with "PE" where its header offset points).
struct ExecutableMark {
    u32 headerKind = 0;
};

// What a recycle-bin info record says of the item it stands for.
struct RecycledItemName {
    std::string path;  // full path, UTF-8
    std::string name;  // the part after the last '\'
};

class ContentMarks {
public:
    ContentMarks();
    ~ContentMarks();
    ContentMarks(const ContentMarks&) = delete;
    ContentMarks& operator=(const ContentMarks&) = delete;

    // Creates the three bitmaps (one bit per sector, clear) for a device of `deviceSectors`
    // sectors; nothing when they exist, and false for a device above kContentMarkSectorLimit.
    bool EnsureBitmaps(u64 deviceSectors);
    bool HasBitmaps() const;
    // Marks sector `sector`, whose bytes are `bytes` (the sector size). Nothing before
    // EnsureBitmaps. Sectors beyond the bitmaps' size are catalogued but not marked.
    void MarkScannedSector(u64 sector, std::span<const u8> bytes);

    SectorBitmap* BlankSectors() const;
    SectorBitmap* FollowOnSectors() const;
    SectorBitmap* TextSectors() const;
    const std::map<u64, ExecutableMark>& Executables() const { return executables_; }
    // Keyed by the item's size in bytes.
    const std::multimap<u64, RecycledItemName>& InfoCatalogue() const { return infoCatalogue_; }

    // Deletes the bitmaps and empties the maps.
    void Clear();

    // Writes every mark (and what the next sector's tests remember) to `archive`.
    void Save(INodeArchive& archive) const;
    // Reads what Save wrote, replacing the marks, for a device of `deviceSectors` sectors.
    // False, with the marks cleared, when the record is cut short or names sectors or
    // bitmaps the device does not have.
    bool Load(INodeArchive& archive, u64 deviceSectors);

private:
    struct Bitmaps;
    // Adds a valid recycle-bin info record of a non-zero item size to the catalogue.
    void CatalogueInfoRecord(std::span<const u8> bytes);
    bool LoadMarks(INodeArchive& archive, u64 deviceSectors);

    std::unique_ptr<Bitmaps> bitmaps_;
    std::map<u64, ExecutableMark> executables_;
    std::multimap<u64, RecycledItemName> infoCatalogue_;
    std::optional<u64> lastBlankTailSector_;
};

// Whether the first 32 bytes of `bytes` look like text: a run of more than 20 letters, or
// words of at least two different lengths.
bool LooksLikeText(std::span<const u8> bytes);

}  // namespace fatsift
