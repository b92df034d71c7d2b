/*
 * Table-driven tests of small string and number helpers, with most rows spent on the edges: empty
 * input, limits beyond the data, and arguments out of range. The tests share no state, and each
 * failure message prints the inputs of its row.
 */
#include "util/string_helpers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fatsift {
namespace {

TEST(StringHelpers, GetExtension) {
    // The text after the last dot counts, so a leading dot also starts an extension and a trailing
    // one gives an empty result.
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"report.txt", "txt"}, {"archive.tar.gz", "gz"}, {"README", ""},
        {"trailing.", ""},     {".profile", "profile"},  {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetExtension(c.name), c.extension) << c.name;
    }
}

TEST(StringHelpers, SplitPath) {
    using Pieces = std::vector<std::string>;
    // Only backslashes separate. Empty pieces from leading, doubled or trailing separators are
    // dropped.
    struct Case {
        const char* path;
        Pieces pieces;
    } cases[] = {
        {"C:\\Users\\a\\file.txt", {"C:", "Users", "a", "file.txt"}},
        {"C:\\dir\\", {"C:", "dir"}},
        {"\\\\lead\\\\doubled", {"lead", "doubled"}},
        {"single", {"single"}},
        {"forward/slash", {"forward/slash"}},
        {"", {}},
        {"\\", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitPath(c.path), c.pieces) << c.path;
    }
}

TEST(StringHelpers, FindNoCase) {
    // An empty needle is found at 0, except in an empty haystack, where nothing is found.
    struct Case {
        const char* haystack;
        const char* needle;
        std::optional<std::size_t> position;
    } cases[] = {
        {"Recycled", "CYC", 2},
        {"abcABC", "abc", 0},
        {"xxRECYCLER", "recycler", 2},
        {"abc", "abcd", std::nullopt},
        {"abc", "x", std::nullopt},
        {"abc", "", 0},
        {"", "", std::nullopt},
        {"", "a", std::nullopt},
        {"\xC4\xE4", "\xE4\xE4", std::nullopt},  // only ASCII letters fold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindNoCase(c.haystack, c.needle), c.position) << c.haystack << " / " << c.needle;
    }
}

TEST(StringHelpers, IsZeroRange) {
    const u8 bytes[] = {0, 0, 0, 7, 0};
    // A count above the size answers true without looking at the data: the row with count 6 is
    // true although bytes[3] is 7.
    struct Case {
        const void* buffer;
        std::size_t size;
        std::size_t count;
        bool zero;
    } cases[] = {
        {bytes, 5, 3, true},   {bytes, 5, 4, false},
        {bytes, 5, 0, true},   {bytes, 5, 6, true},  // a count above the size
        {nullptr, 0, 4, true}, {bytes + 3, 2, 1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsZeroRange(c.buffer, c.size, c.count), c.zero) << c.size << "/" << c.count;
    }
}

TEST(StringHelpers, PowerOfTwo) {
    // Exponents outside 0 to 63 give 0; a plain shift by such an amount would be undefined.
    struct Case {
        int n;
        u64 value;
    } cases[] = {{0, 1}, {1, 2}, {9, 512}, {63, 1ULL << 63}, {64, 0}, {-1, 0}, {-40, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(PowerOfTwo(c.n), c.value) << c.n;
    }
}

TEST(StringHelpers, Utf8CutLengthNeverSplitsACharacter) {
    // "a" + e-acute (2 bytes) + euro sign (3 bytes) + G clef (4 bytes): 10 bytes.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
    // Characters start at bytes 0, 1, 3 and 6. A limit of 9 falls inside the last one and drops
    // back to 6; a limit of 5 drops back to 3.
    struct Case {
        std::size_t limit;
        std::size_t cut;
    } cases[] = {{10, 10}, {20, 10}, {9, 6}, {8, 6}, {7, 6}, {6, 6},
                 {5, 3},   {4, 3},   {3, 3}, {2, 1}, {1, 1}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8CutLength(text, c.limit), c.cut) << c.limit;
    }
    // Bytes that are no UTF-8 at all are cut at the limit.
    EXPECT_EQ(Utf8CutLength(std::string(8, '\x80'), 5), 5u);
}

}  // namespace
}  // namespace fatsift
