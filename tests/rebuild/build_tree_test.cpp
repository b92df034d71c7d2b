// The controller's BuildTree: it rebuilds only candidates that describe a volume on the device,
// and hands the tree to the result sink.
#include <gtest/gtest.h>

#include <memory>

#include "complete/fat_complete_search.h"
#include "fatsift/file_node.h"
#include "fatsift/searched_partition_info.h"
#include "model/node_registry.h"
#include "rebuilt_tree.h"
#include "support/image_builder.h"

namespace fatsift {
namespace {

using testing::FatImageBuilder;
using testing::TreeSink;

// Gives BuildTree hand-made candidates over one small FAT32 image and checks whether a tree
// reaches the sink. The table's rows differ from the sound one only in cluster size, start or
// length, so a refusal can be put down to those values, while the sound row shows that the shared
// geometry is good enough for a tree. A second test covers an empty list and a null one. Device,
// search and sink are made afresh for each row, so no tree carries over to the next.
struct CandidateCase {
    const char* name;
    u32 sectorsPerCluster;
    u64 startSector;
    u64 totalSectors;  // 0: the whole image
    bool rebuilt;
};

TEST(BuildTree, RefusesCandidatesThatDescribeNoVolumeOnTheDevice) {
    testing::FatLayout layout = FatImageBuilder::Fat32Layout();
    layout.sectorsPerFat = 256;
    layout.totalSectors = 4096;
    FatImageBuilder image = FatImageBuilder::Fat32(layout);
    // The root directory holds one empty file, and the table entry for cluster 2 ends its chain at
    // once, so the whole root is this one cluster.
    image.WriteDirEntry(image.ClusterSector(2), 0, "ROOT.TXT", 0x20, 0, 0);
    image.SetFatEntry(2, 0x0FFFFFF8);
    const u64 dataStart = image.FirstDataSector();
    for (const CandidateCase& c : {
             CandidateCase{"sound", 1, 0, 0, true},
             CandidateCase{"no cluster size", 0, 0, 0, false},
             CandidateCase{"three sectors a cluster", 3, 0, 0, false},
             CandidateCase{"256 sectors a cluster", 256, 0, 0, false},
             CandidateCase{"longer than the device", 1, 0, 8192, false},
             CandidateCase{"starts after its data", 1, dataStart + 1, 10, false},
             CandidateCase{"no sectors", 1, 0, ~u64{0}, false},
         }) {
        SCOPED_TRACE(c.name);
        auto device = image.Device();
        // Declared ahead of the inner block so that it outlives the search that is given its
        // address.
        TreeSink sink;
        {
            CFatCompleteSearch search;
            search.SetSectorReader(&device);
            search.SetResultSink(&sink);
            CFATSearchedPartitionInfo candidate(512);
            candidate.fatType = kFat32;
            candidate.sectorsPerCluster = c.sectorsPerCluster;
            candidate.startSector = c.startSector;
            // A row's 0 already means the image's 4096 sectors, so a true length of zero is
            // written as the largest u64 and turned back into 0 here.
            candidate.totalSectors = c.totalSectors == 0         ? layout.totalSectors
                                     : c.totalSectors == ~u64{0} ? 0
                                                                 : c.totalSectors;
            candidate.dataStartSector = dataStart;
            candidate.reservedSectors = layout.reservedSectors;
            candidate.sectorsPerFat = layout.sectorsPerFat;
            candidate.rootCluster = 2;
            candidate.evidenceFlags = kEvidenceFat32Boot;
            PartitionList chosen{&candidate};
            search.BuildTree(&chosen);
            search.SetResultSink(nullptr);
            EXPECT_EQ(sink.root() != nullptr, c.rebuilt);
            if (c.rebuilt) {
                EXPECT_NE(sink.Find("/ROOT.TXT"), nullptr) << sink.Listing();
            }
        }
    }
}

TEST(BuildTree, NothingForAnEmptyChoice) {
    CFatCompleteSearch search;
    TreeSink sink;
    search.SetResultSink(&sink);
    PartitionList chosen;
    search.BuildTree(&chosen);
    search.BuildTree(nullptr);
    EXPECT_EQ(sink.root(), nullptr);
}

}  // namespace
}  // namespace fatsift
