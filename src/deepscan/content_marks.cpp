/*
 * Turns scanned sectors into marks: three bitmaps, a map of executable starts and a catalogue of
 * recycle-bin records. EnsureBitmaps has to succeed first, since MarkScannedSector ignores sectors
 * until then. The tests run in a fixed order, and a blank head or a valid info record ends them
 * early. The last blank tail is remembered between calls, so the follow-on test works only when
 * neighbouring sectors arrive in ascending order. Save and LoadMarks go through the same sequence
 * of fields and must change together.
 */
#include "deepscan/content_marks.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "recycle/recycle_bin_info.h"
#include "util/archive_stream.h"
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
// Also bounds the shift in LooksLikeText: a longer run returns at once, so 1u << run stays within
// 32 bits.
constexpr std::size_t kLongestWord = 20;
constexpr std::size_t kPeOffsetField = 0x3C;

bool StartsBlank(const u8* bytes) {
    static_assert(kBlankHeadBytes == 8 + 4);
    return (LoadLe64(bytes) | LoadLe32(bytes + 8)) == 0;
}

// Needs at least kMarkWindow bytes, or the tail would begin before the buffer; the caller checks
// this with `wide`.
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
    // An empty optional equals no byte, so the first byte that differs from head[0] becomes the
    // second value. 00 FF 00 FF gives false; 00 FF 41 gives true at 41.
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
    // Held in 64 bits so that offset + 2 cannot wrap for an offset near 0xFFFFFFFF. Both signature
    // bytes must lie within `bytes`: with 512 bytes the largest offset accepted is 510.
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
    // Existing bitmaps are kept whatever `deviceSectors` says; a device of another size needs
    // Clear first.
    if (bitmaps_) {
        return true;
    }
    if (deviceSectors == 0 || deviceSectors > kContentMarkSectorLimit) {
        return false;
    }
    // Built aside and moved in only once the three are created, so a failed Create leaves bitmaps_
    // null and HasBitmaps false.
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
    // Twelve zero bytes at the start are enough here. The sector also counts as a blank tail for
    // the next one, and it gets no other mark.
    if (wide && StartsBlank(bytes.data())) {
        lastBlankTailSector_ = sector;
        Mark(bitmaps_->blank, sector);
        return;
    }
    // A valid info record ends the tests even when CatalogueInfoRecord does not keep it, so its
    // contents are never marked as text or follow-on.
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
    // With sector 100 as the last blank tail, sector 101 is marked if its head holds three or more
    // byte values. A head of one or two values, such as a fill pattern, is passed over.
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
    // Items of equal size are all kept, because the catalogue is a multimap; a lookup by size can
    // therefore yield several names.
    if (ParseInfo(bytes.data(), std::min(bytes.size(), kInfoWindowBytes), item.name, item.path)) {
        infoCatalogue_.emplace(itemSize, std::move(item));
    }
}

// Null until EnsureBitmaps succeeds. The object keeps ownership, and Clear or Load invalidates the
// pointer.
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

namespace {

constexpr u64 kWordBytes = 8;
// Texts of a recycle-bin record read back: no path the record format can hold is longer.
constexpr u32 kLongestStoredText = 0x10000;

u64 WordAt(const SectorBitmap& bitmap, u64 word) {
    return LoadLe64(bitmap.bits + word * kWordBytes);
}

// The bitmap's storage as groups: a count of zero words, a count of words that follow as they
// are, those words; until every word of the storage is told.
void SaveBitmap(ArchiveWriter& out, const SectorBitmap& bitmap) {
    // Words 0, 0, 5, 7, 0 are written as the groups (2, 2, 5, 7) and (1, 0). Every pass takes in
    // at least one word, zero or not, so the loop ends and no group has two zero counts.
    const u64 words = bitmap.byteSize / kWordBytes;
    u64 word = 0;
    while (word < words) {
        u64 zeros = 0;
        while (word + zeros < words && zeros < 0xFFFFFFFF && WordAt(bitmap, word + zeros) == 0) {
            ++zeros;
        }
        word += zeros;
        u64 literal = 0;
        while (word + literal < words && literal < 0xFFFFFFFF &&
               WordAt(bitmap, word + literal) != 0) {
            ++literal;
        }
        out.U32(static_cast<u32>(zeros));
        out.U32(static_cast<u32>(literal));
        out.Bytes(bitmap.bits + word * kWordBytes, literal * kWordBytes);
        word += literal;
    }
}

bool LoadBitmap(ArchiveReader& in, SectorBitmap& bitmap) {
    const u64 words = bitmap.byteSize / kWordBytes;
    u64 word = 0;
    while (word < words && in.ok()) {
        const u64 zeros = in.U32();
        const u64 literal = in.U32();
        // The subtractions cannot wrap: word < words holds here, and zeros is checked before it is
        // subtracted. A group of two zero counts is refused because it would never advance `word`.
        if (zeros > words - word || literal > words - word - zeros ||
            (zeros == 0 && literal == 0)) {
            return false;
        }
        // Skipped words are not written, so the bitmap must be clear beforehand; Load ensures this
        // by calling Clear before new bitmaps are created.
        word += zeros;
        if (!in.Bytes(bitmap.bits + word * kWordBytes, literal * kWordBytes)) {
            return false;
        }
        word += literal;
    }
    return in.ok() && word == words;
}

void SaveText(ArchiveWriter& out, const std::string& text) {
    out.U32(static_cast<u32>(text.size()));
    out.Bytes(text.data(), text.size());
}

bool LoadText(ArchiveReader& in, std::string& text) {
    const u32 length = in.U32();
    // The length is checked before Blob is asked for that many bytes, so a damaged count cannot
    // demand a huge text.
    if (!in.ok() || length > kLongestStoredText) {
        return false;
    }
    const std::vector<u8> bytes = in.Blob(length);
    text.assign(bytes.begin(), bytes.end());
    return in.ok();
}

}  // namespace

