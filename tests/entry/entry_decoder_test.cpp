/*
 * Feeds hand-built directory entries to the decoder and checks the names, stamps, size and state
 * that come out. Bytes go from the fixture builders through Decode, which passes an exactly sized
 * heap copy to DecodeEntry and takes over the reference it returns; DecodedName reduces the result
 * to a name, or to nullopt when nothing was decoded. Generated names draw on one process-wide
 * counter, so the fixture resets it before a test, and a table with several rows that expect
 * number 0 has to reset it per row.
 */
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

// unique_ptr calls its deleter for non-null pointers alone, so a null result of DecodeEntry needs
// no check here.
struct Release {
    void operator()(CFATFileProperties* p) const { p->ReleaseReference(); }
};
using Properties = std::unique_ptr<CFATFileProperties, Release>;

// The copy is freed on return, before a test looks at the result, so the properties must hold no
// pointer into the entry bytes; the address sanitizer would report a read through one.
Properties Decode(std::span<const u8> bytes) {
    const ExactBuffer exact(bytes);
    return Properties(DecodeEntry(exact.span()));
}

// nullopt means that no entry was decoded, which keeps this case apart from an entry with an empty
// name.
std::optional<std::string> DecodedName(std::span<const u8> bytes) {
    const Properties p = Decode(bytes);
    if (!p) {
        return std::nullopt;
    }
    // Copied, because p releases the object on return.
    return std::string(p->GetName());
}

// name11 is the raw field: eight base and three extension characters, blank-filled, with no dot.
// Attribute 0x20 is a file with the archive bit; 0x10 makes a folder.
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
    // A failed ASSERT here keeps gtest from running the test body. The reset makes the expected
    // numbers independent of the tests that ran before.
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
    // A long name lacking the short extension gets it in lower case: report with DOC gives
    // report.doc, while data.backup already contains .bac and stays. Attribute 0x21 is read-only
    // plus archive; without an extension it switches ReadMe to README, where 0x20 keeps the long
    // name. Case byte 0x18 joins the lower-case bits for the base (0x08) and the extension (0x10).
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
        {"invalid short file name with ~1 is repaired", Alone(Short("A?B~1   TXT")), "A_B~1.TXT"},
        {"dot entry", Alone(Short(".          ", 0x10)), std::nullopt},
        {"dot-dot entry", Alone(Short("..         ", 0x10)), std::nullopt},
        {"dot-dot entry behind a dot-dot long name",
         WithLongName(u"..", Short("..         ", 0x10)), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodedName(c.bytes), c.expected) << c.name;
    }
}

// A long name that cannot be shown gives way to the short name, and a short name that cannot
// be used either to a generated one: the entry and its data are always kept.
TEST_F(EntryDecoder, ANameNeverCostsTheEntry) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        std::string expected;
    };
    // Files and folders part ways on a bad short name: the folder's A?B is repaired to A_B, the
    // file's A?B gives file0. Dot names, skipped for plain dot folders, are kept for files. 255
    // and 256 units both take 20 slots, so the unit count and not the slot count turns the longer
    // name down.
    const Case cases[] = {
        {"dot long name", WithLongName(u".", Short("X       TXT")), "X.TXT"},
        {"dot-dot long name of a folder", WithLongName(u"..", Short("DOTDOT     ", 0x10)),
         "DOTDOT"},
        {"dot-dot long name over an invalid short folder name",
         WithLongName(u"..", Short("A?B        ", 0x10)), "A_B"},
        {"long name of 256 units", WithLongName(std::u16string(256, u'a'), Short("AAAAAA~1TXT")),
         "AAAAAA~1.TXT"},
        {"invalid short file name", Alone(Short("A?B     TXT")), "file0"},
        {"invalid long and short file names", WithLongName(u"a:b", Short("A?B     TXT")), "file0"},
        {"empty short file name", Alone(Short("           ")), "file0"},
        {"empty short folder name", Alone(Short("           ", 0x10)), "folder0"},
        {"dot short name of a file", Alone(Short(".          ")), "file0"},
        {"dot long and short names of a file", WithLongName(u".", Short(".          ")), "file0"},
    };
    for (const Case& c : cases) {
        // Without this the second generated name would be file1.
        ResetGeneratedNameCounter();
        EXPECT_EQ(DecodedName(c.bytes), c.expected) << c.name;
    }
}

TEST_F(EntryDecoder, TakesSlotsInTheOrderTheyStand) {
    // Sequence numbers and checksums are not looked at: the text of each slot goes in front
    // of the text of the slots after it.
    const auto inOrder = Join({testing::LongNameSlot(u"second", 0x42, 0x11),
                               testing::LongNameSlot(u"first-", 0x01, 0x22), Short("X       TXT")});
    EXPECT_EQ(DecodedName(inOrder), "first-second.txt");
    // Deletion puts 0xE5 over the sequence number, so position is all that is left to order by.
    // The 13-unit piece fills its slot and has no terminator. The joined name already contains
    // .ab, so the short extension is not added.
    const auto deleted =
        Join({testing::LongNameSlot(u"0123456789.ab", 0xE5, 0x99),
              testing::LongNameSlot(u"notes-", 0xE5, 0x99), Short("\xE5OTES-~1AB ")});
    EXPECT_EQ(DecodedName(deleted), "notes-0123456789.ab");
}

