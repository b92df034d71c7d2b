// The marks the scan leaves on sectors: blank and follow-on sectors, text, executable images
// and the recycle-bin records found on the way.
#include "deepscan/content_marks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/crafted_volumes.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

constexpr std::size_t kSectorSize = 512;
constexpr u64 kDeviceSectors = 64;

// A sector of small non-zero bytes: no letters, no blank head or tail, several byte values.
std::vector<u8> BusySector() {
    std::vector<u8> bytes(kSectorSize);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<u8>(1 + i % 7);
    }
    return bytes;
}

std::vector<u8> WithText(std::vector<u8> bytes, std::string_view text, std::size_t offset = 0) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

std::vector<u8> WithBlankTail(std::vector<u8> bytes) {
    std::fill(bytes.end() - 32, bytes.end(), 0);
    return bytes;
}

std::vector<u8> InfoSector(std::u16string_view path, u64 itemSize) {
    std::vector<u8> bytes = testing::InfoRecordV2(path, itemSize);
    bytes.resize(kSectorSize, 0);
    return bytes;
}

class ContentMarksTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(marks_.EnsureBitmaps(kDeviceSectors)); }

    void Scan(u64 sector, const std::vector<u8>& bytes) { marks_.MarkScannedSector(sector, bytes); }

    bool Blank(u64 sector) const { return marks_.BlankSectors()->Test(sector) != 0; }
    bool FollowOn(u64 sector) const { return marks_.FollowOnSectors()->Test(sector) != 0; }
    bool Text(u64 sector) const { return marks_.TextSectors()->Test(sector) != 0; }

    ContentMarks marks_;
};

TEST(ContentMarksBitmaps, ExistOnlyForDevicesWithinTheLimit) {
    ContentMarks marks;
    EXPECT_FALSE(marks.HasBitmaps());
    EXPECT_EQ(marks.BlankSectors(), nullptr);
    // Before the bitmaps nothing is recorded, not even a recycle-bin record.
    marks.MarkScannedSector(1, InfoSector(u"C:\\a\\b.txt", 10));
    EXPECT_TRUE(marks.InfoCatalogue().empty());

    EXPECT_FALSE(marks.EnsureBitmaps(0));
    EXPECT_FALSE(marks.EnsureBitmaps(kContentMarkSectorLimit + 1));
    EXPECT_FALSE(marks.HasBitmaps());
    ASSERT_TRUE(marks.EnsureBitmaps(kDeviceSectors));
    ASSERT_TRUE(marks.HasBitmaps());
    for (const SectorBitmap* bitmap :
         {marks.BlankSectors(), marks.FollowOnSectors(), marks.TextSectors()}) {
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->lastIndex, kDeviceSectors - 1);
    }
    // A second call keeps the bitmaps and what they hold.
    marks.MarkScannedSector(3, std::vector<u8>(kSectorSize, 0));
    EXPECT_TRUE(marks.EnsureBitmaps(kDeviceSectors * 2));
    EXPECT_NE(marks.BlankSectors()->Test(3), 0u);

    marks.Clear();
    EXPECT_FALSE(marks.HasBitmaps());
}

TEST_F(ContentMarksTest, BlankHeadStopsEveryOtherTest) {
    // Twelve zero bytes, then what would otherwise be text, an executable or a record.
    std::vector<u8> bytes = WithText(BusySector(), "The quick brown fox jumps", 12);
    std::fill(bytes.begin(), bytes.begin() + 12, 0);
    Scan(5, bytes);
    std::vector<u8> record = InfoSector(u"C:\\a\\b.txt", 10);
    std::fill(record.begin(), record.begin() + 12, 0);
    Scan(7, record);

    EXPECT_TRUE(Blank(5));
    EXPECT_FALSE(Text(5));
    EXPECT_TRUE(Blank(7));
    EXPECT_TRUE(marks_.InfoCatalogue().empty());
}

TEST_F(ContentMarksTest, CataloguesRecycleBinRecordsBySize) {
    Scan(3, InfoSector(u"C:\\Work\\Q3\\REPORT.DOC", 5000));
    Scan(4, InfoSector(u"C:\\Other\\REPORT.DOC", 5000));
    Scan(5, InfoSector(u"C:\\Work\\empty.txt", 0));  // size 0: not catalogued
    Scan(9, InfoSector(u"D:\\x\\notes.txt", 77));

    const auto& catalogue = marks_.InfoCatalogue();
    ASSERT_EQ(catalogue.size(), 3u);
    auto [first, last] = catalogue.equal_range(5000);
    ASSERT_EQ(std::distance(first, last), 2);
    EXPECT_EQ(first->second.path, "C:\\Work\\Q3\\REPORT.DOC");
    EXPECT_EQ(first->second.name, "REPORT.DOC");
    EXPECT_EQ(std::next(first)->second.path, "C:\\Other\\REPORT.DOC");
    EXPECT_EQ(catalogue.find(77)->second.name, "notes.txt");
    // A record is nothing else: its zero tail does not make it blank.
    EXPECT_FALSE(Blank(3));
    EXPECT_FALSE(Blank(5));
}

