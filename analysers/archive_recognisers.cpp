/*
 * Tells archive formats apart by the header fields at the start of a sector, and for 7z also works
 * out the size of the whole archive. ZIP takes the most steps: local headers are read one after
 * another until a name other than the shared package parts decides between an office format and
 * plain ZIP. RAR 5 goes through a small integer reader, 7z through a checksum. No state is kept
 * between calls, and the 7z size has meaning only for a sector that the 7z recogniser has
 * accepted.
 */
#include "archive_recognisers.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "header_bytes.h"
#include "type_codes.h"

namespace fatsift::analysers {

using namespace std::string_view_literals;

namespace {

constexpr std::string_view kZipLocalHeader = "PK\x03\x04"sv;
constexpr std::size_t kZipLocalHeaderSize = 30;
constexpr u16 kZipDataDescriptorFlag = 0x0008;
constexpr u16 kZipHighestVersion = 63;  // 6.3, the newest version a reader may need

// A closed list: an entry with any other method number counts as invalid, and an archive that
// starts with one is not recognised as ZIP.
bool IsZipMethod(u16 method) {
    switch (method) {
        case 0:   // stored
        case 1:   // shrunk
        case 6:   // imploded
        case 8:   // deflated
        case 9:   // deflate64
        case 12:  // bzip2
        case 14:  // LZMA
        case 93:  // zstd
        case 95:  // xz
        case 98:  // PPMd
        case 99:  // AE-x encrypted
            return true;
        default:
            return false;
    }
}

// One local header of the chain, as far as the sector shows it.
struct ZipEntry {
    bool valid = false;
    std::string_view name;        // empty when the name does not fit in the sector
    std::string_view storedData;  // a stored entry's data in the sector, else empty
    std::size_t next = 0;         // offset of the following header; 0 when unknown
};

// Checks the header at `offset` and gathers what RecogniseZip needs to go on. An entry whose name
// or data runs past the sector is still valid: the name is then left empty and the stored data is
// cut short or empty.
ZipEntry ReadZipEntry(const u8* sector, std::size_t offset) {
    ZipEntry entry;
    if (!Matches(sector, offset, kZipLocalHeader) || !Fits(offset, kZipLocalHeaderSize)) {
        return entry;
    }
    const u16 version = Le16(sector, offset + 4);
    const u16 flags = Le16(sector, offset + 6);
    const u16 method = Le16(sector, offset + 8);
    const u32 compressedSize = Le32(sector, offset + 18);
    const u16 nameLength = Le16(sector, offset + 26);
    const u16 extraLength = Le16(sector, offset + 28);
    // Only the low byte holds the version, as ten times the major number plus the minor, so 20
    // means 2.0. The high byte is ignored.
    if ((version & 0xFF) > kZipHighestVersion || !IsZipMethod(method) || nameLength == 0) {
        return entry;
    }
    const std::size_t nameOffset = offset + kZipLocalHeaderSize;
    // The subtraction cannot wrap, because the 30 fixed bytes before the name were found to fit
    // above.
    const std::size_t visibleName = std::min<std::size_t>(nameLength, kHeaderBytes - nameOffset);
    for (std::size_t i = 0; i < visibleName; ++i) {
        if (sector[nameOffset + i] < 0x20) {
            return entry;  // names hold no control characters
        }
    }
    entry.valid = true;
    if (visibleName == nameLength) {
        entry.name = Text(sector, nameOffset, nameLength);
    }
    const std::size_t dataOffset = nameOffset + nameLength + extraLength;
    // With this flag set the sizes follow the data, so the header gives neither the data's length
    // nor the place of the next entry; `storedData` and `next` keep their defaults.
    if ((flags & kZipDataDescriptorFlag) == 0) {
        if (method == 0) {
            const std::size_t visibleData =
                Fits(dataOffset, 0)
                    ? std::min<std::size_t>(compressedSize, kHeaderBytes - dataOffset)
                    : 0;
            entry.storedData = Text(sector, dataOffset, visibleData);
        }
        // For a first entry with a 19-byte name, no extra field and 400 bytes of data this is 30 +
        // 19 + 400 = 449. The result may lie past the sector; reading there gives an invalid
        // entry.
        entry.next = dataOffset + compressedSize;
    }
    return entry;
}

bool IsPackagePart(std::string_view name) {
    return name == "[Content_Types].xml" || name.starts_with("_rels/") ||
           name.starts_with("docProps/") || name.starts_with("customXml/");
}

u32 OfficeKind(std::string_view name) {
    if (name.starts_with("word/")) {
        return kCodeDocx;
    }
    if (name.starts_with("xl/")) {
        return kCodeXlsx;
    }
    if (name.starts_with("ppt/")) {
        return kCodePptx;
    }
    return 0;
}

// The comparisons with whole names are exact, so a type cut off by the end of the sector gives 0
// and the caller answers ZIP.
u32 MimeKind(std::string_view mimeType) {
    constexpr std::string_view kOpenDocument = "application/vnd.oasis.opendocument."sv;
    if (mimeType == "application/epub+zip") {
        return kCodeEpub;
    }
    if (!mimeType.starts_with(kOpenDocument)) {
        return 0;
    }
    const std::string_view kind = mimeType.substr(kOpenDocument.size());
    if (kind == "text") {
        return kCodeOdt;
    }
    if (kind == "spreadsheet") {
        return kCodeOds;
    }
    if (kind == "presentation") {
        return kCodeOdp;
    }
    return 0;
}

// Reads a RAR 5 variable-length integer (7 bits a byte, low first) of at most 3 bytes.
bool ReadRarVint(const u8* sector, std::size_t& offset, u32& value) {
    value = 0;
    // A set high bit means another byte follows: 0x85 0x01 gives 5 + (1 << 7) = 133. A third byte
    // with that bit still set fails the read.
    for (int shift = 0; shift < 21; shift += 7) {
        if (!Fits(offset, 1)) {
            return false;
        }
        const u8 byte = sector[offset++];
        value |= static_cast<u32>(byte & 0x7F) << shift;
        if ((byte & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

// The usual reflected CRC-32, computed bit by bit without a table. It does no bounds check, so the
// caller must keep the range inside the sector.
u32 Crc32(const u8* bytes, std::size_t length) {
    u32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The subtraction makes a mask of all ones when the low bit is set and of zeros
            // otherwise, so the polynomial is applied without a branch.
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

}  // namespace

u32 RecogniseZip(const u8* sector) {
    ZipEntry entry = ReadZipEntry(sector, 0);
    if (!entry.valid) {
        return 0;
    }
    if (entry.name == "mimetype") {
        const u32 kind = MimeKind(entry.storedData);
        return kind != 0 ? kind : kCodeZip;
    }
    // Each step moves at least past a fixed header and a name, so the walk ends inside the sector.
    // It also stops at a package part with an unknown successor, which then counts as plain ZIP.
    while (entry.valid && IsPackagePart(entry.name) && entry.next != 0) {
        entry = ReadZipEntry(sector, entry.next);
    }
    const u32 kind = entry.valid ? OfficeKind(entry.name) : 0;
    return kind != 0 ? kind : kCodeZip;
}

u32 RecogniseRar(const u8* sector) {
    constexpr u8 kRar4MainHeader = 0x73;
    constexpr u32 kRar5MainHeader = 1;
    // The sv suffix keeps the closing NUL in the pattern; as a plain C string it would end before
    // it and match RAR 5 as well.
    if (Matches(sector, 0, "Rar!\x1A\x07\x00"sv)) {
        // Marker block (7 bytes), then the main header: CRC, type, flags, size.
        return Byte(sector, 9) == kRar4MainHeader && Le16(sector, 12) >= 13 ? kCodeRar : 0;
    }
    if (Matches(sector, 0, "Rar!\x1A\x07\x01\x00"sv)) {
        // Signature (8 bytes), then the main header: CRC32, size, type.
        std::size_t offset = 12;
        u32 size = 0;
        u32 type = 0;
        if (!ReadRarVint(sector, offset, size) || !ReadRarVint(sector, offset, type)) {
            return 0;
        }
        return size != 0 && type == kRar5MainHeader ? kCodeRar : 0;
    }
    return 0;
}

u32 RecogniseSevenZip(const u8* sector) {
    if (!Matches(sector, 0, "7z\xBC\xAF\x27\x1C"sv) || Byte(sector, 6) != 0) {
        return 0;
    }
    // The start header: next header offset, size and CRC (20 bytes at 12), guarded by the
    // CRC at 8.
    return Crc32(sector + 12, 20) == Le32(sector, 8) ? kCode7z : 0;
}

u64 SevenZipArchiveSize(const u8* sector) {
    constexpr u64 kStartHeaderSize = 32;
    const u64 nextHeaderOffset = Le32(sector, 12) | static_cast<u64>(Le32(sector, 16)) << 32;
    const u64 nextHeaderSize = Le32(sector, 20) | static_cast<u64>(Le32(sector, 24)) << 32;
    // Comparing against what is left of the range, instead of adding first, keeps the test itself
    // from overflowing. An offset of 1000 and a size of 200 give 32 + 1000 + 200 = 1232.
    const u64 limit = std::numeric_limits<u64>::max() - kStartHeaderSize;
    if (nextHeaderOffset > limit || nextHeaderSize > limit - nextHeaderOffset) {
        return 0;
    }
    return kStartHeaderSize + nextHeaderOffset + nextHeaderSize;
}

u32 RecogniseGzip(const u8* sector) {
    constexpr u8 kDeflate = 8;
    constexpr u8 kReservedFlags = 0xE0;
    if (!Matches(sector, 0, "\x1F\x8B"sv) || Byte(sector, 2) != kDeflate ||
        (Byte(sector, 3) & kReservedFlags) != 0) {
        return 0;
    }
    const u8 extraFlags = Byte(sector, 8);
    const u8 os = Byte(sector, 9);
    // Deflate writers use 2 for the strongest compression and 4 for the fastest; an OS byte of 255
    // means unknown.
    const bool extraOk = extraFlags == 0 || extraFlags == 2 || extraFlags == 4;
    const bool osOk = os <= 13 || os == 255;
    return extraOk && osOk ? kCodeGz : 0;
}

}  // namespace fatsift::analysers
