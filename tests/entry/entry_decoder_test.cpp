#include "entry/entry_decoder.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "entry_fixtures.h"
#include "platform/code_page.h"

namespace fatsift {
namespace {

using testing::EntryBytes;
using testing::ExactBuffer;
using testing::Join;
using testing::LongNameSlots;
using testing::ShortEntry;
using testing::WithLongName;

struct Release {
    void operator()(CFATFileProperties* p) const { p->ReleaseReference(); }
};
using Properties = std::unique_ptr<CFATFileProperties, Release>;

Properties Decode(std::span<const u8> bytes) {
    const ExactBuffer exact(bytes);
    return Properties(DecodeEntry(exact.span()));
}

std::optional<std::string> DecodedName(std::span<const u8> bytes) {
    const Properties p = Decode(bytes);
    if (!p) {
        return std::nullopt;
    }
    return std::string(p->GetName());
}

EntryBytes Short(std::string_view name11, u8 attributes = 0x20, u8 caseByte = 0) {
    ShortEntry fields;
    fields.name11 = name11;
    fields.attributes = attributes;
    fields.caseByte = caseByte;
    return fields.Bytes();
}

std::vector<u8> Alone(const EntryBytes& e) {
    return std::vector<u8>(e.begin(), e.end());
}

class EntryDecoder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SetCodePage("CP437"));
        ResetGeneratedNameCounter();
    }
};

TEST_F(EntryDecoder, ChoosesAndCompletesTheName) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"short, both lower", Alone(Short("FOO     TXT", 0x20, 0x18)), "foo.txt"},
        {"short, as stored", Alone(Short("FOO     TXT", 0x20, 0x01)), "FOO.TXT"},
        {"short without extension", Alone(Short("FOO        ", 0x20, 0x01)), "FOO"},
        {"deleted short", Alone(Short("\xE5OO     TXT")), "#OO.TXT"},
        {"long name gets the short extension", WithLongName(u"report", Short("REPORT~1DOC")),
         "report.doc"},
        {"long name holding the short extension",
         WithLongName(u"data.backup", Short("DATA~1  BAC")), "data.backup"},
        {"short extension found regardless of case",
         WithLongName(u"Photo.JPEG", Short("PHOTO~1 JPE")), "Photo.JPEG"},
        {"damaged short extension is not added", WithLongName(u"report", Short("REPORT~1D/>")),
         "report"},
        {"colon falls back to the short name", WithLongName(u"a:b.txt", Short("AB~1    TXT")),
         "AB~1.TXT"},
        {"asterisk falls back to the short name", WithLongName(u"a*b.txt", Short("AB~1    TXT")),
         "AB~1.TXT"},
        {"long name over three slots",
         WithLongName(u"A long file name of 30 chars.txt", Short("ALONGF~1TXT")),
         "A long file name of 30 chars.txt"},
        {"read-only archive file without extension takes the short name",
         WithLongName(u"ReadMe", Short("README     ", 0x21)), "README"},
        {"read-only archive file with extension keeps the long name",
         WithLongName(u"ReadMe.txt", Short("README  TXT", 0x21)), "ReadMe.txt"},
        {"archive file without extension keeps the long name",
         WithLongName(u"ReadMe", Short("README     ", 0x20)), "ReadMe"},
        {"folder keeps its long name without the short extension",
         WithLongName(u"Projects", Short("PROJEC~1OLD", 0x10)), "Projects"},
        {"empty long name: short name", WithLongName(u"", Short("FOO     TXT")), "FOO.TXT"},
        {"invalid short folder name is repaired", Alone(Short("A?B*       ", 0x10)), "A_B_"},
        {"invalid short file name is dropped", Alone(Short("A?B     TXT")), std::nullopt},
        {"invalid short file name with ~1 is repaired", Alone(Short("A?B~1   TXT")), "A_B~1.TXT"},
        {"empty file name is dropped", Alone(Short("           ")), std::nullopt},
        {"dot name", WithLongName(u".", Short("X       TXT")), std::nullopt},
        {"dot-dot name", WithLongName(u"..", Short("X       TXT")), std::nullopt},
        {"dot entry", Alone(Short(".          ", 0x10)), std::nullopt},
        {"dot-dot entry", Alone(Short("..         ", 0x10)), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodedName(c.bytes), c.expected) << c.name;
    }
}