TEST_F(ContentMarksTest, FollowOnSectorsComeRightAfterABlankTail) {
    Scan(10, WithBlankTail(BusySector()));
    Scan(11, BusySector());  // follows a blank tail
    Scan(20, std::vector<u8>(kSectorSize, 0));
    Scan(21, BusySector());  // follows a blank head
    Scan(30, WithBlankTail(BusySector()));
    Scan(31, WithBlankTail(BusySector()));  // itself blank-tailed, and still a follow-on
    Scan(40, WithBlankTail(BusySector()));
    Scan(42, BusySector());  // a sector in between
    Scan(50, WithBlankTail(BusySector()));
    std::vector<u8> twoValues(kSectorSize, 0x20);
    std::fill(twoValues.begin(), twoValues.begin() + 16, 0x41);
    Scan(51, twoValues);  // only two byte values in its head

    EXPECT_TRUE(Blank(10));
    EXPECT_FALSE(Blank(11));
    EXPECT_TRUE(FollowOn(11));
    EXPECT_TRUE(FollowOn(21));
    EXPECT_TRUE(Blank(31));
    EXPECT_TRUE(FollowOn(31));
    EXPECT_FALSE(FollowOn(42));
    EXPECT_FALSE(FollowOn(51));
}

TEST_F(ContentMarksTest, MarksTextSectors) {
    Scan(1, WithText(BusySector(), "Dear Sir, thank you for the"));
    Scan(2, BusySector());
    EXPECT_TRUE(Text(1));
    EXPECT_FALSE(Text(2));
}

TEST(LooksLikeText, WordsOfTwoLengthsOrALongRun) {
    struct Case {
        std::string_view bytes;
        bool text;
    };
    const Case cases[] = {
        {"The quick brown fox", true},
        {"abcd abcd abcd abcd abcd abcd", false},  // words of one length only
        {"a b c d e f g h i j", false},            // single letters are no words
        {"ab abc", false},                         // the last run ends with no space
        {"ab abc ", true},
        {"abcdefghijklmnopqrstu", true},  // 21 letters in a row
        {"abcdefghijklmnopqrst", false},  // 20
        {"12 345 6789 0 1234", false},
        {"ab,abc,abcd", false},
        // Only the first 32 bytes count: the second word length lies beyond them.
        {"abcd abcd abcd abcd abcd abcd ab ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        const std::vector<u8> bytes(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(LooksLikeText(bytes), c.text);
    }
}

TEST_F(ContentMarksTest, ExecutablesNeedPeWithinTheSector) {
    const auto image = [](u32 peOffset, bool writePe) {
        std::vector<u8> bytes = WithText(BusySector(), "MZ");
        StoreLe32(bytes.data() + 0x3C, peOffset);
        if (writePe && peOffset < bytes.size()) {
            bytes[peOffset] = 'P';
            if (peOffset + 1 < bytes.size()) {
                bytes[peOffset + 1] = 'E';
            }
        }
        return bytes;
    };
    struct Case {
        u64 sector;
        u32 peOffset;
        bool writePe;
        bool executable;
    };
    const Case cases[] = {
        {1, 0x80, true, true},         {2, 510, true, true},  // "PE" in the last two bytes
        {3, 511, true, false},                                // only 'P' fits
        {4, 512, false, false},                               // the offset is the sector's length
        {5, 0xFFFFFFFF, false, false}, {6, 0x80, false, false},
    };
    for (const Case& c : cases) {
        // Exactly one sector, so that a read past it shows under the address sanitizer.
        const std::vector<u8> bytes = image(c.peOffset, c.writePe);
        Scan(c.sector, bytes);
        EXPECT_EQ(marks_.Executables().contains(c.sector), c.executable) << c.sector;
    }
    EXPECT_EQ(marks_.Executables().at(1).headerKind, 0u);
}

class MemoryStream : public INodeArchive {
public:
    u32 Read(void* buffer, u32 length) override {
        const auto n = static_cast<u32>(std::min<std::size_t>(length, bytes.size() - readPos));
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(readPos), n,
                    static_cast<u8*>(buffer));
        readPos += n;
        return n;
    }
    u32 Write(const void* buffer, u32 length) override {
        const auto* p = static_cast<const u8*>(buffer);
        bytes.insert(bytes.end(), p, p + length);
        return length;
    }
    std::vector<u8> bytes;
    std::size_t readPos = 0;
};