void ContentMarks::Save(INodeArchive& archive) const {
    ArchiveWriter out(archive);
    out.Flag(bitmaps_ != nullptr);
    if (bitmaps_) {
        // The bitmaps' sector count goes first, so that LoadMarks can refuse a record of another
        // device size before reading any bits.
        out.U64(bitmaps_->blank.lastIndex + 1);
        for (const SectorBitmap* bitmap :
             {&bitmaps_->blank, &bitmaps_->followOn, &bitmaps_->text}) {
            SaveBitmap(out, *bitmap);
        }
    }
    out.Flag(lastBlankTailSector_.has_value());
    // Written even when there is no blank tail, as 0, so the fields that follow keep their place;
    // the flag before it tells the two cases apart.
    out.U64(lastBlankTailSector_.value_or(0));
    out.U64(executables_.size());
    for (const auto& [sector, mark] : executables_) {
        out.U64(sector);
        out.U32(mark.headerKind);
    }
    out.U64(infoCatalogue_.size());
    for (const auto& [size, item] : infoCatalogue_) {
        out.U64(size);
        SaveText(out, item.path);
        SaveText(out, item.name);
    }
}

bool ContentMarks::Load(INodeArchive& archive, u64 deviceSectors) {
    // Cleared before reading, so that EnsureBitmaps makes new bitmaps, and again on failure, so
    // that no half-read marks remain.
    Clear();
    if (!LoadMarks(archive, deviceSectors)) {
        Clear();
        return false;
    }
    return true;
}

bool ContentMarks::LoadMarks(INodeArchive& archive, u64 deviceSectors) {
    ArchiveReader in(archive);
    if (in.Flag()) {
        if (in.U64() != deviceSectors || !EnsureBitmaps(deviceSectors)) {
            return false;
        }
        for (SectorBitmap* bitmap : {&bitmaps_->blank, &bitmaps_->followOn, &bitmaps_->text}) {
            if (!LoadBitmap(in, *bitmap)) {
                return false;
            }
        }
    }
    const bool blankTail = in.Flag();
    const u64 blankTailSector = in.U64();
    if (blankTail) {
        lastBlankTailSector_ = blankTailSector;
    }
    // Counts are bounded by the device (a sector holds one mark at most) and by the stream.
    const u64 executables = in.U64();
    // `in.ok()` comes first because a count from a failed read means nothing. The bound keeps a
    // damaged count from driving the loop.
    if (!in.ok() || executables > deviceSectors) {
        return false;
    }
    for (u64 i = 0; i < executables && in.ok(); ++i) {
        const u64 sector = in.U64();
        const u32 kind = in.U32();
        if (sector >= deviceSectors) {
            return false;
        }
        executables_[sector].headerKind = kind;
    }
    const u64 items = in.U64();
    if (!in.ok() || items > deviceSectors) {
        return false;
    }
    for (u64 i = 0; i < items && in.ok(); ++i) {
        const u64 size = in.U64();
        RecycledItemName item;
        if (!LoadText(in, item.path) || !LoadText(in, item.name)) {
            return false;
        }
        infoCatalogue_.emplace(size, std::move(item));
    }
    // The loops stop quietly when the stream fails; this result is what makes Load discard the
    // entries read so far.
    return in.ok();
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
        // Only words followed by a space count, so a word cut off by the window's end or closed by
        // punctuation adds no length. Single letters do not count either.
        if (byte == ' ' && run >= 2) {
            wordLengths |= 1u << run;
        }
        run = 0;
    }
    // Clearing the lowest set bit leaves something only if two lengths were seen. "The quick
    // brown" sets bits 3 and 5: 40 & 39 = 32, so it is text. One length, or none, gives 0.
    return (wordLengths & (wordLengths - 1)) != 0;
}

}  // namespace fatsift
