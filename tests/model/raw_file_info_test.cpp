/*
 * Pins down the parts of CRawFileInfo that other components rely on: its default values, the order
 * of its virtual functions and the offsets of its fields. Reordering or resizing a member changes
 * what these tests measure.
 */
#include "fatsift/raw_file_info.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "support/slot_index.h"

namespace fatsift {
namespace {

using testing::SlotIndex;

TEST(RawFileInfo, FreshRecordHasTheSharedDefaults) {
    const CRawFileInfo info;
    EXPECT_EQ(info.typeCode, 0u);
    EXPECT_EQ(info.value1, 0u);
    EXPECT_EQ(info.value2, 0u);
    EXPECT_EQ(info.value4, 0xFFFFu);
    EXPECT_EQ(info.value7, 0u);
    EXPECT_EQ(info.value10, 0xFFFFFFFFu);
    // The combined value is 0 only if each of the four is 0.
    EXPECT_EQ(info.value12 | info.value13 | info.value14 | info.value15, 0u);
    EXPECT_EQ(info.value16, 0xFFFFFFFFu);
    EXPECT_EQ(info.value17, 0u);
    EXPECT_TRUE(info.text5.empty() && info.text6.empty() && info.text8.empty() &&
                info.text9.empty() && info.text11.empty());
}

TEST(RawFileInfo, Slots) {
    // The destructor is slot 0 and takes two table entries.
    EXPECT_EQ(SlotIndex(&CRawFileInfo::HasExtendedInfo), 2u);
    EXPECT_EQ(SlotIndex(&CRawFileInfo::Refresh), 3u);
    EXPECT_EQ(SlotIndex(&CRawFileInfo::GetExtents), 4u);
    EXPECT_EQ(SlotIndex(&CRawFileInfo::GetRecordVersion), 5u);

    CRawFileInfo info;
    info.typeCode = 35;
    EXPECT_FALSE(info.HasExtendedInfo());
    info.Refresh();
    EXPECT_EQ(info.typeCode, 35u);
    EXPECT_EQ(info.GetRecordVersion(), 2u);

    // The outputs start at nonzero values, so the test sees that GetExtents clears them even
    // though it answers false.
    u64 a = 1, b = 2, c = 3, d = 4;
    EXPECT_FALSE(info.GetExtents(&a, &b, &c, &d));
    EXPECT_EQ(a | b | c | d, 0u);
    b = 5;
    // Each output is optional: null ones are skipped and the remaining one is still cleared.
    EXPECT_FALSE(info.GetExtents(nullptr, &b, nullptr, nullptr));
    EXPECT_EQ(b, 0u);
}

TEST(RawFileInfo, DeletesThroughItsTable) {
    std::unique_ptr<CRawFileInfo> info = std::make_unique<CRawFileInfo>();
    info->text5.assign(100, 'x');  // heap text: released by the destructor (checked by ASan)
    info.reset();
}

// Where an analyser component finds the fields.
TEST(RawFileInfo, Layout) {
    const CRawFileInfo info;
    // Subtracting addresses avoids offsetof, which the standard does not guarantee for a class
    // with virtual functions.
    const auto offset = [&info](const void* field) {
        return static_cast<std::size_t>(static_cast<const char*>(field) -
                                        reinterpret_cast<const char*>(&info));
    };
    EXPECT_EQ(offset(&info.value1), 8u);
    EXPECT_EQ(offset(&info.value2), 16u);
    EXPECT_EQ(offset(&info.typeCode), 24u);
    EXPECT_EQ(offset(&info.value4), 28u);
    EXPECT_EQ(offset(&info.text5), 32u);
    // Two strings, text5 and text6, lie in between, and their size depends on the standard
    // library.
    EXPECT_EQ(offset(&info.value7), 32u + 2 * sizeof(std::string));
    EXPECT_EQ(offset(&info.value17), sizeof(CRawFileInfo) - 4);
}

}  // namespace
}  // namespace fatsift
