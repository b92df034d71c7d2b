/*
 * Recognises audio, video and container formats, and reads the stated size of RIFF files. Several
 * signatures here name only a container, so the code looks further in: ISO media is told apart by
 * its brands, RIFF by its form name and EBML by its document type. An unknown ISO brand or RIFF
 * form still gets a general code, while an unknown EBML type gives 0. No state is kept between
 * calls.
 */
#include "media_recognisers.h"

#include <algorithm>
#include <string_view>

#include "header_bytes.h"
#include "type_codes.h"

namespace fatsift::analysers {

using namespace std::string_view_literals;

namespace {

// Brands are four characters padded with spaces, which the exact comparisons must include. The
// prefix tests take in whole families, such as "3gp4" and "3gp5".
u32 BrandKind(std::string_view brand) {
    if (brand == "qt  ") {
        return kCodeMov;
    }
    if (brand == "M4A " || brand == "M4B ") {
        return kCodeM4a;
    }
    if (brand.starts_with("M4V")) {
        return kCodeM4v;
    }
    if (brand.starts_with("3gp") || brand.starts_with("3g2")) {
        return kCode3gp;
    }
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" ||
        brand == "hevc" || brand == "hevx") {
        return kCodeHeic;
    }
    return 0;
}

// These brands name the general image container and not the coding inside, so RecogniseIsoMedia
// goes on to the compatible brands.
bool IsHeifBrand(std::string_view brand) {
    return brand == "mif1" || brand == "msf1";
}

// Whether the EBML element id at `offset` has a valid length marker; sets its length.
bool ReadEbmlId(const u8* sector, std::size_t offset, std::size_t& length) {
    const u8 first = Byte(sector, offset);
    // The first set bit gives the length: 0x42 is 0100 0010, so the id has 2 bytes. The marker
    // stays part of the id, and `offset` is left for the caller to advance.
    for (length = 1; length <= 4; ++length) {
        if ((first & (0x80 >> (length - 1))) != 0) {
            return Fits(offset, length);
        }
    }
    return false;
}

// Reads an EBML size (1 to 8 bytes, the length marked by the first set bit).
bool ReadEbmlSize(const u8* sector, std::size_t& offset, u64& size) {
    const u8 first = Byte(sector, offset);
    std::size_t length = 1;
    while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (length > 8 || !Fits(offset, length)) {
        return false;
    }
    // Unlike in an id, the marker bit is removed: 0x84 gives 4, and 0x40 0x20 gives 32. At length
    // 8 the mask is 0 and the other seven bytes hold the value.
    size = first & (0xFF >> length);
    for (std::size_t i = 1; i < length; ++i) {
        size = size << 8 | sector[offset + i];
    }
    offset += length;
    return true;
}

}  // namespace

u32 RecogniseId3(const u8* sector) {
    if (!Matches(sector, 0, "ID3")) {
        return 0;
    }
    const u8 version = Byte(sector, 3);
    const u8 revision = Byte(sector, 4);
    const u8 flags = Byte(sector, 5);
    // Each later version defines more flags from the top bit down: two in version 2, three in 3
    // and four in 4. The bits left over must be zero.
    const u8 reservedFlags = version == 4 ? 0x0F : version == 3 ? 0x1F : 0x3F;
    if (version < 2 || version > 4 || revision == 0xFF || (flags & reservedFlags) != 0) {
        return 0;
    }
    // The tag size is stored with 7 bits in a byte, so a set high bit cannot belong to it.
    for (std::size_t i = 6; i < 10; ++i) {
        if ((Byte(sector, i) & 0x80) != 0) {
            return 0;
        }
    }
    return kCodeMp3;
}

u32 RecogniseIsoMedia(const u8* sector) {
    // Size, name, major brand and minor version take 16 bytes, and each compatible brand adds 4.
    // The upper limit of 4096 also keeps the first two bytes zero, which the lead entry in Build()
    // relies on.
    const u32 boxSize = Be32(sector, 0);
    if (!Matches(sector, 4, "ftyp") || boxSize < 16 || boxSize % 4 != 0 || boxSize > 4096 ||
        !IsPrintable(sector, 8, 4)) {
        return 0;
    }
    const std::string_view major = Text(sector, 8, 4);
    if (const u32 kind = BrandKind(major); kind != 0) {
        return kind;
    }
    const bool heifImage = IsHeifBrand(major);
    // Compatible brands follow the minor version, as far as box and sector hold them.
    const std::size_t end = std::min<std::size_t>(boxSize, kHeaderBytes);
    // A box of 24 bytes holds compatible brands at 16 and 20. They matter only for a general image
    // brand, where one HEVC brand among them turns HEIF into HEIC.
    for (std::size_t offset = 16; offset + 4 <= end; offset += 4) {
        const std::string_view brand = Text(sector, offset, 4);
        if (heifImage && BrandKind(brand) == kCodeHeic) {
            return kCodeHeic;
        }
    }
    return heifImage ? kCodeHeif : kCodeMp4;
}

