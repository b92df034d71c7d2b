// A byte source that narrows a failed read down to the sectors that fail.
#pragma once

#include <cstddef>
#include <memory>

#include "host/bad_sector_map.h"
#include "host/byte_source.h"

namespace fatsift {

// Sits on the medium. A read that fails is read again in smaller pieces (a sixteenth of it,
// in whole sectors), and the pieces that fail again likewise, down to single sectors; each
// sector that fails alone is recorded in the map as bad. The read then gives the bytes before
// the first bad sector, or fails with the medium's errno when that is its first. A read that
// reaches a range the map holds as bad or to be skipped reads up to it and never into it; a
// read starting there fails at once with EIO. So each bad sector is asked for a few times
// (once per step down) and never again in the same run, and the good sectors around it are
// served. Safe for concurrent use when the inner source is.
class NarrowingSource : public ByteSource {
public:
    // `sectorSize` of 0 is taken as 1.
    NarrowingSource(std::shared_ptr<ByteSource> inner, std::shared_ptr<BadSectorMap> map,
                    u32 sectorSize);

    long ReadAt(void* buffer, std::size_t size, u64 offset) override;
    // Reads the range as a failed read of it is read: every good sector once more at most,
    // the bad ones (those found and those known before) left as zeros and listed.
    long ReadAround(void* buffer, std::size_t size, u64 offset,
                    std::vector<ByteRange>& unreadable) override;
    u64 NextDataAt(u64 offset) override { return inner_->NextDataAt(offset); }
    void ExpectSequentialReads() override { inner_->ExpectSequentialReads(); }

    const std::shared_ptr<BadSectorMap>& Map() const { return map_; }

    // Pieces a failed read is split into at each step down.
    static constexpr u64 kSplit = 16;

private:
    struct PieceRead {
        u64 bytes = 0;  // read well from the piece's start
        bool failed = false;
    };
    // Reads [begin, end) whole: short only at the end of the source.
    PieceRead ReadPiece(u8* out, u64 begin, u64 end);
    // Reads what can be read of [begin, end) after a read of it failed, marking the sectors
    // that fail; the bytes read well from `begin` on before the first that could not be.
    u64 Narrow(u8* out, u64 begin, u64 end);
    // Zeros over the unreadable ranges of [begin, end), appended to `unreadable`.
    void ListUnreadable(u8* out, u64 begin, u64 end, std::vector<ByteRange>& unreadable) const;
    u64 SectorStart(u64 at) const { return at / sectorSize_ * sectorSize_; }

    std::shared_ptr<ByteSource> inner_;
    std::shared_ptr<BadSectorMap> map_;
    u64 sectorSize_;
};

}  // namespace fatsift
