/*
 * Pins the conversions between UTF-16 and UTF-8 in both directions, with malformed input turning
 * into U+FFFD instead of failing. Tables cover chosen cases, the incremental appender is held
 * against the whole-string conversion, and a round trip covers the code points from 1 up, without
 * the surrogates.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <vector>

namespace fatsift {
namespace {

TEST(Unicode, Utf16ToUtf8) {
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    // The pair D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600. With two highs and a low,
    // the first high becomes U+FFFD and the second still pairs. Texts with a NUL need an explicit
    // length, or the constructor would stop there.
    const Case cases[] = {
        {"ASCII", u"Report.TXT", "Report.TXT"},
        {"two-byte", u"\u00FCber",
         "\xC3\xBC"
         "ber"},
        {"three-byte", u"\u4E2D\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"surrogate pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
        {"highest code point", u"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},
        {"unpaired high at end", u"a\xD800", "a\xEF\xBF\xBD"},
        {"unpaired high before a letter", u"\xD800z", "\xEF\xBF\xBDz"},
        {"lone low", u"\xDC00", "\xEF\xBF\xBD"},
        {"two highs then a low", u"\xD800\xD800\xDC00", "\xEF\xBF\xBD\xF0\x90\x80\x80"},
        {"NUL is kept", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

// Long names arrive slot by slot: units handed over in pieces, split anywhere (between the
// halves of a pair too), or one at a time, convert as the joined text does.
TEST(Unicode, AppenderFedInPiecesAgreesWithTheWholeConversion) {
    const std::u16string texts[] = {
        u"Report.TXT",    u"ab\u00FCc\u4E2Dd",    u"x\xD83D\xDE00y\xDBFF\xDFFF", u"a\xD800",
        u"\xD800z\xDC00", u"\xD800\xD800\xDC00q", std::u16string(u"a\0b", 3),
    };
    for (const std::u16string& text : texts) {
        const std::string whole = Utf16ToUtf8(text);
        // Both ends are included, so an empty first or second piece is tried too.
        for (std::size_t split = 0; split <= text.size(); ++split) {
            SCOPED_TRACE(::testing::Message()
                         << "text of " << text.size() << " units, split at " << split);
            std::string pieces = "prefix:";
            // The appender must add behind what the string already holds.
            Utf16ToUtf8Appender appender(pieces);
            appender.Add(std::u16string_view(text).substr(0, split));
            appender.Add(std::u16string_view(text).substr(split));
            appender.Finish();
            EXPECT_EQ(pieces, "prefix:" + whole);
        }
        std::string units;
        Utf16ToUtf8Appender appender(units);
        for (const char16_t unit : text) {
            appender.Add(unit);
        }
        // A text ending in a high surrogate leaves it pending, and Finish has to turn it into
        // U+FFFD.
        appender.Finish();
        EXPECT_EQ(units, whole);
    }
}

TEST(Unicode, Utf16LeBytesIgnoresAnOddTrailingByte) {
    // Nine bytes make four little-endian units: 3D D8 00 DE reads as D83D DE00, and the final 'x'
    // has no partner.
    const std::vector<u8> bytes = {'A', 0, 0xFC, 0, 0x3D, 0xD8, 0x00, 0xDE, 'x'};
    EXPECT_EQ(Utf16LeBytesToUtf8(bytes), "A\xC3\xBC\xF0\x9F\x98\x80");
    EXPECT_EQ(Utf16LeBytesToUtf8(std::span<const u8>()), "");
}

TEST(Unicode, Utf8ToUtf16) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    // The number of U+FFFD matters: a valid but cut-off start such as E4 B8 gives one, while in ED
    // A0 80 the second byte is already not allowed, so each byte gives its own.
    const Case cases[] = {
        {"ASCII", "Report.TXT", u"Report.TXT"},
        {"mixed widths", "\xC3\xBC\xE4\xB8\xAD\xF0\x9F\x98\x80", u"\u00FC\u4E2D\xD83D\xDE00"},
        {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
        {"lead byte cut short at end", "a\xE4\xB8", u"a\uFFFD"},
        {"lead byte followed by ASCII", "\xE4z", u"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid bytes", "\xFE\xFF", u"\uFFFD\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Unicode, EveryCodePointSurvivesTheRoundTrip) {
    std::u16string all;
    for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
        // Lone surrogates would come back as U+FFFD, so they cannot take part.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        if (cp < 0x10000) {
            all += static_cast<char16_t>(cp);
        } else {
            // For U+1F600 the offset is 0xF600: its upper ten bits 0x3D give D83D, its lower ten
            // 0x200 give DE00.
            all += static_cast<char16_t>(0xD800 | ((cp - 0x10000) >> 10));
            all += static_cast<char16_t>(0xDC00 | ((cp - 0x10000) & 0x3FF));
        }
    }
    EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(all)), all);
}

}  // namespace
}  // namespace fatsift
