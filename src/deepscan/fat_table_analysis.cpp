/*
 * Gathers sectors that look like FAT32 entries into runs and later follows cluster chains through
 * them. During a scan TrackSector opens, extends or closes the current run; LoadRuns then reads
 * the runs from the device and builds the sorted lookup that FindRun searches. GuessNextCluster
 * joins these parts: it finds the run of a cluster, has the file's chain validated and answers
 * from the kept chain afterwards. SetReader must come before LoadRuns, and until loading has found
 * a reader and a remaining run, guesses return the caller's candidate.
 */
#include "deepscan/fat_table_analysis.h"

#include <algorithm>
#include <cinttypes>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include "deepscan/fat_table_log.h"
#include "util/byte_order.h"

namespace fatsift {
namespace {

// The only end-of-chain value the tracker recognises in raw FAT32 entries.
constexpr u32 kEndMark = 0x0FFFFFFF;
constexpr u32 kNormalisedEnd = 0x0FFFFFF8;
constexpr u32 kBadCluster = 0x0FFFFFF7;

constexpr std::size_t kEntriesTested = 25;
// The largest cluster number a FAT32 entry can hold.
constexpr u64 kLargestCluster = 0x0FFFFFF6;

// What one window of the FAT-sector test saw.
struct WindowTally {
    u32 links = 0;
    // Holds indices of pairs, not of marks: a mark at entry 3 is seen by pairs 2 and 3 and adds
    // two, while one at entry 0 is seen by pair 0 alone.
    std::set<u32> endMarks;
    std::set<u32> runEnds;
};

// Pairs (w[i], w[i + 1]) for i in [first, last).
void ScanWindow(const u32* w, u32 first, u32 last, WindowTally& tally) {
    for (u32 i = first; i < last; ++i) {
        if (w[i] == w[i + 1] && w[i] != 0 && w[i] != kEndMark) {
            // A repeated value that is neither free nor an end mark voids the whole window, so the
            // emptied tally cannot speak for a FAT.
            tally = {};
            return;
        }
        if (w[i] == kEndMark || w[i + 1] == kEndMark) {
            tally.endMarks.insert(i);
            if (tally.links != 0) {
                tally.runEnds.insert(i);
                tally.links = 0;
            }
        } else if (w[i + 1] == w[i] + 1) {
            ++tally.links;
        }
    }
    if (tally.links != 0) {
        tally.runEnds.insert(last);
    }
}

bool WindowSaysFat(const WindowTally& tally) {
    return tally.links >= 5 || tally.endMarks.size() >= 2;
}

// Saturates instead of overflowing: FAT positions come from candidates built on disk bytes.
i64 SaturatingAdd(i64 a, i64 b) {
    if (b > 0 && a > std::numeric_limits<i64>::max() - b) {
        return std::numeric_limits<i64>::max();
    }
    if (b < 0 && a < std::numeric_limits<i64>::min() - b) {
        return std::numeric_limits<i64>::min();
    }
    return a + b;
}

}  // namespace

bool LooksLikeFatSector(std::span<const u8> sector) {
    if (sector.size() < kEntriesTested * 4) {
        return false;
    }
    u32 w[kEntriesTested];
    for (std::size_t i = 0; i < kEntriesTested; ++i) {
        w[i] = LoadLe32(sector.data() + 4 * i);
    }
    for (std::size_t i = 0; i < 7; ++i) {
        if (w[i] == w[i + 1] && w[i] != 0 && w[i] != kEndMark) {
            return false;
        }
        // The unsigned difference is read as signed, so 100 followed by 40 gives -60 and fails. A
        // drop is allowed after an end mark, because the next entry then belongs to another chain.
        if (static_cast<i32>(w[i + 1] - w[i]) < 0 && w[i] != kEndMark) {
            return false;
        }
    }
    WindowTally tally;
    ScanWindow(w, 0, 9, tally);
    if (WindowSaysFat(tally)) {
        return true;
    }
    if (tally.endMarks.size() != 1 && tally.runEnds.size() < 7) {
        return false;
    }
    // The end mark already found stays in the tally, so one more pair touching a mark settles the
    // matter, while links count from zero. Pair 8 lies in both windows, but the set holds its
    // index once.
    tally.links = 0;
    ScanWindow(w, 8, 24, tally);
    return WindowSaysFat(tally);
}

u32 FatRun::EntryOf(u32 cluster) const {
    // Zero is what a free entry reads as, so WalkChain and GuessNextCluster treat a cluster
    // outside the run as having no link.
    if (!IsLoaded() || cluster < firstCluster || cluster > lastCluster) {
        return 0;
    }
    return LoadLe32(entries.get() + 4 * static_cast<std::size_t>(cluster - firstCluster));
}

CFatTableAnalysis& CFatTableAnalysis::Instance() {
    static CFatTableAnalysis instance;
    return instance;
}

// Only the pointer is kept, so the reader must outlive LoadRuns, which asks it for the sector size
// instead of using the one stored here.
void CFatTableAnalysis::SetReader(ISectorReader* reader, u32 bytesPerSector) {
    reader_ = reader;
    bytesPerSector_ = bytesPerSector;
}

bool CFatTableAnalysis::TrackSector(u32 bytesPerSector, i64 sector, std::span<const u8> buffer) {
    if (bytesPerSector < 512 || buffer.size() < bytesPerSector || sector <= 0 ||
        runStarts_.contains(sector)) {
        // An ignored sector neither extends nor closes the run, so the answer is simply whether
        // one is open.
        return currentRun_ != nullptr;
    }
    const std::span<const u8> bytes = buffer.first(bytesPerSector);
    const u32 w0 = LoadLe32(bytes.data());
    if (w0 != 0 && w0 < expectedFirstEntry_) {
        return currentRun_ != nullptr;
    }
    if (InsideKnownFat(sector)) {
        return currentRun_ != nullptr;  // part of a FAT that a candidate explains
    }
    // Inside a run, a sector whose first entries break the pattern may still carry it on.
    if (!LooksLikeFatSector(bytes) &&
        !(currentRun_ != nullptr && LooksLikeFatSector(bytes.subspan(32)))) {
        currentRun_ = nullptr;
        return false;
    }
    // A 512-byte sector that starts with entry 1000 raises the expectation to 1128, and a later
    // sector starting with 900 is then ignored. Free entries and end marks carry no position and
    // leave the expectation alone.
    if (w0 != 0 && w0 != kEndMark && w0 <= kLargestCluster) {
        expectedFirstEntry_ = w0 + bytesPerSector / 4;
    }
    if (currentRun_ == nullptr) {
        i64 base = w0;
        if (w0 == 0 || w0 == kEndMark) {
            // The first entry tells no cluster number here, so the base comes from a later entry
            // of the same sector.
            base = RunBase(bytes, bytesPerSector);
            if (base < 2 || base < expectedFirstEntry_) {
                return true;
            }
        } else if (base < 2 || static_cast<u64>(base) > kLargestCluster) {
            return true;
        }
        OpenRun(sector, base);
    }
    ++currentRun_->sectorCount;
    LogFatTable("Cnt:%" PRId64 ", sec:%" PRId64 ",clu:%d", currentRun_->sectorCount, sector,
                static_cast<int>(w0));
    if (sector != lastTrackedSector_ + 1) {
        LogFatTable("********************EndFatTable:%" PRId64, sector);
    }
    lastTrackedSector_ = sector;
    return true;
}

i64 CFatTableAnalysis::RunBase(std::span<const u8> buffer, u32 bytesPerSector) const {
    const u32 lastIndex = bytesPerSector / 4 - 2;
    for (u32 i = 1; i <= lastIndex; ++i) {
        const u32 entry = LoadLe32(buffer.data() + 4 * static_cast<std::size_t>(i));
        if (entry != 0 && entry != kEndMark) {
            // If entry 2 is the first usable one and holds 503, the base is 501 and OpenRun sets
            // firstCluster to 500, so entry 2 describes cluster 502, which links to 503. The
            // result can be negative, as for a 5 at entry 10; TrackSector refuses bases below 2.
            return static_cast<i64>(entry) - i;
        }
    }
    return 0;
}

void CFatTableAnalysis::BeginVolume() {
    expectedFirstEntry_ = 0;
    currentRun_ = nullptr;
}

bool CFatTableAnalysis::InsideKnownFat(i64 sector) const {
    // The FAT before the first one that starts past the sector is the nearest that starts at or
    // below it, and only that one is tested.
    auto after = knownFats_.upper_bound(sector);
    if (after == knownFats_.begin()) {
        return false;
    }
    const auto& [start, length] = *std::prev(after);
    return sector <= SaturatingAdd(start, length);
}

void CFatTableAnalysis::OpenRun(i64 sector, i64 base) {
    runStarts_.insert(sector);
    auto run = std::make_unique<FatRun>();
    // TrackSector passes a base of at least 2, so firstCluster is never 0, a value LoadRuns takes
    // as unset.
    run->firstCluster = static_cast<u32>(base - 1);
    run->startSector = sector;
    // The run lives on the heap, so this pointer stays valid when the vector grows.
    currentRun_ = run.get();
    runs_.push_back(std::move(run));
}

void CFatTableAnalysis::RegisterKnownFat(i64 start, i64 length, bool bothCopies) {
    if (start < 0) {
        return;
    }
    const i64 end = SaturatingAdd(start, length);
    if (end > knownFatEnd_) {
        knownFatEnd_ = end;
    }
    knownFats_[start] = length;
    // With start 32 and length 100 this records FATs at 32 and at 132, and knownFatEnd_ reaches at
    // least 232. Passing false ends the recursion after the second copy.
    if (bothCopies) {
        RegisterKnownFat(end, length, false);
    }
}

void CFatTableAnalysis::LoadRuns() {
    const u32 deviceBytesPerSector = reader_ != nullptr ? reader_->GetBytesPerSector() : 0;
    // For 512-byte sectors this gives 20480, so at most 20479 sectors plus the spare one are
    // buffered, 0xA00000 bytes. Without a reader it is 0, which makes the test below skip each run
    // before the reader is used.
    const i64 maxSectors = deviceBytesPerSector >= 512
                               ? static_cast<i64>((kLoadLimitBytes - 1) / deviceBytesPerSector)
                               : 0;
    for (auto it = runs_.begin(); it != runs_.end();) {
        FatRun& run = **it;
        // The buffer holds one spare sector: (sectorCount + 1) sectors must stay below the limit.
        const u64 entries = static_cast<u64>(deviceBytesPerSector) *
                            static_cast<u64>(std::max<i64>(run.sectorCount, 0)) / 4;
        if (run.IsLoaded() || run.firstCluster == 0 || run.startSector == 0 ||
            run.sectorCount <= 0 || run.sectorCount >= maxSectors ||
            run.firstCluster + entries > kLargestCluster + 1) {
            ++it;
            continue;
        }
        const std::size_t bytes =
            static_cast<std::size_t>(run.sectorCount + 1) * deviceBytesPerSector;
        // A failed allocation leaves the run unloaded but kept, so another LoadRuns call can try
        // it again.
        std::unique_ptr<u8[]> buffer(new (std::nothrow) u8[bytes]());
        if (buffer == nullptr) {
            ++it;
            continue;
        }
        if (reader_->ReadSectors(buffer.get(), static_cast<u64>(run.startSector),
                                 static_cast<u32>(run.sectorCount), 0) == 0) {
            // Bytes the device may have left half-written must never pass for links.
            if (currentRun_ == &run) {
                currentRun_ = nullptr;
            }
            // cachedRun_ cannot point here: it is set only to loaded runs, and those are skipped
            // above.
            it = runs_.erase(it);
            continue;
        }
        run.entries = std::move(buffer);
        // Ten sectors of 512 bytes hold 1280 entries, so a run from cluster 99 gets lastCluster
        // 1379, whose entry is the first of the zeroed spare sector.
        run.lastCluster = run.firstCluster + static_cast<u32>(entries);
        ++it;
    }
    BuildLookup();
    if (!runs_.empty() && reader_ != nullptr) {
        loaded_ = true;
    }
}

void CFatTableAnalysis::BuildLookup() {
    // Only loaded runs take part, so a run left unloaded never hides the span of the others.
    lookup_.clear();
    for (const auto& run : runs_) {
        if (run->IsLoaded()) {
            lookup_.push_back(run.get());
        }
    }
    // Runs come in device order; two FATs on one device count their clusters each from 2.
    std::stable_sort(lookup_.begin(), lookup_.end(), [](const FatRun* a, const FatRun* b) {
        return a->firstCluster < b->firstCluster;
    });
    lookupReach_.clear();
    // The running maximum keeps a long early run findable behind shorter ones: runs 2 to 1000 and
    // 50 to 100 give reaches 1000 and 1000, so a search for 500 passes the second run and finds
    // the first.
    for (const FatRun* run : lookup_) {
        lookupReach_.push_back(
            std::max(lookupReach_.empty() ? 0 : lookupReach_.back(), run->lastCluster));
    }
}

const FatRun* CFatTableAnalysis::FindRun(u32 cluster) {
    if (cachedRun_ != nullptr && cachedRun_->firstCluster <= cluster &&
        cluster <= cachedRun_->lastCluster) {
        return cachedRun_;
    }
    if (lookup_.empty() || cluster < lookup_.front()->firstCluster ||
        cluster > lookupReach_.back()) {
        return nullptr;
    }
    // Of the runs that begin at or below `cluster`, the last to begin that reaches it; the
    // walk back stops where no earlier run reaches that far.
    auto it = std::upper_bound(lookup_.begin(), lookup_.end(), cluster,
                               [](u32 c, const FatRun* run) { return c < run->firstCluster; });
    for (std::size_t i = static_cast<std::size_t>(it - lookup_.begin()); i > 0; --i) {
        if (lookupReach_[i - 1] < cluster) {
            break;
        }
        if (cluster <= lookup_[i - 1]->lastCluster) {
            return lookup_[i - 1];
        }
    }
    return nullptr;
}

bool CFatTableAnalysis::ValidateChain(const FatRun* run, u32 firstCluster, u32 cluster, i64 covered,
                                      i64 fileSize, u32 clusterBytes) {
    if (run == nullptr) {
        return false;
    }
    const FileKey file = KeyOf(firstCluster, fileSize);
    if (file == lastAcceptedFile_) {
        return true;
    }
    if (file == lastRejectedFile_) {
        return false;
    }
    if (const auto verdict = fileVerdicts_.find(file); verdict != fileVerdicts_.end()) {
        return verdict->second;
    }
    const i64 remaining = fileSize - covered;
    if (remaining < 1) {
        // No verdict is stored, because this outcome depends on the caller's covered bytes and not
        // on the file alone.
        return false;
    }
    const bool accepted = WalkChain(file, cluster, remaining, clusterBytes);
    fileVerdicts_[file] = accepted;
    return accepted;
}

bool CFatTableAnalysis::WalkChain(const FileKey& file, u32 cluster, i64 remaining,
                                  u32 clusterBytes) {
    std::map<u32, u32> chain;
    u32 x = cluster;
    // The signed test stops at 0 and at values with the top bit set.
    while (static_cast<i32>(x) > 0 && x != kBadCluster && x != kNormalisedEnd) {
        const FatRun* run = FindRun(x);
        if (run == nullptr || !run->IsLoaded()) {
            break;
        }
        const u32 next = run->EntryOf(x);
        if (next == 0 || next == x) {
            break;
        }
        // A chain that comes back to a cluster never reaches an end mark.
        if (!chain.emplace(x, next).second) {
            break;
        }
        remaining -= clusterBytes;
        x = next;
        if (x == kEndMark || remaining < 1) {
            break;
        }
    }
    // Size and end mark must agree. A file of 10000 bytes in 4096-byte clusters leaves 5904, 1808
    // and then -2288, so the third link has to be the end mark; an earlier mark or a further link
    // means rejection.
    const bool accepted = x == kEndMark && remaining <= 0;
    if (accepted) {
        lastAcceptedFile_ = file;
        fileChains_[file] = std::move(chain);
    } else {
        lastRejectedFile_ = file;
    }
    return accepted;
}

u32 CFatTableAnalysis::GuessNextCluster(u32 firstCluster, u32 candidate, i64 covered, i64 fileSize,
                                        u32 clusterBytes) {
    const FileKey file = KeyOf(firstCluster, fileSize);
    if (runs_.empty() || !loaded_ || file == lastRejectedFile_) {
        return candidate;
    }
    if (const auto verdict = fileVerdicts_.find(file);
        verdict != fileVerdicts_.end() && !verdict->second) {
        return candidate;
    }
    // The caller proposes the next cluster in sequence, so the one whose link is wanted lies just
    // before it.
    const u32 cluster = candidate - 1;
    if (const auto chain = fileChains_.find(file); chain != fileChains_.end()) {
        if (const auto link = chain->second.find(cluster); link != chain->second.end()) {
            // The last link of a kept chain is the end mark itself, and it is returned unchanged.
            return link->second;
        }
    }
    const FatRun* run = FindRun(cluster);
    if (run == nullptr) {
        lastRejectedFile_ = file;
        fileVerdicts_[file] = false;
        return candidate;
    }
    // At the file's first cluster nothing has been covered yet, whatever the caller passed.
    const i64 coveredSoFar = cluster == firstCluster ? 0 : covered;
    if (!ValidateChain(run, firstCluster, cluster, coveredSoFar, fileSize, clusterBytes)) {
        return candidate;
    }
    cachedRun_ = run;
    const u32 next = run->EntryOf(cluster);
    if (run->IsLoaded() && next != 0 && next != cluster) {
        LogFatTable("Clu:%d -> %d", static_cast<int>(cluster), static_cast<int>(next));
        return next;
    }
    // Later guesses for this file now stop at the verdict check above, which comes before the kept
    // chains are consulted.
    fileVerdicts_[file] = false;
    return candidate;
}

// The run pointers and lookup_ refer into runs_ without owning anything, so they must be emptied
// together with it. Verdicts and chains go too, because their keys do not name the device and
// would match files of another scan.
void CFatTableAnalysis::Clear() {
    reader_ = nullptr;
    currentRun_ = nullptr;
    cachedRun_ = nullptr;
    lookup_.clear();
    runStarts_.clear();
    runs_.clear();
    knownFats_.clear();
    knownFatEnd_ = 0;
    expectedFirstEntry_ = 0;
    bytesPerSector_ = 512;
    loaded_ = false;
    candidate_ = 0;
    lastAcceptedFile_.reset();
    lastRejectedFile_.reset();
    lookupReach_.clear();
    fileVerdicts_.clear();
    fileChains_.clear();
    lastTrackedSector_ = 0;
}

}  // namespace fatsift