// Every mark a sector of `marks` bears, and the catalogues, as one comparable text.
std::string MarksOf(const ContentMarks& marks, u64 sectors) {
    std::string text = marks.HasBitmaps() ? "bitmaps\n" : "none\n";
    for (u64 s = 0; marks.HasBitmaps() && s < sectors; ++s) {
        text += std::to_string(marks.BlankSectors()->Test(s)) +
                std::to_string(marks.FollowOnSectors()->Test(s)) +
                std::to_string(marks.TextSectors()->Test(s));
    }
    for (const auto& [sector, mark] : marks.Executables()) {
        text += " exe " + std::to_string(sector);
    }
    for (const auto& [size, item] : marks.InfoCatalogue()) {
        text += " info " + std::to_string(size) + " " + item.path + " " + item.name;
    }
    return text;
}

// Marks on a device of 20,000 sectors: sparse, with a long run and a dense stretch, so that
// the saved bitmaps hold runs of zero words and of literal words.
class ContentMarksSaved : public ::testing::Test {
protected:
    static constexpr u64 kSectors = 20000;

    void SetUp() override {
        ASSERT_TRUE(marks_.EnsureBitmaps(kSectors));
        const std::vector<u8> text = WithText(BusySector(), "the quick brown fox jumps over");
        for (u64 sector = 0; sector < kSectors; ++sector) {
            if (sector % 997 == 0 || (sector >= 5000 && sector < 5300)) {
                marks_.MarkScannedSector(sector, text);
            } else if (sector >= 9000 && sector < 9100) {
                marks_.MarkScannedSector(sector, std::vector<u8>(kSectorSize, 0));
            }
        }
        marks_.MarkScannedSector(12345, InfoSector(u"C:\\docs\\report.txt", 777));
        std::vector<u8> exe = BusySector();
        exe[0] = 'M';
        exe[1] = 'Z';
        StoreLe32(exe.data() + 0x3C, 0x80);
        exe[0x80] = 'P';
        exe[0x81] = 'E';
        marks_.MarkScannedSector(15000, exe);
        marks_.Save(saved_);
    }

    ContentMarks marks_;
    MemoryStream saved_;
};

TEST_F(ContentMarksSaved, ComeBackWhole) {
    ContentMarks loaded;
    ASSERT_TRUE(loaded.Load(saved_, kSectors));
    EXPECT_EQ(saved_.readPos, saved_.bytes.size());
    EXPECT_EQ(MarksOf(loaded, kSectors), MarksOf(marks_, kSectors));
    // What the next sector's tests remember comes back too: a sector after the last blank
    // one follows on.
    const std::vector<u8> busy = BusySector();
    loaded.MarkScannedSector(9100, busy);
    marks_.MarkScannedSector(9100, busy);
    EXPECT_NE(loaded.FollowOnSectors()->Test(9100), 0u);
    EXPECT_EQ(MarksOf(loaded, kSectors), MarksOf(marks_, kSectors));

    ContentMarks none;
    MemoryStream empty;
    none.Save(empty);
    ContentMarks loadedNone;
    ASSERT_TRUE(loadedNone.Load(empty, kSectors));
    EXPECT_FALSE(loadedNone.HasBitmaps());
}

TEST_F(ContentMarksSaved, ARecordCutShortOrOfAnotherDeviceLeavesNoMarks) {
    for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{9},
                                     saved_.bytes.size() / 2, saved_.bytes.size() - 1}) {
        SCOPED_TRACE(length);
        MemoryStream cut;
        cut.bytes.assign(saved_.bytes.begin(),
                         saved_.bytes.begin() + static_cast<std::ptrdiff_t>(length));
        ContentMarks loaded;
        EXPECT_FALSE(loaded.Load(cut, kSectors));
        EXPECT_EQ(MarksOf(loaded, kSectors), "none\n");
    }
    for (const u64 sectors : {kSectors - 1, kSectors + 1, u64{15000}}) {
        SCOPED_TRACE(sectors);
        saved_.readPos = 0;
        ContentMarks loaded;
        EXPECT_FALSE(loaded.Load(saved_, sectors));
        EXPECT_FALSE(loaded.HasBitmaps());
    }
}

}  // namespace
}  // namespace fatsift
