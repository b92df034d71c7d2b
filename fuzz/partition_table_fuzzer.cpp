// The host's partition-table probing: the input is a disk image, probed by path for its
// table and read through a device for the FAT volume of each partition, and probed on a copy
// of its table sectors as an evidence file is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "fatsift/fatsift.h"
#include "fuzz_support.h"
#include "host/fat_volume_locator.h"
#include "host/partition_table.h"

namespace fatsift::fuzz {
namespace {

// A table and the first sectors of its partitions fit well within this.
constexpr std::size_t kMaxDiskBytes = 4u << 20;

void WriteFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        Fail("cannot write the disk image");
    }
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    if (std::fclose(file) != 0 || !written) {
        Fail("cannot write the disk image");
    }
}

// The disk's bytes as a medium that is not one file, whose table sectors are copied out.
class MemorySource : public ByteSource {
public:
    MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    long ReadAt(void* buffer, std::size_t size, u64 offset) override {
        if (offset >= size_) {
            return 0;
        }
        const std::size_t n = std::min<std::size_t>(size, size_ - offset);
        std::memcpy(buffer, data_ + offset, n);
        return static_cast<long>(n);
    }

private:
    const uint8_t* data_;
    std::size_t size_;
};

void CheckDisk(const uint8_t* data, std::size_t size) {
    const std::string path = PrepareProcess() + "disk.img";
    WriteFile(path, data, size);
    ByteDevice disk({data, size}, 512);
    IQuickFileSystemSearchController* verifier = nullptr;
    if (QvCreateFATQuickSearcher(&verifier) == 0 || verifier == nullptr) {
        Fail("the factory made no quick searcher");
    }
    const DeviceLayout layout = LocateFatVolumes(path, disk, *verifier);
    delete verifier;
    for (const LocatedPartition& located : layout.partitions) {
        (void)PartitionTypeName(located.partition);
        (void)PartitionTypeCode(located.partition);
        const u64 held = disk.GetSectorCount();
        if (located.HasFatVolume() && located.fat.volumeStart >= held) {
            Fail("a FAT volume found beyond the end of the disk");
        }
        if (located.volumeSectors > held) {
            Fail("a volume view larger than the disk");
        }
    }
    (void)ReadPartitionTable(path, 4096);
    MemorySource medium(data, size);
    (void)ReadPartitionTable(medium, size, 512);
    (void)ReadPartitionTable(medium, size, 4096);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > fatsift::fuzz::kMaxDiskBytes) {
        return 0;
    }
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::CheckDisk(data, size);
    return 0;
}
