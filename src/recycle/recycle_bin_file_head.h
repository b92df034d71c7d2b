// Reading the first bytes of a small file through its data runs (recycle-bin info files).
#pragma once

#include <cstddef>
#include <span>

#include "fatsift/types.h"

namespace fatsift {

class CFileNode;
class ISectorReader;

// Where clusters lie on a volume: the absolute sector of cluster 2 and the cluster size.
struct ClusterGeometry {
    u64 dataStartSector = 0;
    u32 sectorsPerCluster = 0;
};

// At most this many bytes of a file are read.
inline constexpr std::size_t kFileHeadBytes = 1024;

// Reads the first min(file size, 1024, buffer size) bytes of the node's file into `buffer`,
// following the runs of its properties, and returns how many bytes arrived. The geometry is
// the owning file-system node's. Nothing is read (0) without a reader, properties, size, runs
// or geometry; reading stops at a sparse run, at a run beyond the device and at a failed read,
// keeping what arrived before.
std::size_t ReadFileHead(ISectorReader* reader, const CFileNode* node, std::span<u8> buffer);

// The same with the volume geometry given by the caller.
std::size_t ReadFileHead(ISectorReader* reader, const CFileNode* node,
                         const ClusterGeometry& geometry, std::span<u8> buffer);

}  // namespace fatsift
