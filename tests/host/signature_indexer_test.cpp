// The signature index the host builds from the blocks the scan reads, with the analyser
// plug-in of the build and with stand-ins.
#include "host/signature_indexer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string_view>
#include <vector>

#include "fatsift/raw_file_info.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

using namespace std::string_view_literals;

constexpr u32 kJpg = 35;
constexpr u32 kMp4 = 44;
constexpr u32 kPdf = 50;
constexpr u32 kPng = 51;
constexpr u32 kWav = 67;
constexpr u32 kZip = 72;
constexpr u32 kGif = 30;

// A block of consecutive sectors, written field by field.
class Block {
public:
    // The vector starts zero-filled, so a sector that a test does not write stays all zeros.
    Block(u32 sectors, u32 sectorSize) : sectorSize_(sectorSize), bytes_(sectors * sectorSize) {}

    // The length comes from the view, so zero bytes inside the text are copied too; the caller
    // must keep the text within the block.
    Block& At(u32 sector, std::size_t offset, std::string_view text) {
        std::memcpy(Sector(sector) + offset, text.data(), text.size());
        return *this;
    }
    // Lowest byte first: 80'036 is 0x138A4 and is stored as A4 38 01 00 when width is 4. Width may
    // be at most 8, the size of the value.
    Block& Le(u32 sector, std::size_t offset, u64 value, int width) {
        for (int i = 0; i < width; ++i) {
            Sector(sector)[offset + i] = static_cast<u8>(value >> (8 * i));
        }
        return *this;
    }
    Block& Be32(u32 sector, std::size_t offset, u32 value) {
        for (int i = 0; i < 4; ++i) {
            Sector(sector)[offset + i] = static_cast<u8>(value >> (8 * (3 - i)));
        }
        return *this;
    }
    // The standard fixes the output of mt19937 for a given seed, so the noise is the same on each
    // run and platform.
    Block& Random(u32 sector, u32 seed) {
        std::mt19937 random(seed);
        for (u32 i = 0; i < sectorSize_; ++i) {
            Sector(sector)[i] = static_cast<u8>(random());
        }
        return *this;
    }

    u8* Sector(u32 sector) {
        return bytes_.data() + static_cast<std::size_t>(sector) * sectorSize_;
    }
    const u8* data() const { return bytes_.data(); }
    u32 sectors() const { return static_cast<u32>(bytes_.size() / sectorSize_); }
    u32 sectorSize() const { return sectorSize_; }

private:
    u32 sectorSize_;
    std::vector<u8> bytes_;
};

void Examine(SignatureIndexer& indexer, u64 firstSector, const Block& block) {
    indexer.ExamineSectors(firstSector, block.data(), block.sectors(), block.sectorSize());
}

