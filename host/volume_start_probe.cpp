#include "host/volume_start_probe.h"

#include <algorithm>
#include <array>
#include <optional>

#include "fatsift/boot_sector.h"
#include "host/boot_sector_probe.h"

namespace fatsift {

namespace {

constexpr u64 kMiB = u64{1} << 20;
constexpr std::array<u64, 2> kSectorsPerTrack = {63, 32};
constexpr std::array<u64, 5> kHeads = {255, 240, 128, 64, 16};
// Stop requests and progress are looked at after this many places.
constexpr u64 kPlacesBetweenHooks = 256;

// Sectors `offset`, `offset + step`, `offset + 2 step`, ...
struct Progression {
    u64 step = 1;
    u64 offset = 0;

    // The first term at or after `sector`, or nothing when it would not fit in 64 bits.
    std::optional<u64> FirstAtOrAfter(u64 sector) const {
        if (sector <= offset) {
            return offset;
        }
        const u64 distance = sector - offset;
        const u64 steps = distance / step + (distance % step != 0 ? 1 : 0);
        if (steps > (~u64{0} - offset) / step) {
            return std::nullopt;
        }
        return offset + steps * step;
    }
};

std::vector<Progression> LikelyProgressions(u32 sectorSize) {
    std::vector<Progression> progressions;
    progressions.push_back({std::max<u64>(kMiB / std::max<u32>(sectorSize, 1), 1), 0});
    for (const u64 track : kSectorsPerTrack) {
        for (const u64 heads : kHeads) {
            // A volume starts at a cylinder boundary, or one track on, where the first
            // partition and every logical one began.
            progressions.push_back({heads * track, 0});
            progressions.push_back({heads * track, track});
        }
    }
    return progressions;
}

// The likely start at or after `sector`, or nothing.
std::optional<u64> NextLikelyStart(const std::vector<Progression>& progressions, u64 sector) {
    std::optional<u64> next;
    for (const Progression& progression : progressions) {
        const std::optional<u64> term = progression.FirstAtOrAfter(sector);
        if (term && (!next || *term < *next)) {
            next = term;
        }
    }
    return next;
}

// The first place from which a boot sector or its backup six sectors on may hold data, given
// that the device's bytes from place `sector` on lie in a hole up to source byte `dataAt`.
u64 FirstPlaceWithData(const FileDevice& device, u64 sector, u64 dataAt, u32 sectorSize) {
    if (dataAt == ByteSource::kNoDataAfter) {
        return ~u64{0};
    }
    const u64 dataSector = dataAt / sectorSize;
    const u64 base = device.ByteOffsetOf(0) / sectorSize;
    const u64 onDevice = dataSector > base ? dataSector - base : 0;
    return std::max(sector + 1, onDevice > kBackupBootSector ? onDevice - kBackupBootSector : 0);
}

ProbedVolume ProbedOf(FileDevice& device, const FatVolumeCheck& check, u64 regionEnd) {
    ProbedVolume volume;
    volume.check = check;
    const BootSectorProbe boot = ProbeBootSector(device, check.volumeStart);
    volume.bootBytes = boot.bootBytes;
    const u64 declared = BootSectorInfo(volume.bootBytes.data(),
                                        static_cast<u32>(volume.bootBytes.size()), check.fatType)
                             .TotalSectors();
    const u64 room = regionEnd - check.volumeStart;
    volume.sectorCount = declared == 0 ? room : std::min(declared, room);
    return volume;
}

}  // namespace

std::vector<u64> LikelyVolumeStarts(u64 firstSector, u64 sectorCount, u32 sectorSize) {
    const std::vector<Progression> progressions = LikelyProgressions(sectorSize);
    const u64 end = firstSector + std::min(sectorCount, ~u64{0} - firstSector);
    std::vector<u64> starts;
    for (std::optional<u64> next = NextLikelyStart(progressions, firstSector); next && *next < end;
         next = NextLikelyStart(progressions, *next + 1)) {
        starts.push_back(*next);
    }
    return starts;
}

StartProbeResult ProbeLikelyStarts(FileDevice& device, u64 firstSector, u64 sectorCount,
                                   IFileSystemSearchController& verifier,
                                   const StartProbeHooks& hooks) {
    StartProbeResult result;
    const u64 deviceSectors = device.GetSectorCount();
    const u32 sectorSize = device.GetBytesPerSector();
    if (firstSector >= deviceSectors || sectorSize == 0) {
        return result;
    }
    const u64 end = firstSector + std::min(sectorCount, deviceSectors - firstSector);
    const std::vector<Progression> progressions = LikelyProgressions(sectorSize);
    ByteSource& source = *device.Source();
    u64 holeEnd = 0;  // source bytes before this, from the last place asked, are a hole
    u64 claimedEnd = firstSector;  // the end of the last volume found
    u64 places = 0;
    for (std::optional<u64> place = NextLikelyStart(progressions, firstSector);
         place && *place < end;) {
        ++result.placesTotal;
        if (++places % kPlacesBetweenHooks == 0) {
            if (hooks.progress) {
                hooks.progress(*place - firstSector, end - firstSector);
            }
            if (hooks.stopRequested && hooks.stopRequested()) {
                result.stopped = true;
                return result;
            }
        }
        u64 next = *place + 1;
        const u64 backupEnd = device.ByteOffsetOf(*place + kBackupBootSector + 1);
        if (backupEnd > holeEnd) {
            holeEnd = source.NextDataAt(device.ByteOffsetOf(*place));
        }
        if (backupEnd <= holeEnd) {
            next = FirstPlaceWithData(device, *place, holeEnd, sectorSize);
        } else {
            ++result.placesRead;
            const FatVolumeCheck check = CheckFatVolume(device, *place, verifier);
            // A start moved back to a backup boot sector may fall inside the volume before.
            if (check.outcome == FatCheckOutcome::kFound && check.volumeStart >= claimedEnd &&
                check.volumeStart < end) {
                result.volumes.push_back(ProbedOf(device, check, end));
                const ProbedVolume& found = result.volumes.back();
                claimedEnd = found.check.volumeStart + std::max<u64>(found.sectorCount, 1);
                next = std::max(next, claimedEnd);
            }
        }
        place = NextLikelyStart(progressions, next);
    }
    if (hooks.progress) {
        hooks.progress(end - firstSector, end - firstSector);
    }
    return result;
}

}  // namespace fatsift
