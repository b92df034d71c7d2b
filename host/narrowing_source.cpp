/*
 * Serves reads from an inner source while keeping a bad sector map up to date. ReadAt asks the map
 * first, makes one plain read and calls Narrow only when that fails. ReadAround walks the whole
 * range, passing over known bad parts, calling Narrow on a stretch that fails and then listing
 * what the map holds as unreadable there. Narrow calls itself on ever smaller pieces; the map
 * carries its findings between levels and between reads.
 */
#include "host/narrowing_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fatsift {

// A null map is replaced by one of its own, and the sector size is kept above 0 because Narrow and
// SectorStart divide by it.
NarrowingSource::NarrowingSource(std::shared_ptr<ByteSource> inner,
                                 std::shared_ptr<BadSectorMap> map, u32 sectorSize)
    : inner_(std::move(inner)),
      map_(map != nullptr ? std::move(map) : std::make_shared<BadSectorMap>()),
      sectorSize_(std::max<u32>(sectorSize, 1)) {}

long NarrowingSource::ReadAt(void* buffer, std::size_t size, u64 offset) {
    if (size == 0) {
        return 0;
    }
    const u64 end = offset + size;
    const std::optional<ByteRange> unreadable = map_->FirstUnreadable(offset, end);
    if (unreadable && unreadable->begin <= offset) {
        errno = EIO;
        return -1;
    }
    // Stops at the first unreadable byte: 4096 bytes at offset 0 with a bad range from 1024 become
    // a read of 1024, and the caller sees a short count.
    const u64 wanted = unreadable ? unreadable->begin - offset : size;
    u8* out = static_cast<u8*>(buffer);
    const long n = inner_->ReadAt(out, static_cast<std::size_t>(wanted), offset);
    if (n >= 0) {
        map_->MarkRead(offset, offset + static_cast<u64>(n));
        return n;
    }
    // An interrupted read tells nothing about the medium, so it goes back to the caller without
    // narrowing.
    if (errno == EINTR) {
        return -1;
    }
    // The reads made by Narrow can change errno, so the first error is kept for the caller.
    const int error = errno;
    const u64 good = Narrow(out, offset, offset + wanted);
    if (good > 0) {
        return static_cast<long>(good);
    }
    errno = error;
    return -1;
}

long NarrowingSource::ReadAround(void* buffer, std::size_t size, u64 offset,
                                 std::vector<ByteRange>& unreadable) {
    u8* out = static_cast<u8*>(buffer);
    const u64 end = offset + size;
    for (u64 at = offset; at < end;) {
        const std::optional<ByteRange> known = map_->FirstUnreadable(at, end);
        const u64 stop = known ? std::max(at, known->begin) : end;
        if (stop == at) {
            const u64 after = std::min(end, known->end);
            ListUnreadable(out + (at - offset), at, after, unreadable);
            at = after;
            continue;
        }
        const PieceRead read = ReadPiece(out + (at - offset), at, stop);
        if (!read.failed && read.bytes < stop - at) {
            return static_cast<long>(at + read.bytes - offset);  // the source ends here
        }
        // The count from Narrow is not needed: it has put the good bytes in place and marked the
        // failing sectors, from which the zeros and the list are made.
        if (read.failed) {
            Narrow(out + (at - offset), at, stop);
            ListUnreadable(out + (at - offset), at, stop, unreadable);
        }
        at = stop;
    }
    return static_cast<long>(size);
}

void NarrowingSource::ListUnreadable(u8* out, u64 begin, u64 end,
                                     std::vector<ByteRange>& unreadable) const {
    for (u64 at = begin; at < end;) {
        const std::optional<ByteRange> bad = map_->FirstUnreadable(at, end);
        if (!bad) {
            return;
        }
        const u64 from = std::max(at, bad->begin);
        const u64 to = std::min(end, bad->end);
        std::memset(out + (from - begin), 0, static_cast<std::size_t>(to - from));
        // Ranges that touch become one entry: [512, 1024) followed by [1024, 1536) is listed as
        // [512, 1536).
        if (!unreadable.empty() && unreadable.back().end == from) {
            unreadable.back().end = to;
        } else {
            unreadable.push_back({from, to});
        }
        at = to;
    }
}

NarrowingSource::PieceRead NarrowingSource::ReadPiece(u8* out, u64 begin, u64 end) {
    PieceRead read;
    while (begin + read.bytes < end) {
        const long n =
            inner_->ReadAt(out + read.bytes, static_cast<std::size_t>(end - begin - read.bytes),
                           begin + read.bytes);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            read.failed = n < 0;
            break;
        }
        read.bytes += static_cast<u64>(n);
    }
    // The bytes that arrived before a failure count as read too.
    map_->MarkRead(begin, begin + read.bytes);
    return read;
}

u64 NarrowingSource::Narrow(u8* out, u64 begin, u64 end) {
    // With 512-byte sectors, a failed 64 KiB gives pieces of 4096 bytes, and a failed piece of
    // 4096 gives a share of 256, rounded up to one sector of 512.
    const u64 share = (end - begin + kSplit - 1) / kSplit;
    const u64 piece = std::max<u64>((share + sectorSize_ - 1) / sectorSize_, 1) * sectorSize_;
    u64 good = 0;
    bool broken = false;  // a range before `at` could not be read
    for (u64 at = begin; at < end;) {
        // Pieces end at multiples of their size counted from the source's start, not from `begin`,
        // so the cuts fall between sectors: from 1000 with pieces of 4096, the first ends at 4096.
        u64 pieceEnd = std::min(end, (at / piece + 1) * piece);
        // Another read may have found bad sectors here in the meantime.
        if (const std::optional<ByteRange> known = map_->FirstUnreadable(at, pieceEnd)) {
            if (known->begin <= at) {
                broken = true;
                at = std::min(end, known->end);
                continue;
            }
            pieceEnd = known->begin;
        }
        const PieceRead read = ReadPiece(out + (at - begin), at, pieceEnd);
        u64 served = read.bytes;
        if (read.failed) {
            // A piece inside one sector cannot be split further. The whole sector is marked even
            // if the piece covers part of it, and bytes that did arrive from it are not counted.
            if (SectorStart(at) == SectorStart(pieceEnd - 1)) {
                map_->MarkBad(SectorStart(at), SectorStart(at) + sectorSize_);
                served = 0;
            } else {
                served = Narrow(out + (at - begin), at, pieceEnd);
            }
        }
        // After the first gap the loop goes on, to fill `out` and the map for ReadAround, but only
        // bytes before the gap are counted.
        good += broken ? 0 : served;
        if (!read.failed && served < pieceEnd - at) {
            break;  // the source ends here
        }
        broken = broken || served < pieceEnd - at;
        at = pieceEnd;
    }
    return good;
}

}  // namespace fatsift
