#include "filetype/analyser_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "filetype/analyser_test_device.h"
#include "support/slot_index.h"

namespace fatsift {
namespace {

using AnalyserSetLoading = testing::FakeAnalyserHome;

TEST(ContentAnalyserInterface, AnalyseIsSlotTwo) {
    EXPECT_EQ(testing::SlotIndex(&IContentAnalyser::Analyse), 2u);
}

TEST_F(AnalyserSetLoading, CopiesAllThreeCollectionsOnce) {
    AnalyserSet set;
    ASSERT_TRUE(LoadAnalysers(set));

    // The plug-in's null list entry is left out.
    EXPECT_EQ(set.list.size(), 3u);
    EXPECT_EQ(std::count(set.list.begin(), set.list.end(), nullptr), 0);
    ASSERT_EQ(set.map.size(), 1u);
    EXPECT_EQ(set.map.begin()->first, 0xE0FFD8FFu);
    std::vector<u16> keys;
    for (const auto& [key, analyser] : set.multimap) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<u16>{0x4B50, 0x4B50, 0xD8FF}));

    // Loaded collections are kept, not appended to.
    const auto firstOfList = set.list.front();
    ASSERT_TRUE(LoadAnalysers(set));
    EXPECT_EQ(set.list.size(), 3u);
    EXPECT_EQ(set.list.front(), firstOfList);
    EXPECT_EQ(set.multimap.size(), 3u);
}

TEST_F(AnalyserSetLoading, MissingPluginOrEntryPointFails) {
    AnalyserSet missing;
    missing.moduleFileName = "NoSuchAnalysers.so";
    EXPECT_FALSE(LoadAnalysers(missing));
    EXPECT_TRUE(missing.list.empty() && missing.map.empty() && missing.multimap.empty());

    // Partial.so has the list's entry point only: the list is copied, then the map fails,
    // and each later attempt asks again for what is still missing.
    AnalyserSet partial;
    partial.moduleFileName = "Partial.so";
    EXPECT_FALSE(LoadAnalysers(partial));
    EXPECT_EQ(partial.list.size(), 3u);
    EXPECT_TRUE(partial.map.empty() && partial.multimap.empty());
    EXPECT_FALSE(LoadAnalysers(partial));
    EXPECT_EQ(partial.list.size(), 3u);
}

}  // namespace
}  // namespace fatsift
