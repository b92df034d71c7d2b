/*
 * Checks the conversion of byte strings between a chosen code page and UTF-8, and the choice of
 * that page by name or through FATSIFT_CODEPAGE. The current page is state shared by the whole
 * process, so the fixture selects CP437 around each test and every table row selects its own page
 * before converting. The environment cases run in child processes instead, because the starting
 * page is settled on first use.
 */
#include "platform/code_page.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/test_env.h"
#include "support/temp_dir.h"

namespace fatsift {
namespace {

class CodePage : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SetCodePage("CP437")); }
    // Tests may end on another page, as the refused-name test does on GBK, and would otherwise
    // hand it on to whatever runs next.
    void TearDown() override { SetCodePage("CP437"); }
};

TEST_F(CodePage, ConvertsBothWaysInTheChosenCodePage) {
    struct Case {
        const char* codePage;
        std::string bytes;
        std::string utf8;
    };
    // A hex escape swallows every hex digit after it, so "\x81" must be split from "BER.DOC",
    // whose B and E are hex digits. CP437 byte 81 is U+00FC, in UTF-8 C3 BC; CP1252 holds the same
    // character as FC.
    const Case cases[] = {
        {"CP437", "README.TXT", "README.TXT"},
        {"CP437",
         "\x81"
         "BER.DOC",
         "\xC3\xBC"
         "BER.DOC"},
        {"CP437", "\x8E\x99\x9A", "\xC3\x84\xC3\x96\xC3\x9C"},  // ÄÖÜ
        {"CP437", "\xE1", "\xC3\x9F"},                          // ß
        {"CP1252", "\xFC", "\xC3\xBC"},
        {"GBK", "\xD6\xD0\xCE\xC4.TXT", "\xE4\xB8\xAD\xE6\x96\x87.TXT"},  // 中文.TXT
        {"CP936",
         "\xA1\xBE"
         "x\xA1\xBF",
         "\xE3\x80\x90x\xE3\x80\x91"},  // 【x】
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codePage) + " " + c.utf8);
        ASSERT_TRUE(SetCodePage(c.codePage));
        EXPECT_EQ(CodePageName(), c.codePage);
        EXPECT_EQ(CodePageToUtf8(c.bytes), c.utf8);
        EXPECT_EQ(Utf8ToCodePage(c.utf8), c.bytes);
    }
}

TEST_F(CodePage, UnknownNameIsRefusedAndChangesNothing) {
    // Starts from GBK, not the fixture's CP437, so that a refusal which fell back to the default
    // would be noticed.
    ASSERT_TRUE(SetCodePage("GBK"));
    EXPECT_FALSE(SetCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_FALSE(SetCodePage(""));
    EXPECT_EQ(CodePageName(), "GBK");
    // The name alone could survive while the converter was lost, so a GBK character is converted
    // too.
    EXPECT_EQ(CodePageToUtf8("\xD6\xD0"), "\xE4\xB8\xAD");
}

TEST_F(CodePage, BadInputIsReplacedNeverFatal) {
    struct Case {
        const char* name;
        const char* codePage;
        std::string input;
        // An empty expectation here or in toCodePage means that this direction is not checked for
        // the row.
        std::string toUtf8;      // CodePageToUtf8(input)
        std::string toCodePage;  // Utf8ToCodePage(input)
    };
    const std::string fffd = "\xEF\xBF\xBD";
    // Replacement goes by character where there is one: the four-byte emoji gives a single '?'. In
    // "a\xFF\xC3", FF is never valid and C3 lacks its second byte, so each gives one '?'. In
    // "\x81\x20Z" only the lead byte is replaced and the space survives.
    const Case cases[] = {
        {"character CP437 lacks", "CP437",
         "a\xE4\xB8\xAD"
         "b",
         "", "a?b"},
        {"emoji in CP437", "CP437", "\xF0\x9F\x98\x80", "", "?"},
        {"malformed UTF-8", "CP437", "a\xFF\xC3", "", "a??"},
        {"GBK lead byte cut short", "GBK", "AB\xD6", "AB" + fffd, ""},
        {"GBK invalid trail byte", "GBK", "\x81\x20Z", fffd + " Z", ""},
        {"CP1252 undefined byte", "CP1252", "x\x81y", "x" + fffd + "y", ""},
        {"character GBK lacks between valid ones", "GBK", "\xE4\xB8\xAD\xD8\xA7\xE6\x96\x87", "",
         "\xD6\xD0?\xCE\xC4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetCodePage(c.codePage));
        if (!c.toUtf8.empty()) {
            EXPECT_EQ(CodePageToUtf8(c.input), c.toUtf8);
        }
        if (!c.toCodePage.empty()) {
            EXPECT_EQ(Utf8ToCodePage(c.input), c.toCodePage);
        }
    }
}

// ASCII names pass straight through only where the code page maps ASCII to itself.
TEST_F(CodePage, AsciiPassesThroughOnlyWhereItMeansAscii) {
    EXPECT_EQ(CodePageToUtf8("README.TXT"), "README.TXT");
    ASSERT_TRUE(SetCodePage("IBM037"));  // EBCDIC: 0x41 is a no-break space, not 'A'
    EXPECT_EQ(CodePageToUtf8("\x41"), "\u00A0");
    EXPECT_EQ(CodePageToUtf8("\xC1\xC2"), "AB");
    ASSERT_TRUE(SetCodePage("CP437"));
    EXPECT_EQ(CodePageToUtf8("AB"), "AB");
}

TEST_F(CodePage, EveryByteOfCp437ConvertsAndComesBack) {
    std::string all;
    // The counter is an int, as a char could not reach 256. NUL is left out of the round trip.
    for (int b = 1; b < 256; ++b) {
        all += static_cast<char>(b);
    }
    EXPECT_EQ(Utf8ToCodePage(CodePageToUtf8(all)), all);
}

// The environment variable is read when the code page is first used, so each case runs in a
// fresh process.
TEST(CodePageEnvironment, ChoosesTheStartingCodePage) {
    // The threadsafe style starts the test binary anew for each child. A merely forked child would
    // inherit the page that earlier tests had already selected.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        testing::ScopedEnv env("FATSIFT_CODEPAGE", "GBK");
        // The child reports through its exit status, since an expectation failing there would not
        // be counted in the parent.
        EXPECT_EXIT(
            std::exit(CodePageName() == "GBK" && CodePageToUtf8("\xD6\xD0") == "\xE4\xB8\xAD" ? 0
                                                                                              : 1),
            ::testing::ExitedWithCode(0), "");
    }
    {
        testing::ScopedEnv env("FATSIFT_CODEPAGE", "NO-SUCH-CODEPAGE");
        EXPECT_EXIT(std::exit(CodePageName() == "CP437" ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
    {
        testing::ScopedEnv env("FATSIFT_CODEPAGE", nullptr);
        EXPECT_EXIT(std::exit(CodePageName() == "CP437" ? 0 : 1), ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace fatsift