u32 RecogniseRiff(const u8* sector) {
    if (!Matches(sector, 0, "RIFF") || Le32(sector, 4) < 4 || !IsPrintable(sector, 8, 4)) {
        return 0;
    }
    const std::string_view form = Text(sector, 8, 4);
    if (form == "AVI ") {
        return Matches(sector, 12, "LIST") ? kCodeAvi : 0;
    }
    if (form == "WAVE") {
        // Another chunk may come before "fmt ", so a printable chunk name is enough; the format
        // fields are checked only when "fmt " comes first.
        if (!IsPrintable(sector, 12, 4)) {
            return 0;
        }
        if (Matches(sector, 12, "fmt ")) {
            const u16 formatTag = Le16(sector, 20);
            const u16 channels = Le16(sector, 22);
            const u32 sampleRate = Le32(sector, 24);
            // The shortest format chunk has 14 bytes: tag 2, channels 2, sample rate 4, byte rate
            // 4 and block alignment 2.
            if (Le32(sector, 16) < 14 || formatTag == 0 || channels == 0 || sampleRate == 0) {
                return 0;
            }
        }
        return kCodeWav;
    }
    if (form == "WEBP") {
        const bool chunkOk = Matches(sector, 12, "VP8 ") || Matches(sector, 12, "VP8L") ||
                             Matches(sector, 12, "VP8X");
        return chunkOk ? kCodeWebp : 0;
    }
    return kCodeRiff;
}

u64 RiffFileSize(const u8* sector) {
    constexpr u64 kChunkHeadSize = 8;
    // The stated size leaves out the "RIFF" name and the size field: 36 stands for a file of 44
    // bytes.
    return kChunkHeadSize + Le32(sector, 4);
}

u32 RecogniseEbml(const u8* sector) {
    constexpr u16 kDocTypeId = 0x4282;
    if (!Matches(sector, 0, "\x1A\x45\xDF\xA3"sv)) {
        return 0;
    }
    std::size_t offset = 4;
    u64 headerSize = 0;
    if (!ReadEbmlSize(sector, offset, headerSize)) {
        return 0;
    }
    // A header size can have up to 56 bits; capping it keeps the sum small. The end may still lie
    // past the sector, where the readers fail and the answer is 0.
    const std::size_t headerEnd = offset + std::min<u64>(headerSize, kHeaderBytes);
    while (offset < headerEnd) {
        std::size_t idLength = 0;
        if (!ReadEbmlId(sector, offset, idLength)) {
            return 0;
        }
        const bool isDocType = idLength == 2 && Be16(sector, offset) == kDocTypeId;
        offset += idLength;
        u64 size = 0;
        // The limit keeps the later step over the element from overflowing. Each round moves on by
        // at least an id byte and a size byte, so empty elements cannot stall the loop.
        if (!ReadEbmlSize(sector, offset, size) || size > kHeaderBytes) {
            return 0;
        }
        if (isDocType) {
            // A type that runs past the sector comes back empty and so matches neither name.
            const std::string_view docType = Text(sector, offset, size);
            // The text may be padded with NULs.
            const std::string_view name = docType.substr(0, docType.find('\0'));
            if (name == "matroska") {
                return kCodeMkv;
            }
            return name == "webm" ? kCodeWebm : 0;
        }
        offset += size;
    }
    return 0;
}

u32 RecogniseOgg(const u8* sector) {
    constexpr u8 kBeginningOfStream = 0x02;
    if (!Matches(sector, 0, "OggS") || Byte(sector, 4) != 0 ||
        Byte(sector, 5) != kBeginningOfStream) {
        return 0;
    }
    // The first page of a stream has sequence number 0 at 18, and the count of its segments at 26
    // must not be zero.
    return Le32(sector, 18) == 0 && Byte(sector, 26) != 0 ? kCodeOgg : 0;
}

u32 RecogniseFlv(const u8* sector) {
    constexpr u8 kKnownFlags = 0x05;  // audio, video
    // After the 9 header bytes comes the size of the previous tag, which is 0 because there is
    // none; the first tag therefore starts at 13.
    if (!Matches(sector, 0, "FLV\x01"sv) || (Byte(sector, 4) & ~kKnownFlags) != 0 ||
        Be32(sector, 5) != 9 || Be32(sector, 9) != 0) {
        return 0;
    }
    // The low five bits hold the tag type: 8 is audio, 9 video and 18 script data.
    const u8 firstTag = Byte(sector, 13) & 0x1F;
    return firstTag == 8 || firstTag == 9 || firstTag == 18 ? kCodeFlv : 0;
}

}  // namespace fatsift::analysers
