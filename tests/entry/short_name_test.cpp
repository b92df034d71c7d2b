/*
 * Checks how the 11 name bytes of a directory entry become UTF-8 text. Each case fills a
 * ShortEntry, takes its bytes and compares the formatted name. The result also depends on the code
 * page, which is state of the whole process, so tests that use high bytes set it first.
 */
#include "entry/short_name.h"

#include <gtest/gtest.h>

#include <string>

#include "entry_fixtures.h"
#include "platform/code_page.h"

namespace fatsift {
namespace {

using testing::ShortEntry;

TEST(ShortName, FormatsNameCaseAndMarks) {
    struct Case {
        const char* name;
        std::string name11;
        u8 caseByte;
        bool raw;
        std::string expected;
    };
    // Bit 0x08 lowers the base and 0x10 the extension, so 0x18 lowers both. In raw mode no dot is
    // inserted and the case byte has no effect.
    const Case cases[] = {
        {"both lower", "FOO     TXT", 0x18, false, "foo.txt"},
        {"unknown case byte keeps bytes", "FOO     TXT", 0x01, false, "FOO.TXT"},
        {"no extension", "FOO        ", 0x01, false, "FOO"},
        {"base lower", "README  TXT", 0x08, false, "readme.TXT"},
        {"extension lower", "README  TXT", 0x10, false, "README.txt"},
        {"case 0 upper-cases stored lower letters", "abc     txt", 0x00, false, "ABC.TXT"},
        {"deleted entry", "\xE5OO     TXT", 0x00, false, "#OO.TXT"},
        {"deleted entry, lower case", "\xE5OO     TXT", 0x18, false, "#oo.txt"},
        {"escaped 0xE5 first byte (CP437 sigma)", "\x05OO     TXT", 0x00, false, "\xCF\x83OO.TXT"},
        {"eight-character base", "ABCDEFGHIJK", 0x00, false, "ABCDEFGH.IJK"},
        {"inner spaces stay", "A B     C  ", 0x00, false, "A B.C"},
        {"label keeps spaces across the dot position", "MY DISK 2  ", 0x18, true, "MY DISK 2"},
        {"label of eleven characters", "DATAVOLUME1", 0x00, true, "DATAVOLUME1"},
        {"each part ends at a NUL byte", std::string("AB\0  \0\0\0T\0X", 11), 0x00, false, "AB.T"},
        {"high bytes read in the code page", "\x80\x81      TXT", 0x00, false,
         "\xC3\x87\xC3\xBC.TXT"},
        {"all spaces", "           ", 0x00, false, ""},
    };
    ASSERT_TRUE(SetCodePage("CP437"));
    for (const Case& c : cases) {
        ShortEntry fields;
        fields.name11 = c.name11;
        fields.caseByte = c.caseByte;
        EXPECT_EQ(FormatShortName(fields.Bytes(), c.raw), c.expected) << c.name;
    }
}

TEST(ShortName, UsesTheProcessCodePage) {
    ShortEntry fields;
    // GBK reads 0xD6 0xD0 as one double-byte character, while CP437 reads two characters of one
    // byte each.
    fields.name11 = "\xD6\xD0      TXT";
    ASSERT_TRUE(SetCodePage("GBK"));
    const std::string gbk = FormatShortName(fields.Bytes());
    ASSERT_TRUE(SetCodePage("CP437"));
    EXPECT_EQ(gbk, "\xE4\xB8\xAD.TXT");  // one Chinese character
    EXPECT_EQ(FormatShortName(fields.Bytes()), "\xE2\x95\x93\xE2\x95\xA8.TXT");
}

TEST(ShortName, ShortSpanReadsAsZeros) {
    const auto bytes = ShortEntry{}.Bytes();
    // Five bytes end inside the base, so the extension reads as NULs and no dot is added.
    const testing::ExactBuffer five(std::span<const u8>(bytes).first(5));
    EXPECT_EQ(FormatShortName(five.span()), "FOO");
    EXPECT_EQ(FormatShortName({}), "");
}

}  // namespace
}  // namespace fatsift
