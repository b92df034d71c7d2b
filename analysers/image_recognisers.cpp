/*
 * Recognises picture formats by a signature followed by checks on the header fields behind it, and
 * reads the stated file size of bitmaps. JPEG has three entry points: two demand a named first
 * segment, the third walks the marker segments. Byte order differs by format: JPEG, PNG and
 * Photoshop fields are big-endian, GIF and BMP little-endian, and TIFF states its own. The
 * functions keep no state; the bitmap size should be read only after the bitmap has been
 * recognised.
 */
#include "image_recognisers.h"

#include "header_bytes.h"
#include "type_codes.h"

namespace fatsift::analysers {

using namespace std::string_view_literals;

namespace {

constexpr u8 kMarkerPrefix = 0xFF;
constexpr u8 kStartOfImage = 0xD8;

// Markers that may follow SOI: frames (C0-C3), Huffman tables (C4), quantisation tables
// (DB), restart interval (DD), application segments (E0-EF) and comments (FE).
bool IsOpeningMarker(u8 marker) {
    return (marker >= 0xC0 && marker <= 0xC4) || marker == 0xDB || marker == 0xDD ||
           (marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE;
}

// Reads four bytes directly, without the bounds checks of the header readers, so `sector` must be
// non-null and at least that long.
bool BeginsJpeg(const u8* sector, u8 firstMarker) {
    return sector[0] == kMarkerPrefix && sector[1] == kStartOfImage && sector[2] == kMarkerPrefix &&
           sector[3] == firstMarker;
}

bool IsTiffHeader(const u8* sector, std::size_t offset) {
    return Matches(sector, offset, "II*\0"sv) || Matches(sector, offset, "MM\0*"sv);
}

}  // namespace

u32 RecogniseJfif(const u8* sector) {
    // The segment length counts its own two bytes: 2 + 5 for the name, 2 for the version, 1 for
    // the units, 4 for the densities and 2 for the thumbnail size make 16.
    if (!BeginsJpeg(sector, 0xE0) || Be16(sector, 4) < 16 || !Matches(sector, 6, "JFIF\0"sv)) {
        return 0;
    }
    const u8 majorVersion = Byte(sector, 11);
    const u8 densityUnits = Byte(sector, 13);
    return majorVersion == 1 && densityUnits <= 2 ? kCodeJpg : 0;
}

u32 RecogniseExif(const u8* sector) {
    // Here the least length is 2 for the length field, 6 for the name and 8 for the TIFF header,
    // which therefore starts at 12.
    if (!BeginsJpeg(sector, 0xE1) || Be16(sector, 4) < 16 || !Matches(sector, 6, "Exif\0\0"sv)) {
        return 0;
    }
    return IsTiffHeader(sector, 12) ? kCodeJpg : 0;
}

u32 RecogniseJpeg(const u8* sector) {
    if (sector[0] != kMarkerPrefix || sector[1] != kStartOfImage) {
        return 0;
    }
    std::size_t offset = 2;
    int segments = 0;
    // Marker and length must both lie in the sector. Leaving the loop because the chain runs out
    // of the sector is a success once one segment has been counted.
    while (Fits(offset, 4)) {
        if (sector[offset] != kMarkerPrefix) {
            return 0;
        }
        const u8 marker = sector[offset + 1];
        // Any number of 0xFF bytes may stand before a marker code, so move on by one and look
        // again without counting a segment.
        if (marker == kMarkerPrefix) {
            ++offset;  // fill byte
            continue;
        }
        if (!IsOpeningMarker(marker)) {
            // Past the first segment any marker may come; the chain so far is the evidence.
            return segments > 0 ? kCodeJpg : 0;
        }
        const u16 length = Be16(sector, offset + 2);
        if (length < 2) {
            return 0;
        }
        ++segments;
        // The length leaves out the two marker bytes: a segment at 2 with length 67 is followed by
        // one at 2 + 2 + 67 = 71.
        offset += 2 + length;
    }
    return segments > 0 ? kCodeJpg : 0;
}

u32 RecognisePng(const u8* sector) {
    if (!Matches(sector, 0, "\x89PNG\r\n\x1A\n"sv) || Be32(sector, 8) != 13 ||
        !Matches(sector, 12, "IHDR")) {
        return 0;
    }
    const u32 width = Be32(sector, 16);
    const u32 height = Be32(sector, 20);
    const u8 depth = Byte(sector, 24);
    const u8 colourType = Byte(sector, 25);
    const bool depthOk = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    const bool colourOk =
        colourType == 0 || colourType == 2 || colourType == 3 || colourType == 4 || colourType == 6;
    // PNG limits both dimensions to 31 bits, so a set top bit marks a bad header.
    const bool sizeOk = width != 0 && height != 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF;
    const bool methodsOk = Byte(sector, 26) == 0 && Byte(sector, 27) == 0 && Byte(sector, 28) <= 1;
    return depthOk && colourOk && sizeOk && methodsOk ? kCodePng : 0;
}

u32 RecogniseGif(const u8* sector) {
    if (!Matches(sector, 0, "GIF87a") && !Matches(sector, 0, "GIF89a")) {
        return 0;
    }
    return Le16(sector, 6) != 0 && Le16(sector, 8) != 0 ? kCodeGif : 0;
}

// Two letters are weak evidence, so the remaining header fields have to agree before the sector
// counts as a bitmap.
u32 RecogniseBmp(const u8* sector) {
    if (!Matches(sector, 0, "BM") || Le32(sector, 6) != 0) {
        return 0;
    }
    constexpr u32 kFileHeaderSize = 14;
    const u32 dibSize = Le32(sector, 14);
    u16 planes = 0;
    u16 bitsPerPixel = 0;
    bool sizeOk = false;
    if (dibSize == 12) {  // OS/2 core header: 16-bit width and height
        sizeOk = Le16(sector, 18) != 0 && Le16(sector, 20) != 0;
        planes = Le16(sector, 22);
        bitsPerPixel = Le16(sector, 24);
    } else if (dibSize == 40 || dibSize == 52 || dibSize == 56 || dibSize == 64 || dibSize == 108 ||
               dibSize == 124) {
        // The height is signed and negative for rows stored top down; compared as unsigned with
        // zero, such a height passes.
        sizeOk = Le32(sector, 18) != 0 && Le32(sector, 22) != 0;
        planes = Le16(sector, 26);
        bitsPerPixel = Le16(sector, 28);
    } else {
        return 0;
    }
    const bool depthOk = bitsPerPixel == 1 || bitsPerPixel == 4 || bitsPerPixel == 8 ||
                         bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    const u32 pixelOffset = Le32(sector, 10);
    const u32 fileSize = Le32(sector, 2);
    // With the common 40-byte header, pixels can start at 14 + 40 = 54 at the earliest. A file
    // size of 0 means that the writer left it out, so it is not held against the file.
    const bool layoutOk =
        pixelOffset >= kFileHeaderSize + dibSize && (fileSize == 0 || fileSize >= pixelOffset);
    return sizeOk && planes == 1 && depthOk && layoutOk ? kCodeBmp : 0;
}

u64 BmpFileSize(const u8* sector) {
    return Le32(sector, 2);
}

u32 RecogniseTiff(const u8* sector) {
    if (!IsTiffHeader(sector, 0)) {
        return 0;
    }
    const bool little = sector[0] == 'I';
    const auto read16 = [&](std::size_t offset) {
        return little ? Le16(sector, offset) : Be16(sector, offset);
    };
    const u32 directory = little ? Le32(sector, 4) : Be32(sector, 4);
    // The header takes up the first 8 bytes, so no directory can start before that.
    if (directory < 8) {
        return 0;
    }
    // The directory: a count, then 12-byte entries of tag, field type, count and value.
    if (!Fits(directory, 2 + 12)) {
        // The directory often lies far into the file; the header alone then has to be enough.
        return kCodeTif;
    }
    const u16 entries = read16(directory);
    // Skips the 2-byte entry count and the first entry's 2-byte tag.
    const u16 firstFieldType = read16(directory + 2 + 2);
    return entries != 0 && firstFieldType >= 1 && firstFieldType <= 18 ? kCodeTif : 0;
}

u32 RecognisePsd(const u8* sector) {
    if (!Matches(sector, 0, "8BPS")) {
        return 0;
    }
    const u16 version = Be16(sector, 4);
    // A version other than 1 takes the larger limit here, but `versionOk` still refuses all but 1
    // and 2.
    const u32 sizeLimit = version == 1 ? 30000 : 300000;
    const bool reservedZero = Be32(sector, 6) == 0 && Be16(sector, 10) == 0;
    const u16 channels = Be16(sector, 12);
    const u32 height = Be32(sector, 14);
    const u32 width = Be32(sector, 18);
    const u16 depth = Be16(sector, 22);
    const u16 mode = Be16(sector, 24);
    const bool versionOk = version == 1 || version == 2;
    const bool channelsOk = channels >= 1 && channels <= 56;
    const bool sizeOk = height >= 1 && width >= 1 && height <= sizeLimit && width <= sizeLimit;
    const bool depthOk = depth == 1 || depth == 8 || depth == 16 || depth == 32;
    const bool modeOk = mode <= 4 || mode == 7 || mode == 8 || mode == 9;
    return versionOk && reservedZero && channelsOk && sizeOk && depthOk && modeOk ? kCodePsd : 0;
}

}  // namespace fatsift::analysers
