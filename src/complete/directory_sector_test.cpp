/*
 * Decides whether a raw sector holds FAT directory entries and, if so, whether it is the first
 * sector of a directory. TestDirectorySector checks the sector as a whole, then passes its 32-byte
 * entries in order to a SectorWalk, which fills the caller's probe and visit list until an entry
 * is refused or repeats a cluster. A long-name run still open at the sector's end is kept in
 * LongNameCarry for the next call, so results depend on the order in which sectors are tested.
 */
#include "complete/directory_sector_test.h"

#include <algorithm>
#include <cstring>

#include "entry/entry_plausibility.h"
#include "fat/directory_entry.h"
#include "util/byte_order.h"

namespace fatsift {

namespace {

constexpr u8 kLongNameAttributes = 0x0F;
constexpr u8 kDirectoryBit = 0x10;
constexpr u8 kDeletedMark = 0xE5;
constexpr u32 kNoCluster = 0xFFFFFFFF;

bool HasName(std::span<const u8> entry, const char (&name)[12]) {
    return std::memcmp(entry.data(), name, 11) == 0;
}

bool IsDotEntry(std::span<const u8> entry, const char (&name)[12]) {
    return HasName(entry, name) && (entry[11] & kDirectoryBit) != 0;
}

bool IsZeroEntry(std::span<const u8> entry) {
    return std::all_of(entry.begin(), entry.end(), [](u8 b) { return b == 0; });
}

bool IsEmptyFile(std::span<const u8> entry, u32 cluster) {
    return cluster == 0 && LoadLe32(entry.data() + 28) == 0;
}

// The walk over one sector's entries.
class SectorWalk {
public:
    SectorWalk(DirSectorProbe& probe, DirEntryVisits& visits) : probe_(probe), visits_(visits) {}

    // False when the walk must stop at this entry.
    bool Visit(std::span<const u8> entry, u16 offset);
    // Whether a refused entry ends the sector's entries well: the end mark after at least
    // one entry.
    void Refuse(std::span<const u8> entry) {
        // The dot entries are not in entryCount, so a directory with only "." and ".." before the
        // zeros needs BothDots to end well.
        bad_ = !((probe_.entryCount > 0 || BothDots()) && IsZeroEntry(entry));
    }
    bool BothDots() const { return sawDot_ && sawDotDot_; }
    bool Bad() const { return bad_; }
    i32 LongNameRun() const { return lfnRun_; }

private:
    void CountLongNameSlot();
    void Record(u16 offset, bool label);

