#include "deepscan/content_marks.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include "recycle/recycle_bin_info.h"
#include "util/byte_order.h"

namespace fatsift {

struct ContentMarks::Bitmaps {
    SectorBitmap blank;
    SectorBitmap followOn;
    SectorBitmap text;
};

namespace {

// The head and tail that the blank and follow-on tests look at.
constexpr std::size_t kMarkWindow = 32;
constexpr std::size_t kBlankHeadBytes = 12;  // what StartsBlank reads
constexpr std::size_t kLongestWord = 20;
constexpr std::size_t kPeOffsetField = 0x3C;

bool StartsBlank(const u8* bytes) {
    static_assert(kBlankHeadBytes == 8 + 4);
    return (LoadLe64(bytes) | LoadLe32(bytes + 8)) == 0;
}

bool EndsBlank(const u8* bytes, std::size_t length) {
    const u8* tail = bytes + length - kMarkWindow;
    return (LoadLe64(tail) | LoadLe64(tail + 8) | LoadLe64(tail + 16) | LoadLe64(tail + 24)) == 0;
}

bool HasMoreThanTwoByteValues(std::span<const u8> head) {
    if (head.empty()) {
        return false;
    }
    const u8 first = head[0];
    std::optional<u8> second;
    for (const u8 byte : head) {
        if (byte == first || byte == second) {
            continue;
        }
        if (second) {
            return true;
        }
        second = byte;
    }
    return false;
}

bool StartsExecutable(std::span<const u8> bytes) {
    if (bytes.size() < kPeOffsetField + 4 || bytes[0] != 'M' || bytes[1] != 'Z') {
        return false;
    }
    const u64 offset = LoadLe32(bytes.data() + kPeOffsetField);
    return offset + 2 <= bytes.size() && bytes[offset] == 'P' && bytes[offset + 1] == 'E';
}

bool IsAsciiLetter(u8 byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

void Mark(SectorBitmap& bitmap, u64 sector) {
    bitmap.SetRange(sector, 0, 1);
}

}  // namespace

ContentMarks::ContentMarks() = default;
ContentMarks::~ContentMarks() = default;

bool ContentMarks::EnsureBitmaps(u64 deviceSectors) {
    if (bitmaps_) {
        return true;
    }
    if (deviceSectors == 0 || deviceSectors > kContentMarkSectorLimit) {
        return false;
    }
    auto bitmaps = std::make_unique<Bitmaps>();
    for (SectorBitmap* bitmap : {&bitmaps->blank, &bitmaps->followOn, &bitmaps->text}) {
        if (bitmap->Create(deviceSectors) != 1) {
            return false;
        }
    }
    bitmaps_ = std::move(bitmaps);
    return true;
}

bool ContentMarks::HasBitmaps() const {
    return bitmaps_ != nullptr;
}

void ContentMarks::MarkScannedSector(u64 sector, std::span<const u8> bytes) {
    if (!bitmaps_) {
        return;
    }
    const std::size_t length = bytes.size();
    const bool wide = length >= kMarkWindow;
    if (wide && StartsBlank(bytes.data())) {
        lastBlankTailSector_ = sector;
        Mark(bitmaps_->blank, sector);
        return;
    }
    if (IsValidInfo(bytes.data(), length)) {
        CatalogueInfoRecord(bytes);
        return;
    }
    // The tests below each see the state the sector was met with.
    const bool followsBlankTail = lastBlankTailSector_ && *lastBlankTailSector_ + 1 == sector;
    const std::span<const u8> head = bytes.first(std::min(length, kMarkWindow));
    if (LooksLikeText(head)) {
        Mark(bitmaps_->text, sector);
    }
    if (wide && EndsBlank(bytes.data(), length)) {
        lastBlankTailSector_ = sector;
        Mark(bitmaps_->blank, sector);
    }
    if (followsBlankTail && HasMoreThanTwoByteValues(head)) {
        Mark(bitmaps_->followOn, sector);
    }
    if (StartsExecutable(bytes)) {
        executables_[sector].headerKind = 0;
    }
}

void ContentMarks::CatalogueInfoRecord(std::span<const u8> bytes) {
    const u64 itemSize = LoadLe64(bytes.data() + kInfoSizeOffset);
    if (itemSize == 0) {
        return;
    }
    RecycledItemName item;
    if (ParseInfo(bytes.data(), std::min(bytes.size(), kInfoWindowBytes), item.name, item.path)) {
        infoCatalogue_.emplace(itemSize, std::move(item));
    }
}

SectorBitmap* ContentMarks::BlankSectors() const {
    return bitmaps_ ? &bitmaps_->blank : nullptr;
}

SectorBitmap* ContentMarks::FollowOnSectors() const {
    return bitmaps_ ? &bitmaps_->followOn : nullptr;
}

SectorBitmap* ContentMarks::TextSectors() const {
    return bitmaps_ ? &bitmaps_->text : nullptr;
}

void ContentMarks::Clear() {
    bitmaps_.reset();
    executables_.clear();
    infoCatalogue_.clear();
    lastBlankTailSector_.reset();
}

bool LooksLikeText(std::span<const u8> bytes) {
    u32 wordLengths = 0;  // bit n: a word of n letters was seen
    std::size_t run = 0;
    for (const u8 byte : bytes.first(std::min(bytes.size(), kMarkWindow))) {
        if (IsAsciiLetter(byte)) {
            if (++run > kLongestWord) {
                return true;
            }
            continue;
        }
        if (byte == ' ' && run >= 2) {
            wordLengths |= 1u << run;
        }
        run = 0;
    }
    return (wordLengths & (wordLengths - 1)) != 0;
}

}  // namespace fatsift