// Typed starts of files of several formats, and sectors that start none.
Block FileStarts(u32 sectorSize) {
    Block block(16, sectorSize);
    // The sv suffix matters: a plain literal would end at the first zero byte, right after FF D8
    // FF E0.
    block.At(3, 0, "\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\x01"sv);
    // The 9 at offset 26 is the length of the name that follows at offset 30.
    block.At(5, 0, "PK\x03\x04\x14\x00\x00\x00\x08\x00"sv).Le(5, 26, 9, 2).At(5, 30, "notes.txt");
    block.At(7, 0, "%PDF-1.7\n");
    block.At(9, 0, "RIFF").Le(9, 4, 80'036, 4).At(9, 8, "WAVEfmt ").Le(9, 16, 16, 4);
    block.Le(9, 20, 1, 2).Le(9, 22, 2, 2).Le(9, 24, 44'100, 4);
    block.Be32(11, 0, 0x18).At(11, 4, "ftypisom").At(11, 16, "isommp41");  // led by zeros
    block.At(12, 0, "%PDF-9.0");  // no version of the format
    block.Random(13, 13).Random(14, 14);
    return block;
}

TEST(SignatureIndexer, EntersEachFileStartWithItsTypeAndStatedSize) {
    for (const u32 sectorSize : {512u, 4096u, 256u}) {
        SCOPED_TRACE(sectorSize);
        SignatureIndexer indexer;
        ASSERT_TRUE(indexer.Load(FATSIFT_MODULE_DIR)) << indexer.LoadError();
        EXPECT_FALSE(indexer.ProbesEverySector());
        const Block block = FileStarts(sectorSize);
        // Starting at 1000 shows that keys count from the first sector given, not from the block:
        // position 3 must come out as 1003.
        Examine(indexer, 1000, block);

        const SignatureIndex& index = indexer.Index();
        std::map<u64, u32> types;
        for (const auto& [sector, record] : index.signatures) {
            types[sector] = record.typeCode;
        }
        // The whole map is compared, so the false PDF at 1012, the noise at 1013 and 1014 and the
        // zero sectors must leave no entry.
        const std::map<u64, u32> expected = {
            {1003, kJpg}, {1005, kZip}, {1007, kPdf}, {1009, kWav}, {1011, kMp4}};
        EXPECT_EQ(types, expected);
        EXPECT_EQ(index.types, expected);
        ASSERT_TRUE(index.signatures.contains(1009));
        EXPECT_EQ(index.signatures.at(1009).contentSize, 80'044u);  // the RIFF chunk and its head
        EXPECT_EQ(index.signatures.at(1003).contentSize, 0u);       // JPEG states no size
    }
}

TEST(SignatureIndexer, SectorsThatStartNoFormatAreNotProbed) {
    SignatureIndexer indexer;
    ASSERT_TRUE(indexer.Load(FATSIFT_MODULE_DIR)) << indexer.LoadError();
    Block empty(64, 512);
    Examine(indexer, 0, empty);
    EXPECT_EQ(indexer.AnalyserCalls(), 0u);

    Block noise(64, 512);
    for (u32 i = 0; i < noise.sectors(); ++i) {
        noise.Random(i, 100 + i);
    }
    Examine(indexer, 64, noise);
    EXPECT_TRUE(indexer.Index().signatures.empty());
    EXPECT_TRUE(indexer.Index().types.empty());
    // Random bytes may happen to look like the start of a format, so up to two calls are allowed
    // as long as they enter nothing. The counter runs over both blocks, the zero-filled one having
    // added none.
    EXPECT_LE(indexer.AnalyserCalls(), 2u);
}

TEST(SignatureIndexer, WithoutThePluginIndexesNothingAndSaysWhy) {
    testing::TempDir dir;
    SignatureIndexer missing;
    EXPECT_FALSE(missing.Load(dir.path().string()));
    EXPECT_FALSE(missing.Loaded());
    EXPECT_NE(missing.LoadError().find(dir.path().string()), std::string::npos)
        << missing.LoadError();

    // A plug-in that hands out its list only.
    SignatureIndexer partial;
    EXPECT_FALSE(partial.Load(FATSIFT_FAKE_ANALYSER_DIR, "Partial.so"));
    EXPECT_NE(partial.LoadError().find("entry point"), std::string::npos) << partial.LoadError();

    // An indexer whose load failed must still accept blocks, entering nothing and asking no
    // analyser.
    for (SignatureIndexer* indexer : {&missing, &partial}) {
        Examine(*indexer, 0, FileStarts(512));
        EXPECT_TRUE(indexer->Index().signatures.empty());
        EXPECT_EQ(indexer->AnalyserCalls(), 0u);
    }
}

TEST(SignatureIndexer, ProbesInTheLibrarysOrderAndSurvivesFailingAnalysers) {
    // The stand-in has no leads: its list analysers are asked at every sector.
    SignatureIndexer indexer;
    ASSERT_TRUE(indexer.Load(FATSIFT_FAKE_ANALYSER_DIR)) << indexer.LoadError();
    EXPECT_TRUE(indexer.ProbesEverySector());
    Block block(6, 512);
    block.At(0, 0, "\xFF\xD8\xFF\xE0\0\0JFIF"sv);  // the keyed analyser before the short-keyed
    block.At(1, 0, "PK\x03\x04\x14"sv);            // the first short-keyed analyser that knows it
    block.At(2, 0, "PK\x03\x04\x0A"sv);
    block.At(3, 0, "BOOM");  // the list's first analyser throws
    block.At(4, 8, "GIF8");
    block.At(5, 0, "GIF8");  // a list analyser without leads
    Examine(indexer, 40, block);
    // Sectors 43 and 44 are absent: the throw at 43 must not end the pass, since 45 is still
    // found, and GIF8 at offset 8 starts no file.
    const std::map<u64, u32> expected = {{40, kJpg}, {41, kZip}, {42, kPng}, {45, kGif}};
    EXPECT_EQ(indexer.Index().types, expected);
}

// A list analyser recognising "XY" at offset 0 and "MARK" at offset 8.
class MarkAnalyser final : public IContentAnalyser {
public:
    u32 Analyse(const u8* sector, CRawFileInfo* info) override {
        // Counted before the comparison, since the test measures how often the analyser is asked,
        // not how often it matches.
        ++calls;
        if (std::memcmp(sector, "XY", 2) != 0 || std::memcmp(sector + 8, "MARK", 4) != 0) {
            return 0;
        }
        info->typeCode = 7;
        return 1;
    }
    int calls = 0;
};

TEST(SignatureIndexer, LeadsLimitWhereListAnalysersAreAsked) {
    MarkAnalyser analyser;
    const ContentAnalyserList list{&analyser};
    // With the map and the multimap empty, the call count depends on the list analyser and its
    // leads alone.
    const ContentAnalyserMap map;
    const ContentAnalyserMultimap multimap;
    Block block(4, 512);
    block.At(0, 0, "XY").At(0, 8, "MARK");
    block.At(1, 0, "XY").At(1, 8, "MARX");
    block.At(2, 0, "ZZ").At(2, 8, "MARK");

    // The first character goes in the lowest byte, as a little-endian load of the sector would
    // give it: "MARK" is 0x4B52414D and "XY" is 0x5958.
    const u32 mark = 'M' | 'A' << 8 | 'R' << 16 | 'K' << 24;
    const u16 xy = 'X' | 'Y' << 8;
    struct Case {
        const char* name;
        ContentAnalyserLeadList leads;
        int calls;
    };
    // The last number is how many of the four sectors are asked. Both conditions hold at sector 0
    // only; the first two bytes alone also let in sector 1. A four-byte anchor starting three
    // bytes before the end would run past it, and a lead for another analyser says nothing about
    // this one, so both cases fall back to asking at all four.
    const Case cases[] = {
        {"first two bytes and anchor", {{&analyser, xy, 8, 0xFFFFFFFF, mark}}, 1},
        {"first two bytes only", {{&analyser, xy, 0, 0, 0}}, 2},
        {"an anchor that cannot be read", {{&analyser, xy, kAnalysedSectorSize - 3, 0xFF, 0}}, 4},
        {"another analyser's lead", {{nullptr, xy, 0, 0, 0}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        analyser.calls = 0;
        SignatureIndexer indexer;
        indexer.UseAnalysers(&list, &map, &multimap, &c.leads);
        EXPECT_EQ(indexer.ProbesEverySector(), c.calls == 4);
        Examine(indexer, 0, block);
        EXPECT_EQ(analyser.calls, c.calls);
        // The result is the same in each case: leads may save calls but must not change what is
        // found.
        EXPECT_EQ(indexer.Index().types, (std::map<u64, u32>{{0, 7}}));
    }
}

}  // namespace
}  // namespace fatsift