TEST_F(EntryDecoder, TakesSlotsInTheOrderTheyStand) {
    // Sequence numbers and checksums are not looked at: the text of each slot goes in front
    // of the text of the slots after it.
    const auto inOrder = Join({testing::LongNameSlot(u"second", 0x42, 0x11),
                               testing::LongNameSlot(u"first-", 0x01, 0x22), Short("X       TXT")});
    EXPECT_EQ(DecodedName(inOrder), "first-second.txt");
    const auto deleted =
        Join({testing::LongNameSlot(u"0123456789.ab", 0xE5, 0x99),
              testing::LongNameSlot(u"notes-", 0xE5, 0x99), Short("\xE5OTES-~1AB ")});
    EXPECT_EQ(DecodedName(deleted), "notes-0123456789.ab");
}

TEST_F(EntryDecoder, KeepsASurrogatePairSplitOverTwoSlots) {
    const std::u16string name = u"abcdefghijkl\U0001F600.txt";
    ASSERT_EQ(name[12], 0xD83D);  // the pair straddles the first slot's end
    EXPECT_EQ(DecodedName(WithLongName(name, Short("ABCDEF~1TXT"))),
              "abcdefghijkl\xF0\x9F\x98\x80.txt");
}

TEST_F(EntryDecoder, LongNameMustStayBelow519Bytes) {
    struct Case {
        std::u16string name;
        bool decoded;
    };
    const Case cases[] = {
        {std::u16string(518, u'a'), true},
        {std::u16string(519, u'a'), false},
        {std::u16string(259, u'\u00E9'), true},   // 518 bytes of UTF-8
        {std::u16string(260, u'\u00E9'), false},  // 520 bytes
    };
    for (const Case& c : cases) {
        const auto bytes = WithLongName(c.name, Short("AAAAAA~1   "));
        const Properties p = Decode(bytes);
        EXPECT_EQ(p != nullptr, c.decoded) << c.name.size() << " units";
        if (p) {
            EXPECT_EQ(p->GetNameLength(), 518);
        }
    }
}

// A high surrogate left open at the end of the name still counts, as the three bytes of the
// replacement character it becomes.
TEST_F(EntryDecoder, LongNameLimitCountsASurrogateLeftOpenAtTheEnd) {
    struct Case {
        const char* name;
        std::u16string units;
        std::optional<std::size_t> length;
    };
    const Case cases[] = {
        {"515 bytes and an open high surrogate", std::u16string(515, u'a') + u'\xD800', 518},
        {"516 bytes and an open high surrogate", std::u16string(516, u'a') + u'\xD800',
         std::nullopt},
        {"514 bytes and a pair", std::u16string(514, u'a') + u"\xD83D\xDE00", 518},
        {"515 bytes and a pair", std::u16string(515, u'a') + u"\xD83D\xDE00", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Properties p = Decode(WithLongName(c.units, Short("AAAAAA~1   ")));
        ASSERT_EQ(p != nullptr, c.length.has_value());
        if (p) {
            EXPECT_EQ(p->GetNameLength(), *c.length);
        }
    }
}

TEST_F(EntryDecoder, NeedsACompleteShortEntry) {
    const auto slots = Join(LongNameSlots(u"lonely.txt"));
    const auto withShort = WithLongName(u"lonely.txt", Short("LONELY  TXT"));
    struct Case {
        const char* name;
        std::span<const u8> bytes;
    };
    const Case cases[] = {
        {"empty span", {}},
        {"slots only", slots},
        {"short entry cut short", std::span<const u8>(withShort).first(withShort.size() - 1)},
        {"part of a first entry", std::span<const u8>(withShort).first(20)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.bytes), nullptr) << c.name;
    }
}