    DirSectorProbe& probe_;
    DirEntryVisits& visits_;
    u32 index_ = 0;  // entries since the last ordinary one
    // -1 while no run is open, otherwise the slots counted so far.
    i32 lfnRun_ = -1;
    u32 lastCluster_ = kNoCluster;
    bool sawDot_ = false;
    bool sawDotDot_ = false;
    bool bad_ = false;
};

void SectorWalk::CountLongNameSlot() {
    const i32 carry = LongNameCarry();
    if (carry != 0 && carry != -1) {
        return;  // the run began in the sector before: its slots are not counted again
    }
    if (index_ == 0) {
        index_ = 1;
    }
    lfnRun_ = lfnRun_ == -1 ? 1 : lfnRun_ + 1;
}

void SectorWalk::Record(u16 offset, bool label) {
    DirEntryVisit& visit = visits_.entries[visits_.count++];
    visit.offset = offset;
    visit.slots = 1;
    // Slots at offsets 0 and 32 and their entry at 64 give lfnRun_ 2, index_ 3 and slots min(2, 2)
    // + 1 = 3.
    if (lfnRun_ != -1 && index_ > static_cast<u32>(lfnRun_)) {
        // The slots in front of the entry, never more than the sector holds before it.
        visit.slots = static_cast<u16>(std::min<u32>(lfnRun_, offset / kDirEntrySize) + 1);
    }
    visit.bothDots = BothDots();
    visit.volumeLabel = label;
}

bool SectorWalk::Visit(std::span<const u8> entry, u16 offset) {
    if (entry[11] == kLongNameAttributes) {
        CountLongNameSlot();
        ++index_;
        return true;
    }
    // Any other entry closes a run carried in, so later runs in this sector are counted from 1.
    LongNameCarry() = 0;
    const bool label = IsVisibleVolumeLabel(entry);
    if (label) {
        lfnRun_ = -1;
    }
    const u32 cluster = static_cast<u32>(EntryCluster(EntryCursor::Checked(entry)));
    probe_.highestCluster = std::max(probe_.highestCluster, cluster);
    if (index_ == 0 && IsDotEntry(entry, ".          ")) {
        probe_.dotCluster = cluster == 0xFFFF ? kNoCluster : cluster;
        sawDot_ = true;
        lfnRun_ = -1;
        ++index_;
        return true;
    }
    // index_ is 1 after "." but also after an ordinary entry, so ".." proves a first sector only
    // together with sawDot_.
    if (index_ == 1 && IsDotEntry(entry, "..         ")) {
        probe_.dotDotCluster = cluster;
        sawDotDot_ = true;
        lfnRun_ = -1;
        ++index_;
        return true;
    }
    if (sawDotDot_ && lfnRun_ != -1 && cluster == probe_.dotDotCluster) {
        lfnRun_ = -1;
    }
    Record(offset, label);
    if (!label) {
        lfnRun_ = -1;
        index_ = 0;
    }
    // Two live files cannot start at the same cluster. Deleted entries and empty files are passed
    // over: clusters 5, deleted 5, 5 stop the walk, while 5, 7, 5 do not.
    if (entry[0] != kDeletedMark && !IsEmptyFile(entry, cluster)) {
        if (cluster == lastCluster_) {
            bad_ = true;
            return false;
        }
        lastCluster_ = cluster;
    }
    ++probe_.entryCount;
    ++index_;
    return true;
}

}  // namespace

i32& LongNameCarry() {
    static i32 carry = 0;
    return carry;
}

bool IsVisibleVolumeLabel(std::span<const u8> entry) {
    const u8 attributes = entry[11];
    // Exact values, the label bit alone or with the archive bit, so long-name slots (0x0F) and
    // hidden labels do not match.
    return attributes == 0x08 || attributes == 0x28;
}

bool TestDirectorySector(std::span<const u8> sector, DirSectorProbe& probe,
                         DirEntryVisits& visits) {
    probe = DirSectorProbe{};
    visits.count = 0;
    // Bounds the walk, and so the visits recorded, to kMaxEntriesPerSector.
    const std::size_t length = std::min(sector.size(), kMaxEntriesPerSector * kDirEntrySize);
    if (!IsPlausibleDirectorySector(sector.first(length))) {
        return false;
    }
    SectorWalk walk(probe, visits);
    for (std::size_t offset = 0; offset + kDirEntrySize <= length; offset += kDirEntrySize) {
        const std::span<const u8> entry = sector.subspan(offset, kDirEntrySize);
        if (!IsPlausibleEntry(EntryCursor::Checked(entry), true)) {
            walk.Refuse(entry);
            break;
        }
        if (!walk.Visit(entry, static_cast<u16>(offset))) {
            break;
        }
    }
    LongNameCarry() = walk.LongNameRun();
    // Tested before Bad(): both dots are enough, even if a later entry ended the walk badly.
    if (walk.BothDots()) {
        probe.kind = kFirstDirectorySector;
        return true;
    }
    if (!walk.Bad() && probe.entryCount > 0) {
        probe.kind = kDirectorySector;
        // A lone "." or ".." may have set these during the walk.
        probe.dotCluster = 0;
        probe.dotDotCluster = 0;
        return true;
    }
    probe = DirSectorProbe{};
    visits.count = 0;
    return false;
}

}  // namespace fatsift
