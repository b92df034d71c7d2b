// How a file's bytes come off the device, run by run, for everything that reads a file from
// its runs: recovery writes what this reads, and a listing's digests digest it, so that both
// see the same bytes.
#pragma once

#include <algorithm>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/sector_reader.h"
#include "host/recovery_writer.h"

namespace fatsift {

// A megabyte of sectors is read at a time.
inline constexpr std::size_t kRunReadBytes = std::size_t{1} << 20;

// Reads the part of `run` that a file still needs (`remaining` bytes), the run's first byte
// being the file's byte `at`, into `buffer`, and tells `sink` what each piece of it holds, in
// order:
//   sink.Hole(at, bytes)            a sparse run: zeros;
//   sink.Outside(at, bytes)         clusters that are not on the device;
//   sink.Read(at, data, bytes)      bytes read; false stops the reading there;
//   sink.Lost(at, bytes)            a sector that cannot be read (a chunk that fails is read
//                                   again sector by sector).
// Returns the bytes of the file the run stands for. A hostile run length cannot overflow.
template <typename Sink>
u64 ReadRunPieces(ISectorReader& device, const ClusterLayout& layout, const DataRun& run, u64 at,
                  u64 remaining, std::vector<u8>& buffer, Sink& sink) {
    const u32 sectorSize = device.GetBytesPerSector();
    const u64 sectorsPerCluster = std::max<u32>(layout.sectorsPerCluster, 1);
    const u64 clusterBytes = sectorsPerCluster * sectorSize;
    const u64 bytes = run.length > remaining / clusterBytes ? remaining : run.length * clusterBytes;
    if (run.start == kSparseStart) {
        sink.Hole(at, bytes);
        return bytes;
    }
    const u64 start = static_cast<u64>(run.start);
    if (run.start < 0 || start > (~u64{0} - layout.firstDataSector) / sectorsPerCluster) {
        sink.Outside(at, bytes);
        return bytes;
    }
    const u64 deviceSectors = device.GetSectorCount();
    buffer.resize(std::max<std::size_t>(kRunReadBytes / sectorSize, 1) * sectorSize);
    const u64 bufferSectors = buffer.size() / sectorSize;
    u64 sector = layout.firstDataSector + start * sectorsPerCluster;
    for (u64 left = bytes; left > 0;) {
        if (deviceSectors != 0 && sector >= deviceSectors) {
            sink.Outside(at, left);
            break;
        }
        u64 count = std::min(bufferSectors, (left + sectorSize - 1) / sectorSize);
        if (deviceSectors != 0) {
            count = std::min(count, deviceSectors - sector);
        }
        const u64 chunkBytes = std::min(count * sectorSize, left);
        if (device.ReadSectors(buffer.data(), sector, static_cast<u32>(count), 0) != 0) {
            if (!sink.Read(at, buffer.data(), chunkBytes)) {
                return bytes;
            }
        } else {
            for (u64 i = 0; i < count; ++i) {
                const u64 pieceAt = at + i * sectorSize;
                const u64 piece = std::min<u64>(sectorSize, chunkBytes - i * sectorSize);
                const bool read =
                    count > 1 && device.ReadSectors(buffer.data(), sector + i, 1, 0) != 0;
                if (!read) {
                    sink.Lost(pieceAt, piece);
                } else if (!sink.Read(pieceAt, buffer.data(), piece)) {
                    return bytes;
                }
            }
        }
        at += chunkBytes;
        left -= chunkBytes;
        sector += count;
    }
    return bytes;
}

}  // namespace fatsift