TEST_F(EntryDecoder, FillsSizeAttributesTimesAndState) {
    ShortEntry fields;
    fields.name11 =
        "\xE5"
        "EPORT  DOC";
    fields.attributes = 0x21;
    fields.size = 123456;
    fields.cluster = 0x00030004;
    const Properties p = Decode(Alone(fields.Bytes()));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), "#EPORT.DOC");
    EXPECT_EQ(p->GetSize(), 123456u);
    EXPECT_EQ(p->GetAttributes(), 0x21);
    EXPECT_EQ(p->GetCreationTime(), 132341967300000000u);    // 2020-05-17 13:45:30
    EXPECT_EQ(p->GetLastWriteTime(), 132540498040000000u);   // 2021-01-02 08:30:04
    EXPECT_EQ(p->GetLastAccessTime(), 132341472000000000u);  // 2020-05-17 00:00:00
    EXPECT_EQ(p->GetStateFlags(), kStateDeleted);
    EXPECT_EQ(p->ReferenceCount(), 1u);
    // The caller sets the clusters.
    EXPECT_EQ(p->GetFirstCluster(), 0u);
    EXPECT_EQ(p->GetParentCluster(), 0u);
    EXPECT_FALSE(p->HasRuns());
}

// Beside the name chosen, the short entry's 8.3 name is kept as it reads, whatever the name
// became.
TEST_F(EntryDecoder, KeepsTheShortNameBesideTheName) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::string shortName;
    };
    const Case cases[] = {
        {"long name", WithLongName(u"Annual report.docx", Short("ANNUAL~1DOC")), "ANNUAL~1.DOC"},
        {"case byte", Alone(Short("FOO     TXT", 0x20, 0x18)), "foo.txt"},
        {"deleted", Alone(Short("\xE5OO     TXT")), "#OO.TXT"},
        {"repaired folder name", Alone(Short("A?B*       ", 0x10)), "A?B*"},
        {"nameless folder", Alone(Short("           ", 0x10)), ""},
    };
    for (const Case& c : cases) {
        const Properties p = Decode(c.bytes);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(p->GetShortName(), c.shortName) << c.name;
    }
}

TEST_F(EntryDecoder, StampsThatDoNotConvertGiveZero) {
    ShortEntry fields;
    fields.creationDate = 0;                            // month 0
    fields.writeTime = static_cast<u16>(24 << 11);      // hour 24
    fields.accessDate = testing::DosDate(2021, 2, 30);  // no such day
    const Properties p = Decode(Alone(fields.Bytes()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetCreationTime(), 0u);
    EXPECT_EQ(p->GetLastWriteTime(), 0u);
    EXPECT_EQ(p->GetLastAccessTime(), 0u);
    EXPECT_EQ(p->GetStateFlags(), 0);
}

TEST_F(EntryDecoder, NamelessFoldersAreNumberedByOneProcessCounter) {
    const auto nameless = Alone(Short("           ", 0x10));
    EXPECT_EQ(DecodedName(nameless), "folder0");
    EXPECT_EQ(DecodedName(nameless), "folder1");
    // A dropped entry takes no number.
    EXPECT_EQ(DecodedName(Alone(Short("           "))), std::nullopt);
    EXPECT_EQ(NextGeneratedNameNumber(), 2u);
    const auto nulFirst = Alone(Short(std::string_view("\0ABC       ", 11), 0x10));
    EXPECT_EQ(DecodedName(nulFirst), "folder2");
    ResetGeneratedNameCounter();
    EXPECT_EQ(DecodedName(nameless), "folder0");
}

}  // namespace
}  // namespace fatsift
