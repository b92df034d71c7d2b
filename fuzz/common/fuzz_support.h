// What every fuzz target shares: a clean process between inputs, and the host-side objects
// (a sector device, an archive stream) that serve the input bytes to the library.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "fatsift/node_archive.h"
#include "fatsift/sector_reader.h"
#include "fatsift/types.h"

namespace fatsift::fuzz {

// Prepares the process once (later calls do nothing): the module directory becomes a fresh
// folder (FATSIFT_HOME) that holds only the analyser plug-in of the build, so no settings
// file, debug marker or FileFilter.xml of the machine changes what an input does, and no log
// is written outside that folder. Returns the folder, ending in '/'.
const std::string& PrepareProcess();

// Calls PrepareProcess, then puts every process-wide object of the library back to the state
// of a fresh process: the node registry, the FAT-run tracker, the generated-name and
// path-folder counters and the FileFilter.xml set. Traces go nowhere.
void ResetProcessState();

// A device over bytes it does not own: whole sectors of `sectorSize` bytes (a partial last
// sector is unreachable). Reads that reach past the end fail; the size is always known.
class ByteDevice : public ISectorReader {
public:
    ByteDevice(std::span<const u8> bytes, u32 sectorSize)
        : bytes_(bytes), sectorSize_(sectorSize) {}

    u32 ReadSectors(u8* buffer, u64 firstSector, u32 count, u8 flag) override;
    u64 GetSectorCount() override { return bytes_.size() / sectorSize_; }
    u32 GetBytesPerSector() override { return sectorSize_; }

    // Sectors asked for over all reads, failed ones included.
    u64 SectorsRequested() const { return sectorsRequested_; }

private:
    std::span<const u8> bytes_;
    u32 sectorSize_;
    u64 sectorsRequested_ = 0;
};

// An archive stream that reads the input bytes from the front and keeps what is written.
class ByteArchive : public INodeArchive {
public:
    explicit ByteArchive(std::span<const u8> bytes = {}) : bytes_(bytes) {}

    u32 Read(void* buffer, u32 length) override;
    u32 Write(const void* buffer, u32 length) override;

    std::size_t Consumed() const { return position_; }
    const std::basic_string<u8>& Written() const { return written_; }

private:
    std::span<const u8> bytes_;
    std::size_t position_ = 0;
    std::basic_string<u8> written_;
};

// Reads the leading bytes of an input as parameters; past the end every value reads as 0.
class InputCursor {
public:
    explicit InputCursor(std::span<const u8> bytes) : bytes_(bytes) {}

    u8 U8();
    u16 U16();
    u64 U64();
    // Everything not consumed yet.
    std::span<const u8> Rest() const { return bytes_.subspan(position_); }

private:
    std::span<const u8> bytes_;
    std::size_t position_ = 0;
};

// Stops the fuzzer with a message when a property that must hold does not.
[[noreturn]] void Fail(const char* what);

}  // namespace fatsift::fuzz
