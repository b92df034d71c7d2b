/*
 * Checks which folder names the filter file makes a search leave out. The names come from one key
 * of an INI file, separated by semicolons, and a name counts only when it matches a whole entry
 * and has 3 to 50 characters. Each search kind loads the text at its first question and keeps it
 * until ResetFolderFilters, so a test that changes the file must reset before it asks the same
 * kind again.
 */
#include "config/folder_filter.h"

#include <gtest/gtest.h>

#include "config/module_files.h"
#include "config/module_home.h"

namespace fatsift {
namespace {

class FolderFilterTest : public testing::ModuleHomeTest {
protected:
    void PutFilter(const std::string& text) {
        Put(kFolderFilterFileName, "[Filter]\r\nFATFilterName=" + text + "\r\n");
    }
};

TEST_F(FolderFilterTest, MatchesWholeNamesWithoutRegardToCase) {
    const std::string fifty(50, 'f');
    const std::string fiftyOne(51, 'g');
    const std::string cjk50 = [] {
        std::string name;
        for (int i = 0; i < 50; ++i)
            name += "\xE4\xB8\xAD";  // 中, three bytes each
        return name;
    }();
    // A semicolon stands before and after each name, which is what lets "Win" be told from
    // "Windows".
    PutFilter(";Windows;Program Files;ab;" + fifty + ";" + fiftyOne + ";" + cjk50 + ";abc;");
    struct Case {
        std::string name;
        bool filtered;
    };
    const Case cases[] = {
        {"windows", true},   {"WINDOWS", true}, {"Program Files", true},
        {"Win", false},       // part of a listed name
        {"Program", false},   //
        {"ab", false},        // listed, but shorter than 3 characters
        {"abc", true},        // 3 characters
        {fifty, true},        // 50 characters
        {fiftyOne, false},    // listed, but longer than 50
        {cjk50, true},        // 50 characters in 150 bytes
        {"", false},          //
        {"System32", false},  //
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsFilteredFolder(SearchKind::kQuick, c.name), c.filtered);
        EXPECT_EQ(IsFilteredFolder(SearchKind::kComplete, c.name), c.filtered);
    }
}

TEST_F(FolderFilterTest, MissingFileOrKeyFiltersNothing) {
    EXPECT_EQ(FolderFilterText(SearchKind::kQuick), "");
    EXPECT_FALSE(IsFilteredFolder(SearchKind::kQuick, "Windows"));

    // Forgets the empty text that the missing file left behind, so the new file is read from
    // scratch.
    ResetFolderFilters();
    Put(kFolderFilterFileName, "[Filter]\r\nOtherKey=;Windows;\r\n");
    EXPECT_FALSE(IsFilteredFolder(SearchKind::kComplete, "Windows"));
}

TEST_F(FolderFilterTest, KeepsAt779Characters) {
    const std::string padding = ";" + std::string(771, 'p');  // 772 characters
    // The 772 characters of padding and the 7 of ";Early;" make 779, so the closing semicolon of
    // Early is the last character kept and Late falls outside.
    PutFilter(padding + ";Early;Late;");                      // Early ends at 779
    EXPECT_EQ(FolderFilterText(SearchKind::kQuick).size(), kMaxFolderFilterLength);
    EXPECT_TRUE(IsFilteredFolder(SearchKind::kQuick, "Early"));
    EXPECT_FALSE(IsFilteredFolder(SearchKind::kQuick, "Late"));
}

TEST_F(FolderFilterTest, EachSearchKindLoadsItsCopyOnceUntilReset) {
    PutFilter(";First;");
    EXPECT_TRUE(IsFilteredFolder(SearchKind::kQuick, "First"));

    // Only the complete search sees this file, because the quick search has already loaded its
    // copy.
    PutFilter(";Second;");
    EXPECT_TRUE(IsFilteredFolder(SearchKind::kQuick, "First"));  // kept from the first load
    EXPECT_FALSE(IsFilteredFolder(SearchKind::kQuick, "Second"));
    EXPECT_TRUE(IsFilteredFolder(SearchKind::kComplete, "Second"));  // its own first load
    EXPECT_FALSE(IsFilteredFolder(SearchKind::kComplete, "First"));

    ResetFolderFilters();
    EXPECT_TRUE(IsFilteredFolder(SearchKind::kQuick, "Second"));
}

}  // namespace
}  // namespace fatsift
