// The plug-in's analysers on headers written from the formats' public descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "analyser_collections.h"
#include "archive_recognisers.h"
#include "fatsift/raw_file_info.h"
#include "header_builder.h"
#include "type_codes.h"

namespace fatsift {
namespace {

using namespace std::string_view_literals;
using namespace analysers;
using testing::Header;

// One row of the tables below: `name` only labels a failure, and a `code` of 0 means that no
// analyser may recognise the header.
struct HeaderCase {
    const char* name;
    Header header;
    u32 code;
};

// Runs a header through the plug-in's real collections, so the tables test the analysers together
// and not one by one.
u32 Identify(const Header& header) {
    return testing::Identify(Collections(), header.bytes());
}

// A JFIF APP0 segment as cameras and editors write it.
Header Jfif() {
    // The length 16 counts from offset 4, so the segment ends at 20, where the next marker stands.
    // The sv suffix keeps the zero byte after JFIF, which a plain literal would lose.
    return Header()
        .At(0, "\xFF\xD8\xFF\xE0"sv)
        .Be16(4, 16)
        .At(6, "JFIF\0"sv)
        .Byte(11, 1)
        .Byte(12, 1)
        .Byte(13, 1)
        .At(20, "\xFF\xDB"sv);
}

Header Bitmap(u32 dibSize, u16 planes, u16 bitsPerPixel, u32 pixelOffset) {
    Header h;
    // The stated file size leaves 64 bytes for pixels: an offset of 54 gives 118, the value the
    // content size test expects.
    h.At(0, "BM").Le32(2, pixelOffset + 64).Le32(10, pixelOffset).Le32(14, dibSize);
    // The 12-byte header stores width and height in 16 bits each, which moves planes and bit count
    // from 26 and 28 to 22 and 24.
    if (dibSize == 12) {
        return h.Le16(18, 4).Le16(20, 4).Le16(22, planes).Le16(24, bitsPerPixel);
    }
    return h.Le32(18, 4).Le32(22, 4).Le16(26, planes).Le16(28, bitsPerPixel);
}

// sectorShift is the power of two of the sector size: 9 means 512 bytes and 12 means 4096. The
// default byteOrder is stored as FE FF; the reject table passes the swapped value.
Header CompoundFile(u16 major, u16 sectorShift, u16 byteOrder = 0xFFFE) {
    return Header()
        .At(0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)
        .Le16(0x18, 0x3E)
        .Le16(0x1A, major)
        .Le16(0x1C, byteOrder)
        .Le16(0x1E, sectorShift)
        .Le16(0x20, 6);
}

// An ftyp box of `size` bytes with the major brand and the compatible brands given.
Header FileType(u32 size, std::string_view major, std::string_view compatible) {
    // `size` is written as given, not worked out from the brands, so that wrong sizes can be
    // tested. A matching one is 16 plus the compatible brands: four brands make 32, or 0x20.
    return Header().Be32(0, size).At(4, "ftyp").At(8, major).At(16, compatible);
}

// An EBML header holding the usual version fields and `docType`.
Header Ebml(std::string_view docType) {
    Header h;
    h.At(0, "\x1A\x45\xDF\xA3"sv);
    // Four elements of 4 bytes, 3 bytes before the document type, its text, and two more elements
    // of 4 bytes. For "webm" this is 16 + 3 + 4 + 8 = 31.
    const std::size_t size = 4 * 4 + 3 + docType.size() + 2 * 4;
    // The top bit marks a length that fits in one byte, so 31 is stored as 0x9F. This holds only
    // while the total stays below 127, that is for a docType shorter than 100 characters.
    h.Byte(4, static_cast<u8>(0x80 | size));
    h.At(5, "\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08"sv);
    // The four elements fill offsets 5 to 20, so the document type's identifier starts at 21 and
    // its text at 24.
    h.At(21, "\x42\x82"sv).Byte(23, static_cast<u8>(0x80 | docType.size())).At(24, docType);
    h.At(24 + docType.size(), "\x42\x87\x81\x04\x42\x85\x81\x02"sv);
    return h;
}

// A stream's first page has header type 0x02 and sequence 0; the reject table changes one of the
// two at a time. Byte 26 announces a single segment, whose length is in byte 27, so the payload
// starts at 28.
Header OggPage(u8 headerType, u32 sequence) {
    return Header()
        .At(0, "OggS")
        .Byte(5, headerType)
        .Le32(14, 0x1234)
        .Le32(18, sequence)
        .Byte(26, 1)
        .Byte(27, 30)
        .At(28, "\x01vorbis"sv);
}

// The field at 0x3C leads to the PE signature, and the later offsets count from there. Bit 0x2000
// of the characteristics separates the DLL row, 0x2022, from the EXE row, 0x0102.
Header Executable(u32 peOffset, u16 machine, u16 characteristics) {
    return Header()
        .At(0, "MZ")
        .Le32(0x3C, peOffset)
        .At(peOffset, "PE\0\0"sv)
        .Le16(peOffset + 4, machine)
        .Le16(peOffset + 6, 3)
        .Le16(peOffset + 22, characteristics);
}

// The checksum covers the fields from offset 12 to 31, and 0x647E9E95 matches the values written
// here. Changing any of these three fields means working out a new checksum for the tests.
Header SevenZip(u32 startHeaderCrc) {
    return Header()
        .At(0, "7z\xBC\xAF\x27\x1C"sv)
        .Byte(7, 4)
        .Le32(8, startHeaderCrc)
        .Le64(12, 0x1234)
        .Le64(20, 0x21)
        .Le32(28, 0xDEADBEEF);
}

// Formats that share an opening, such as the RIFF, ftyp and JPEG families, stand side by side, so
// a row that gets its neighbour's code fails too.
TEST(AnalyserHeaders, RecognisesEachFormat) {
    // Some rows rest on linked offsets. In the JPEG that opens with tables, length 0x43 is 67 and
    // 4 + 67 = 71, where the next marker stands; in the unnamed APP0 row, 4 + 16 = 20 and 22 + 67
    // = 89. The OS/2 bitmap puts its pixels after 26 header bytes and 256 palette entries of 3
    // bytes. A TIFF directory at 100000 cannot be checked within the sector, yet the row must
    // pass. Under the brand mif1, the compatible brand heic decides between HEIC and HEIF.
    const HeaderCase cases[] = {
        {"JFIF", Jfif(), kCodeJpg},
        {"Exif", Header().At(0, "\xFF\xD8\xFF\xE1"sv).Be16(4, 0x100).At(6, "Exif\0\0MM\0*"sv),
         kCodeJpg},
        {"JPEG opening with tables",
         Header().At(0, "\xFF\xD8\xFF\xDB"sv).Be16(4, 0x43).At(71, "\xFF\xDA"sv), kCodeJpg},
        {"JFIF-keyed but unnamed APP0",
         Header()
             .At(0, "\xFF\xD8\xFF\xE0"sv)
             .Be16(4, 16)
             .At(20, "\xFF\xDB"sv)
             .Be16(22, 0x43)
             .At(89, "\xFF\xDA"sv),
         kCodeJpg},
        {"PNG",
         Header()
             .At(0, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"sv)
             .Be32(16, 640)
             .Be32(20, 480)
             .Byte(24, 8)
             .Byte(25, 6),
         kCodePng},
        {"GIF87a", Header().At(0, "GIF87a").Le16(6, 10).Le16(8, 10), kCodeGif},
        {"GIF89a", Header().At(0, "GIF89a").Le16(6, 1).Le16(8, 300), kCodeGif},
        {"BMP", Bitmap(40, 1, 24, 54), kCodeBmp},
        {"BMP with a V5 header", Bitmap(124, 1, 32, 138), kCodeBmp},
        {"OS/2 bitmap", Bitmap(12, 1, 8, 26 + 768), kCodeBmp},
        {"TIFF little-endian",
         Header().At(0, "II*\0"sv).Le32(4, 8).Le16(8, 12).Le16(10, 256).Le16(12, 3), kCodeTif},
        {"TIFF big-endian",
         Header().At(0, "MM\0*"sv).Be32(4, 8).Be16(8, 10).Be16(10, 256).Be16(12, 4), kCodeTif},
        {"TIFF directory beyond the sector", Header().At(0, "II*\0"sv).Le32(4, 100000), kCodeTif},
        {"PSD",
         Header().At(0, "8BPS").Be16(4, 1).Be16(12, 3).Be32(14, 600).Be32(18, 800).Be16(22, 8).Be16(
             24, 3),
         kCodePsd},
        {"PDF 1.7", Header().At(0, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"), kCodePdf},
        {"PDF 2.0", Header().At(0, "%PDF-2.0\r"), kCodePdf},
        {"compound file v3", CompoundFile(3, 9), kCodeOle},
        {"compound file v4", CompoundFile(4, 12), kCodeOle},
        {"RAR 4", Header().At(0, "Rar!\x1A\x07\x00"sv).Le16(7, 0xCF90).Byte(9, 0x73).Le16(12, 13),
         kCodeRar},
        {"RAR 5",
         Header().At(0, "Rar!\x1A\x07\x01\x00"sv).Le32(8, 0x1234).Byte(12, 0x0B).Byte(13, 1),
         kCodeRar},
        {"7z", SevenZip(0x647E9E95), kCode7z},
        {"gzip", Header().At(0, "\x1F\x8B\x08\x08"sv).Byte(8, 0).Byte(9, 3).At(10, "a.txt"),
         kCodeGz},
        {"ID3v2.3", Header().At(0, "ID3\x03\x00\x00\x00\x00\x02\x01"sv), kCodeMp3},
        {"ID3v2.4 unsynchronised", Header().At(0, "ID3\x04\x00\x80\x00\x00\x7F\x7F"sv), kCodeMp3},
        {"MP4", FileType(0x20, "isom", "isomiso2avc1mp41"), kCodeMp4},
        {"MOV", FileType(0x14, "qt  ", "qt  "), kCodeMov},
        {"M4A", FileType(0x1C, "M4A ", "M4A mp42isom"), kCodeM4a},
        {"M4V", FileType(0x18, "M4V ", "M4V mp42"), kCodeM4v},
        {"3GP", FileType(0x18, "3gp4", "isom3gp4"), kCode3gp},
        {"HEIC", FileType(0x18, "heic", "mif1heic"), kCodeHeic},
        {"HEIC under a HEIF major brand", FileType(0x1C, "mif1", "mif1heicmiaf"), kCodeHeic},
        {"other HEIF image", FileType(0x18, "mif1", "mif1miaf"), kCodeHeif},
        {"AVI", Header().At(0, "RIFF").Le32(4, 0x1000).At(8, "AVI LIST"), kCodeAvi},
        {"WAV",
         Header()
             .At(0, "RIFF")
             .Le32(4, 0x1000)
             .At(8, "WAVEfmt ")
             .Le32(16, 16)
             .Le16(20, 1)
             .Le16(22, 2)
             .Le32(24, 44100),
         kCodeWav},
        {"WAV opening with another chunk", Header().At(0, "RIFF").Le32(4, 99).At(8, "WAVEJUNK"),
         kCodeWav},
        {"WebP", Header().At(0, "RIFF").Le32(4, 100).At(8, "WEBPVP8 "), kCodeWebp},
        {"other RIFF form", Header().At(0, "RIFF").Le32(4, 100).At(8, "ACONLIST"), kCodeRiff},
        {"Matroska", Ebml("matroska"), kCodeMkv},
        {"WebM", Ebml("webm"), kCodeWebm},
        {"Ogg", OggPage(0x02, 0), kCodeOgg},
        {"FLV", Header().At(0, "FLV\x01\x05").Be32(5, 9).Be32(9, 0).Byte(13, 18), kCodeFlv},
        {"RTF", Header().At(0, "{\\rtf1\\ansi\\deff0"), kCodeRtf},
        {"EXE", Executable(0x80, 0x014C, 0x0102), kCodeExe},
        {"DLL", Executable(0xF8, 0x8664, 0x2022), kCodeDll},
    };
    // The trace names the failing row, and EXPECT lets the remaining rows run.
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Identify(c.header), c.code);
    }
}

// Guards against false positives: ordinary content, bare signatures and headers with a spoiled
// field must all give 0.
TEST(AnalyserHeaders, RejectsLookalikesAndTruncatedHeaders) {
    // Several rows miss by a small margin. The bitmap's headers end at 14 + 40 = 54, so pixels at
    // 40 lie inside them. A TIFF directory at 4 falls within the 8-byte header. The 7z checksum is
    // one less than the matching value. An ID3 size byte of 0x80 has the top bit set, which a
    // syncsafe size never has. A PE signature at 0x1F0 with its file header takes 24 bytes and
    // would end at 520, past 512.
    const HeaderCase cases[] = {
        {"zeros", Header(), 0},
        {"all ones", Header().FillFrom(0, 0xFF), 0},
        {"text", Header().At(0, "Dear diary, today I went to the market."), 0},
        {"HTML", Header().At(0, "<!DOCTYPE html><html>"), 0},
        {"bare SOI", Header().At(0, "\xFF\xD8"sv), 0},
        {"JPEG segment of length 1", Header().At(0, "\xFF\xD8\xFF\xDB\x00\x01"sv), 0},
        {"JPEG with a strange first marker", Header().At(0, "\xFF\xD8\xFF\x01\x00\x10"sv), 0},
        {"Exif without its TIFF header",
         Header().At(0, "\xFF\xD8\xFF\xE1"sv).Be16(4, 0x100).At(6, "Exif\0\0"sv).FillFrom(12, 'x'),
         0},
        {"PNG signature only", Header().At(0, "\x89PNG\r\n\x1A\n"sv), 0},
        {"PNG with colour type 5",
         Header()
             .At(0, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR"sv)
             .Be32(16, 1)
             .Be32(20, 1)
             .Byte(24, 8)
             .Byte(25, 5),
         0},
        {"GIF87b", Header().At(0, "GIF87b").Le16(6, 10).Le16(8, 10), 0},
        {"GIF without a screen", Header().At(0, "GIF89a"), 0},
        {"BMP with two planes", Bitmap(40, 2, 24, 54), 0},
        {"BMP with pixels inside its headers", Bitmap(40, 1, 24, 40), 0},
        {"BMP with an unknown header size", Bitmap(41, 1, 24, 54), 0},
        {"TIFF directory inside the header", Header().At(0, "II*\0"sv).Le32(4, 4), 0},
        {"TIFF directory without entries", Header().At(0, "II*\0"sv).Le32(4, 8), 0},
        {"PSD version 3",
         Header().At(0, "8BPS").Be16(4, 3).Be16(12, 3).Be32(14, 6).Be32(18, 8).Be16(22, 8), 0},
        {"PDF without a version", Header().At(0, "%PDF-x.y"), 0},
        {"compound file in big-endian order", CompoundFile(3, 9, 0xFEFF), 0},
        {"compound file v3 with 4096-byte sectors", CompoundFile(3, 12), 0},
        {"RAR 4 without a main header", Header().At(0, "Rar!\x1A\x07\x00"sv).Byte(9, 0x74), 0},
        {"RAR 5 with a file header first",
         Header().At(0, "Rar!\x1A\x07\x01\x00"sv).Byte(12, 0x0B).Byte(13, 2), 0},
        {"7z with a broken start header", SevenZip(0x647E9E94), 0},
        {"gzip with method 7", Header().At(0, "\x1F\x8B\x07\x00"sv), 0},
        {"gzip with reserved flags", Header().At(0, "\x1F\x8B\x08\x20"sv), 0},
        {"ID3 version 5", Header().At(0, "ID3\x05\x00\x00"sv), 0},
        {"ID3 size not syncsafe", Header().At(0, "ID3\x03\x00\x00\x00\x80\x00\x00"sv), 0},
        {"ftyp box too small", FileType(7, "isom", ""), 0},
        {"ftyp with an unprintable brand", FileType(0x18, "\x01\x02\x03\x04"sv, ""), 0},
        {"WAV without channels",
         Header()
             .At(0, "RIFF")
             .Le32(4, 0x1000)
             .At(8, "WAVEfmt ")
             .Le32(16, 16)
             .Le16(20, 1)
             .Le32(24, 44100),
         0},
        {"AVI without its header list", Header().At(0, "RIFF").Le32(4, 0x1000).At(8, "AVI JUNK"),
         0},
        {"RIFF with a binary form", Header().At(0, "RIFF").Le32(4, 100).At(8, "\x01\x02\x03\x04"sv),
         0},
        {"EBML of another document type", Ebml("foo"), 0},
        {"EBML with an invalid size", Header().At(0, "\x1A\x45\xDF\xA3\x00"sv), 0},
        {"Ogg page continuing a stream", OggPage(0x01, 0), 0},
        {"second Ogg page", OggPage(0x02, 1), 0},
        {"FLV with a 10-byte header", Header().At(0, "FLV\x01\x05").Be32(5, 10).Byte(13, 18), 0},
        {"RTF without version", Header().At(0, "{\\rtfx"), 0},
        {"MZ without PE", Header().At(0, "MZ").Le32(0x3C, 0x80), 0},
        {"PE header running past the sector",
         Header().At(0, "MZ").Le32(0x3C, 0x1F0).At(0x1F0, "PE\0\0"sv).Le16(0x1F4, 0x014C), 0},
        {"PE pointer into the DOS header", Header().At(0, "MZ").Le32(0x3C, 0x10).At(0x10, "PE"), 0},
        {"PE for an unknown machine", Executable(0x80, 0x1234, 0x0102), 0},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Identify(c.header), c.code);
        // No analyser at all takes it, and none touches the record.
        const std::vector<u8> sector = testing::SectorOf(c.header.bytes());
        // Identify gives a single code, so each analyser is also called directly; one that wrongly
        // accepts the sector then shows up by itself.
        for (IContentAnalyser* analyser : testing::AllAnalysers(Collections())) {
            // A new record for each analyser ties a stray write to the one that made it.
            CRawFileInfo info;
            // The marker is not 0, so an analyser that clears the code before rejecting is caught
            // as well as one that sets it.
            info.typeCode = 0xABCD;
            EXPECT_EQ(analyser->Analyse(sector.data(), &info), 0u);
            EXPECT_EQ(info.typeCode, 0xABCDu);
        }
    }
}

// The record a recognising analyser fills for `header`; a zero type code when none does.
CRawFileInfo Recognised(const Header& header) {
    const std::vector<u8> sector = testing::SectorOf(header.bytes());
    for (IContentAnalyser* analyser : testing::AllAnalysers(Collections())) {
        // Created anew each round, so nothing an earlier analyser might have written reaches the
        // record returned.
        CRawFileInfo info;
        // The first analyser that accepts, in the order of AllAnalysers, decides the result.
        if (analyser->Analyse(sector.data(), &info) != 0) {
            return info;
        }
    }
    return {};
}

// value1 carries the content size, and 0 there means the header does not state one; it does not
// mean that the file is empty.
TEST(AnalyserHeaders, StateTheContentSizeWhereTheFormatHoldsIt) {
    struct Case {
        const char* name;
        Header header;
        u64 size;
    };
    // The 7z size is 32 + 4660 + 33 = 4725. A RIFF size leaves out the first 8 bytes, so 1000
    // stands for 1008. A bitmap whose size field is 0 must still be recognised, only without a
    // size.
    const Case cases[] = {
        {"7z: start header, packed streams and header", SevenZip(0x647E9E95), 32 + 0x1234 + 0x21},
        {"bitmap", Bitmap(40, 1, 24, 54), 54 + 64},
        {"bitmap without its size", Bitmap(40, 1, 24, 54).Le32(2, 0), 0},
        {"WebP", Header().At(0, "RIFF").Le32(4, 1000).At(8, "WEBPVP8 "), 1008},
        {"JPEG states none", Jfif(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CRawFileInfo info = Recognised(c.header);
        // Without this check the rows that expect 0 would also pass on the empty record returned
        // for an unrecognised header.
        EXPECT_NE(info.typeCode, 0u);
        EXPECT_EQ(info.value1, c.size);
    }
    // Sizes in the 7z start header that no archive can have.
    std::vector<u8> overflow = testing::SectorOf(SevenZip(0).Le64(12, ~u64{0}).bytes());
    EXPECT_EQ(SevenZipArchiveSize(overflow.data()), 0u);
}

// A lead describes bytes by which a host can tell whether asking the analyser is worthwhile. If an
// analyser accepted a sector that none of its leads fits, a host relying on them would miss that
// file.
TEST(AnalyserHeaders, ListAnalysersRecogniseOnlyWhereTheirLeadsHold) {
    const AnalyserCollections& collections = Collections();
    // Evaluates a lead as a host would: the first two bytes as a little-endian number, and four
    // bytes at anchorOffset compared under the mask. Masking both sides makes bits of `anchor`
    // outside the mask irrelevant.
    const auto holds = [](const ContentAnalyserLead& lead, const std::vector<u8>& sector) {
        // Read little-endian, the text "ftyp" becomes 0x70797466.
        const u32 at = static_cast<u32>(sector[lead.anchorOffset]) |
                       static_cast<u32>(sector[lead.anchorOffset + 1]) << 8 |
                       static_cast<u32>(sector[lead.anchorOffset + 2]) << 16 |
                       static_cast<u32>(sector[lead.anchorOffset + 3]) << 24;
        return static_cast<u16>(sector[0] | sector[1] << 8) == lead.firstTwo &&
               (at & lead.anchorMask) == (lead.anchor & lead.anchorMask);
    };
    for (IContentAnalyser* analyser : collections.list) {
        // Collects pointers into collections.leads, which stay valid because `collections` is a
        // reference and not a copy.
        std::vector<const ContentAnalyserLead*> leads;
        for (const ContentAnalyserLead& lead : collections.leads) {
            if (lead.analyser == analyser) {
                leads.push_back(&lead);
            }
        }
        ASSERT_FALSE(leads.empty());  // else hosts must ask it about every sector
        // Box sizes across and beyond what an ISO media file starts with.
        int recognised = 0;
        // Tries each size below 0x2000, then goes on in steps of 127. The box size is big-endian,
        // so sizes from 0x10000 up change the first two bytes of the sector, the very ones
        // firstTwo is compared with.
        for (u64 size = 0; size <= 0x30000; size += size < 0x2000 ? 1 : 0x7F) {
            // One brand each for MP4, QuickTime and HEIF, since an analyser may answer to just one
            // of these families.
            for (const std::string_view brand : {"isom"sv, "qt  "sv, "mif1"sv}) {
                const std::vector<u8> sector =
                    testing::SectorOf(FileType(static_cast<u32>(size), brand, "isom").bytes());
                CRawFileInfo info;
                // Rejection is fine here even where a lead holds: leads may promise too much but
                // not too little.
                if (analyser->Analyse(sector.data(), &info) == 0) {
                    continue;
                }
                ++recognised;
                // One fitting lead is enough; the others may describe different openings.
                EXPECT_TRUE(std::any_of(leads.begin(), leads.end(),
                                        [&](const auto* lead) { return holds(*lead, sector); }))
                    << "box size " << size;
            }
        }
        // Keeps the test from passing emptily: an analyser that accepted none of these sectors
        // would never reach the check above.
        EXPECT_GT(recognised, 0);
    }
}

TEST(AnalyserHeaders, NullSectorOrRecordIsNotRecognised) {
    // A sector that is recognised with a proper record, so the null record is the only reason left
    // to refuse it.
    const std::vector<u8> sector = testing::SectorOf(Jfif().bytes());
    CRawFileInfo info;
    for (IContentAnalyser* analyser : testing::AllAnalysers(Collections())) {
        EXPECT_EQ(analyser->Analyse(nullptr, &info), 0u);
        EXPECT_EQ(analyser->Analyse(sector.data(), nullptr), 0u);
    }
    // The one record is shared by all the calls, so this shows that none of them set a type code
    // for the null sector.
    EXPECT_EQ(info.typeCode, 0u);
}

}  // namespace
}  // namespace fatsift
