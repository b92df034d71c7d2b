/*
 * Picks out directory entries whose extension names a known type and tests, for a candidate
 * partition, whether such files really start where its geometry puts them. AddTypedFile fills a
 * list through LookupTypedFile. CountSignatureMatches later turns a file's cluster into an
 * absolute sector, looks that up in the signature index and lets RecordMatch update the candidate.
 * The counting relies on entries having been added in ascending sector order.
 */
#include "filetype/typed_file.h"

#include <limits>
#include <string_view>

#include "fatsift/searched_partition_info.h"
#include "fatsift/signature_index.h"
#include "filetype/ascii_text.h"
#include "filetype/file_type_catalogue.h"

namespace fatsift {
namespace {

constexpr std::size_t kMinimumNameLength = 3;
constexpr std::size_t kMaximumExtensionLength = 4;
// Doubles as the overflow result: the range end in CountSignatureMatches is exclusive and at most
// this value, so a content sector that overflowed fails the check there.
constexpr u64 kNoSector = std::numeric_limits<u64>::max();

u64 SaturatingAdd(u64 a, u64 b) {
    u64 sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? kNoSector : sum;
}

// The absolute sector where `candidate` places the content of cluster index `cluster`, or
// kNoSector when it does not fit 64 bits.
u64 ContentSector(i64 cluster, u64 sectorsPerCluster, u64 dataStart) {
    u64 offset = 0;
    if (__builtin_mul_overflow(static_cast<u64>(cluster), sectorsPerCluster, &offset)) {
        return kNoSector;
    }
    return SaturatingAdd(offset, dataStart);
}

i64 ClampToI64(u64 value) {
    constexpr u64 kMax = static_cast<u64>(std::numeric_limits<i64>::max());
    return static_cast<i64>(value > kMax ? kMax : value);
}

// Example with 512-byte sectors and an earlier end below 1000: a match at sector 1000 with 5000
// bytes sets the end to 1000 + 9 = 1009, as the division drops the partial sector. A second match
// at 1005 raises the count but leaves the end at 1009.
void RecordMatch(CFATSearchedPartitionInfo& candidate, u64 contentSector, u64 contentSize) {
    const u64 sectorSize = candidate.bytesPerSector != 0 ? candidate.bytesPerSector : 512;
    const i64 sector = ClampToI64(contentSector);
    ++candidate.signatureMatches;
    if (candidate.matchEndSector < sector) {
        candidate.matchEndSector =
            ClampToI64(SaturatingAdd(contentSector, contentSize / sectorSize));
    }
    if (candidate.lowestMatchSector == -1 || candidate.lowestMatchSector > sector) {
        candidate.lowestMatchSector = sector;
    }
}

}  // namespace

std::optional<TypedFile> LookupTypedFile(const char* name, u8 nameLength, i64 cluster, i64 sector) {
    if (name == nullptr || nameLength < kMinimumNameLength || cluster < 0 || sector < 0) {
        return std::nullopt;
    }
    const std::string_view text(name, nameLength);
    const std::size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return std::nullopt;
    }
    const std::string_view extension = text.substr(dot + 1);
    if (extension.size() > kMaximumExtensionLength) {
        return std::nullopt;
    }
    const std::optional<u32> code = ExtensionTypeCode(extension);
    if (!code) {
        return std::nullopt;
    }
    return TypedFile{*code, cluster, sector};
}

void AddTypedFile(TypedFileList& list, const char* name, u8 nameLength, i64 cluster, i64 sector) {
    // The flag does not depend on the checks in LookupTypedFile, so the name .mp4 sets it although
    // its leading dot keeps it out of the list.
    if (!list.hasMp4OrMov && name != nullptr) {
        const std::string_view text(name, nameLength);
        const std::size_t dot = text.rfind('.');
        const std::string_view extension =
            dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        list.hasMp4OrMov =
            EqualsNoCaseAscii(extension, "mp4") || EqualsNoCaseAscii(extension, "mov");
    }
    if (std::optional<TypedFile> file = LookupTypedFile(name, nameLength, cluster, sector)) {
        list.files.push_back(*file);
    }
}

void CountSignatureMatches(const TypedFileList& list, const SignatureIndex* index,
                           CFATSearchedPartitionInfo& candidate) {
    CountSignatureMatches(std::span<const TypedFile>(list.files), index, candidate);
}

void CountSignatureMatches(std::span<const TypedFile> files, const SignatureIndex* index,
                           CFATSearchedPartitionInfo& candidate) {
    if (index == nullptr || index->signatures.empty()) {
        return;
    }
    const u64 dataStart = candidate.dataStartSector;
    const u64 end = SaturatingAdd(dataStart, candidate.totalSectors);
    for (const TypedFile& file : files) {
        const u64 sector = static_cast<u64>(file.sector);
        // A negative sector must be skipped first, because as u64 it would look like one past the
        // end and stop the loop.
        if (file.sector < 0 || sector < dataStart) {
            continue;
        }
        // Later files lie at the same or a higher sector, so none of them can be inside the
        // candidate.
        if (sector >= end) {
            break;
        }
        if (file.cluster < 0) {
            continue;
        }
        // Cluster 5 with 8 sectors per cluster and data start 2048 gives 5 * 8 + 2048 = 2088.
        const u64 contentSector =
            ContentSector(file.cluster, candidate.sectorsPerCluster, dataStart);
        if (contentSector < dataStart || contentSector >= end) {
            continue;
        }
        const auto found = index->signatures.find(contentSector);
        if (found != index->signatures.end() && found->second.typeCode == file.typeCode) {
            RecordMatch(candidate, contentSector, found->second.contentSize);
        }
    }
}

}  // namespace fatsift