TEST_F(EntryDecoder, KeepsASurrogatePairSplitOverTwoSlots) {
    const std::u16string name = u"abcdefghijkl\U0001F600.txt";
    ASSERT_EQ(name[12], 0xD83D);  // the pair straddles the first slot's end
    // The slot with the low surrogate stands first in the bytes. Units must be joined across slots
    // before conversion to UTF-8; slot by slot, the pair would be two unpaired halves.
    EXPECT_EQ(DecodedName(WithLongName(name, Short("ABCDEF~1TXT"))),
              "abcdefghijkl\xF0\x9F\x98\x80.txt");
}

// The limit is the format's: 255 UTF-16 units, whatever their UTF-8 length. A surrogate pair
// counts as two units; an unpaired surrogate as one, which becomes U+FFFD (three bytes).
TEST_F(EntryDecoder, LongNameLimitIsCountedInUtf16Units) {
    struct Case {
        const char* name;
        std::u16string units;
        std::size_t expectedBytes;  // 0: the short name is shown
    };
    // 253 ASCII units and a pair make 255 units and 253 + 4 = 257 bytes, which fits. With 254 the
    // total is 256 units, which fails although its 258 bytes are far fewer than the 765 accepted
    // for CJK.
    const Case cases[] = {
        {"255 ASCII units", std::u16string(255, u'a'), 255},
        {"256 ASCII units", std::u16string(256, u'a'), 0},
        {"255 CJK characters", std::u16string(255, u'\u4E2D'), 765},
        {"256 CJK characters", std::u16string(256, u'\u4E2D'), 0},
        {"255 unpaired surrogates", std::u16string(255, u'\xD800'), 765},
        {"253 units and a pair", std::u16string(253, u'a') + u"\xD83D\xDE00", 257},
        {"254 units and a pair", std::u16string(254, u'a') + u"\xD83D\xDE00", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The blank short extension leaves nothing to append, so the length is that of the long
        // name alone. With attribute 0x21 these names without extension would give way to the
        // short one.
        const Properties p = Decode(WithLongName(c.units, Short("AAAAAA~1   ")));
        ASSERT_NE(p, nullptr);
        if (c.expectedBytes == 0) {
            EXPECT_STREQ(p->GetName(), "AAAAAA~1");
        } else {
            EXPECT_EQ(p->GetNameLength(), c.expectedBytes);
        }
    }
}

TEST_F(EntryDecoder, NeedsACompleteShortEntry) {
    // Both vectors must outlive the table, whose spans point into them.
    const auto slots = Join(LongNameSlots(u"lonely.txt"));
    const auto withShort = WithLongName(u"lonely.txt", Short("LONELY  TXT"));
    struct Case {
        const char* name;
        std::span<const u8> bytes;
    };
    // The name fits one slot, so the full input is 64 bytes; without its last byte, a whole slot
    // and 31 bytes of the short entry remain.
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
    // The literal is split because a hex escape takes in every hex digit that follows, here the E
    // of EPORT.
    fields.name11 =
        "\xE5"
        "EPORT  DOC";
    fields.attributes = 0x21;
    fields.size = 123456;
    // Both cluster words are non-zero, so the zero expected from GetFirstCluster below shows that
    // the decoder does not fill it in.
    fields.cluster = 0x00030004;
    const Properties p = Decode(Alone(fields.Bytes()));
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->GetName(), "#EPORT.DOC");
    EXPECT_EQ(p->GetSize(), 123456u);
    EXPECT_EQ(p->GetAttributes(), 0x21);
    // Stamps count 100 ns steps from 1601, with no time-zone shift. Creation lies 49530 s
    // (13:45:30) after the access stamp, which has a date but no time and so falls on midnight.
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
    // The short name takes the case byte and the # of a deleted entry, but no repair and no
    // generated name: A?B* stays although the name becomes A_B_.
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
    // Creation has a valid time beside an empty date, write a valid date beside hour 24, and day
    // 30 fits its five bits but not February. None of this rejects the entry or sets a state flag.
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

TEST_F(EntryDecoder, NamelessEntriesAreNumberedByOneProcessCounter) {
    // The steps build on each other: files and folders share one sequence, so the file after
    // folder0 and folder1 is file2.
    const auto nameless = Alone(Short("           ", 0x10));
    EXPECT_EQ(DecodedName(nameless), "folder0");
    EXPECT_EQ(DecodedName(nameless), "folder1");
    EXPECT_EQ(DecodedName(Alone(Short("           "))), "file2");
    // An entry that is not decoded takes no number.
    EXPECT_EQ(DecodedName(Alone(Short(".          ", 0x10))), std::nullopt);
    // Reading the next number does not use it up, as folder3 below shows.
    EXPECT_EQ(NextGeneratedNameNumber(), 3u);
    // The length is given because a string_view made from the pointer alone would end at the
    // leading NUL. A zero first byte makes the folder nameless even with ABC behind it.
    const auto nulFirst = Alone(Short(std::string_view("\0ABC       ", 11), 0x10));
    EXPECT_EQ(DecodedName(nulFirst), "folder3");
    ResetGeneratedNameCounter();
    EXPECT_EQ(DecodedName(nameless), "folder0");
}

}  // namespace
}  // namespace fatsift
