// A file's contents read back through the data runs a search gave it, as a host recovers it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "fatsift/file_node.h"
#include "fatsift/sector_reader.h"
#include "fatsift/types.h"
#include "support/collected_tree.h"

namespace fatsift::testing {

// Files larger than this are not read back (a hostile entry may claim 4 GiB).
inline constexpr u64 kMaxReadBackBytes = u64{1} << 30;

// Reads the node's size in bytes through the runs of its properties (CreateRunList). Runs
// count clusters from the data area: a run's first sector is
// dataStartSector + start * sectorsPerCluster, the geometry of the owning volume's root.
// Only the sectors the size needs are read, and the result is cut to the size; a sparse run
// reads as zeros. Null when the node has no properties, a file with bytes has no runs, the
// runs hold fewer bytes than the size, a run starts below the data area or lies outside the
// device, a read fails, or the size is above kMaxReadBackBytes. A file of size 0 reads as
// no bytes, with or without runs.
std::optional<std::vector<u8>> ReadThroughRuns(ISectorReader& device, const CFileNode& node,
                                               u64 dataStartSector, u32 sectorsPerCluster);

// Whether `actual` holds exactly `expected`; else names the sizes and the first difference
// (without printing the bytes).
::testing::AssertionResult BytesMatch(const std::optional<std::vector<u8>>& actual,
                                      const std::vector<u8>& expected);

// The same with the geometry of the tree's root.
std::optional<std::vector<u8>> ReadThroughRuns(ISectorReader& device, const CollectedTree& tree,
                                               const CollectedNode& node);

}  // namespace fatsift::testing
