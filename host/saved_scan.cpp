/*
 * Turns a SavedScan into one little-endian byte string that ends in a hash of all before it, and
 * back again. Encoding appends the fields in a fixed order through Writer; decoding takes them in
 * the same order through Reader, checking magic, version and checksum before the body. The header
 * is decoded first because its device and region sizes bound what the later parts may claim. The
 * file functions wrap this with a write-then-rename and a mapped read. IdentifyDevice hashes a few
 * sectors of a device, and DeviceMismatch compares that identity with the saved one.
 */
#include "host/saved_scan.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace fatsift {

namespace {

constexpr u8 kMagic[8] = {'F', 'S', 'F', 'T', 'S', 'C', 'A', 'N'};
constexpr u32 kFlagComplete = 1;
constexpr u32 kFlagRefinement = 2;
constexpr u32 kFlagContentAnalysed = 4;
// DecodeBody refuses a file with a bit outside this set, so a new flag has to be added here as
// well.
constexpr u32 kKnownFlags = kFlagComplete | kFlagRefinement | kFlagContentAnalysed;
constexpr std::size_t kLongestHeading = 256;
// The effect byte and the count, the least a segment takes. The bytes of kept sectors come on top,
// so this serves as a lower bound when a count is checked.
constexpr std::size_t kSegmentBytes = 1 + 8;
// This size and the next must equal what EncodeSignatures writes per entry, because Reader::Count
// uses them to refuse counts that cannot fit.
constexpr std::size_t kSignatureBytes = 8 + 8 + 4;
constexpr std::size_t kTypeBytes = 8 + 4;
// CFATSearchedPartitionInfo::Save: the base record and the FAT record.
constexpr std::size_t kPartitionRecordBytes = 76 + 18;
constexpr std::size_t kChecksumBytes = 8;

u64 LittleEndianWord(const u8* bytes) {
    u64 word = 0;
    // Copied rather than read through a cast pointer, since the fields lie at any alignment. Eight
    // bytes must be readable.
    std::memcpy(&word, bytes, sizeof word);
    if constexpr (std::endian::native == std::endian::big) {
        word = __builtin_bswap64(word);
    }
    return word;
}

// A small hash of our own (not for security): eight bytes at a time, multiplied and mixed.
class Hash {
public:
    // Each call ends by mixing in a tail word, even when no bytes are left over. Adding data in
    // two calls therefore gives another hash than adding it in one, and callers must keep their
    // split.
    void Add(std::span<const u8> bytes) {
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            Mix(LittleEndianWord(bytes.data() + i));
        }
        u64 tail = 0;
        for (std::size_t b = 0; i + b < bytes.size(); ++b) {
            tail |= u64{bytes[i + b]} << (8 * b);
        }
        // At most seven bytes are left, so they fill bits 0 to 55 and their number goes in the top
        // byte. Three zero bytes thus hash differently from two.
        Mix(tail ^ (u64{bytes.size() - i} << 56));
    }
    u64 Value() const {
        // Works on a copy, so taking the value does not disturb the running state.
        u64 h = state_;
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return h;
    }

private:
    void Mix(u64 word) {
        // The rotation between the multiplications makes the result depend on the order of the
        // words. Changing a constant here, or the starting state, invalidates the checksum and
        // device hash of files already written.
        state_ ^= word * 0x9E3779B97F4A7C15ull;
        state_ = ((state_ << 27) | (state_ >> 37)) * 0xC2B2AE3D27D4EB4Full;
    }
    u64 state_ = 0x6A09E667F3BCC908ull;
};

u64 HashOf(std::span<const u8> bytes) {
    Hash hash;
    hash.Add(bytes);
    return hash.Value();
}

class Writer {
public:
    void U8(u8 value) { bytes.push_back(value); }
    void U32(u32 value) { Le(value, 4); }
    void U64(u64 value) { Le(value, 8); }
    void Bytes(std::span<const u8> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    // The length goes first as eight bytes, which is what Reader::Blob expects.
    void Blob(std::span<const u8> data) {
        U64(data.size());
        Bytes(data);
    }

    std::vector<u8> bytes;

private:
    void Le(u64 value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<u8>(value >> (8 * i)));
        }
    }
};

// Reads from the front; the first read past the end sticks (every later one yields zeros).
class Reader {
public:
    // Holds only a view, and the spans it hands out point into the same bytes, which must outlive
    // them.
    explicit Reader(std::span<const u8> bytes) : bytes_(bytes) {}

    bool ok() const { return ok_; }
    u64 Left() const { return bytes_.size() - pos_; }
    u8 U8() { return static_cast<u8>(Le(1)); }
    u32 U32() { return static_cast<u32>(Le(4)); }
    u64 U64() { return Le(8); }
    std::span<const u8> Bytes(u64 size) {
        // Compares with what is left instead of adding to the position, so a huge size from the
        // file cannot overflow.
        if (!ok_ || size > Left()) {
            ok_ = false;
            return {};
        }
        const std::span<const u8> taken = bytes_.subspan(pos_, size);
        pos_ += size;
        return taken;
    }
    // If the length itself cannot be read, the reader has already failed and the result is an
    // empty span. A caller has to look at ok() to tell that from an empty blob.
    std::span<const u8> Blob() { return Bytes(U64()); }
    // A count of items of `itemBytes` bytes each, refused when the bytes left cannot hold it.
    u64 Count(u64 itemBytes) {
        const u64 count = U64();
        // Dividing avoids the overflow that count * itemBytes could have. With 90 bytes left and
        // items of 9, a count of 10 passes and 11 is refused, before a caller reserves memory or
        // loops on it.
        if (count > Left() / itemBytes) {
            ok_ = false;
            return 0;
        }
        return count;
    }

private:
    u64 Le(int size) {
        // A failed read gives an empty span, so the loop below does not run and the value is zero.
        const std::span<const u8> taken = Bytes(static_cast<u64>(size));
        if (taken.size() == sizeof(u64)) {
            return LittleEndianWord(taken.data());
        }
        u64 value = 0;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            value |= u64{taken[i]} << (8 * i);
        }
        return value;
    }

    std::span<const u8> bytes_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

std::string SizeWords(const DeviceIdentity& device) {
    return std::to_string(device.sectorCount) + " sectors of " +
           std::to_string(device.bytesPerSector) + " bytes" +
           (device.baseSector != 0 ? " from sector " + std::to_string(device.baseSector) : "");
}

// Only a kept segment is followed by sector bytes; for the others the effect and count say it all.
// DecodeRecord relies on the same condition to know whether bytes follow.
void EncodeRecord(Writer& out, const ScanRecord& record) {
    out.U64(record.Segments().size());
    for (const ScanSegment& segment : record.Segments()) {
        out.U8(static_cast<u8>(segment.effect));
        out.U64(segment.count);
        if (segment.effect == kScanSectorKept) {
            out.Bytes(record.KeptBytes(segment));
        }
    }
    out.Blob(record.ContentMarks());
    out.Blob(record.TypedFiles());
}

// Needs the sector size and region length in `scan`, and a record that already starts at the
// region's first sector. DecodeBody sets all three beforehand.
bool DecodeRecord(Reader& in, u32 version, SavedScan& scan, std::string& error) {
    const u64 bytesPerSector = scan.device.bytesPerSector;
    const u64 segments = in.Count(kSegmentBytes);
    // No more than the bytes left can hold, whatever the counts say.
    scan.record.Reserve(segments, in.Left() - segments * kSegmentBytes);
    u64 sectors = 0;
    for (u64 i = 0; i < segments && in.ok(); ++i) {
        const u32 effect = in.U8();
        const u64 count = in.U64();
        // `sectors` stays at or below regionCount, so the subtraction cannot wrap. In a region of
        // 100 sectors with 90 taken, a count of 11 is refused. An empty segment is refused as
        // well.
        if (!in.ok() || count == 0 || count > scan.regionCount - sectors) {
            error = "its sectors reach beyond the region scanned";
            return false;
        }
        std::span<const u8> bytes;
        if (effect == kScanSectorKept) {
            // Checked by division before count * bytesPerSector is formed. The sector size is not
            // zero here, as DecodeBody has tested it.
            if (count > in.Left() / bytesPerSector) {
                error = "it is cut short";
                return false;
            }
            bytes = in.Bytes(count * bytesPerSector);
        }
        if (!scan.record.Append(count, effect, bytes)) {
            error = "it holds a sector of an unknown kind";
            return false;
        }
        sectors += count;
    }
    const std::span<const u8> marks = in.Blob();
    scan.record.ContentMarks().assign(marks.begin(), marks.end());
    // Version 1 has no such blob. Reading one anyway would take the signature count that follows
    // for a length and shift every later field.
    if (version >= 2) {
        const std::span<const u8> typedFiles = in.Blob();
        scan.record.TypedFiles().assign(typedFiles.begin(), typedFiles.end());
    }
    // Catches a failure in the blobs above, which otherwise would look like empty data.
    if (!in.ok()) {
        error = "it is cut short";
        return false;
    }
    return true;
}

void EncodeSignatures(Writer& out, const SignatureIndex& index) {
    out.U64(index.signatures.size());
    for (const auto& [sector, record] : index.signatures) {
        out.U64(sector);
        out.U64(record.contentSize);
        out.U32(record.typeCode);
    }
    out.U64(index.types.size());
    for (const auto& [sector, type] : index.types) {
        out.U64(sector);
        out.U32(type);
    }
}

bool DecodeSignatures(Reader& in, SavedScan& scan, std::string& error) {
    const u64 deviceSectors = scan.device.sectorCount;
    const u64 signatures = in.Count(kSignatureBytes);
    for (u64 i = 0; i < signatures && in.ok(); ++i) {
        const u64 sector = in.U64();
        const u64 size = in.U64();
        const u32 type = in.U32();
        // The limit is the device, not the region scanned. If a sector appears twice, the later
        // entry replaces the earlier.
        if (sector >= deviceSectors) {
            error = "it names a file's content beyond the device";
            return false;
        }
        scan.signatures.signatures[sector] = {.contentSize = size, .typeCode = type};
    }
    const u64 types = in.Count(kTypeBytes);
    for (u64 i = 0; i < types && in.ok(); ++i) {
        const u64 sector = in.U64();
        const u32 type = in.U32();
        if (sector >= deviceSectors) {
            error = "it names a file's content beyond the device";
            return false;
        }
        scan.signatures.types[sector] = type;
    }
    if (!in.ok()) {
        error = "it is cut short";
        return false;
    }
    return true;
}

// Reads the fields in the order EncodeSavedScan writes them, starting after the version. It fills
// `scan` as it goes, so after a failure the caller must discard it.
bool DecodeBody(Reader& in, u32 version, SavedScan& scan, std::string& error) {
    const u32 flags = in.U32();
    DeviceIdentity& device = scan.device;
    device.sectorCount = in.U64();
    device.bytesPerSector = in.U32();
    device.baseSector = in.U64();
    device.sampleHash = in.U64();
    scan.regionFirst = in.U64();
    scan.regionCount = in.U64();
    scan.fileSystemHint = in.U32();
    const std::span<const u8> heading = in.Blob();
    // One test covers all the reads above, since a failed Reader stays failed and the zeros it
    // returned are not used before this point.
    if (!in.ok()) {
        error = "it is cut short";
        return false;
    }
    const u32 size = device.bytesPerSector;
    // size & (size - 1) is zero only for a power of two, so 512, 1024, 2048 and 4096 pass. This
    // also keeps later divisions by the sector size from dividing by zero. The test of regionFirst
    // must precede the one of regionCount, whose subtraction would wrap otherwise.
    if ((flags & ~kKnownFlags) != 0 || size < 512 || size > 4096 || (size & (size - 1)) != 0 ||
        heading.size() > kLongestHeading || scan.regionFirst > device.sectorCount ||
        scan.regionCount > device.sectorCount - scan.regionFirst) {
        error = "its header is not one this fatsift wrote";
        return false;
    }
    scan.heading.assign(heading.begin(), heading.end());
    scan.complete = (flags & kFlagComplete) != 0;
    scan.refinement = (flags & kFlagRefinement) != 0;
    scan.contentAnalysed = (flags & kFlagContentAnalysed) != 0;
    // Created only now because it needs the checked sector size and the region's start;
    // DecodeRecord then appends to it.
    scan.record = ScanRecord(static_cast<i64>(scan.regionFirst), size);
    if (!DecodeRecord(in, version, scan, error) || !DecodeSignatures(in, scan, error)) {
        return false;
    }
    // A scan marked incomplete may stop anywhere in the region, but a complete one must account
    // for each of its sectors.
    if (scan.complete && scan.SectorsScanned() != scan.regionCount) {
        error = "it says the scan is complete but does not reach the end of the region";
        return false;
    }
    const std::span<const u8> fileSets = in.Blob();
    scan.fileSetRecords.assign(fileSets.begin(), fileSets.end());
    scan.partitionCount = in.U32();
    // A record takes 94 bytes, so with 200 bytes left a count of 2 passes and 3 is refused.
    if (!in.ok() || scan.partitionCount > in.Left() / kPartitionRecordBytes) {
        error = "it is cut short";
        return false;
    }
    const std::span<const u8> partitions = in.Bytes(scan.partitionCount * kPartitionRecordBytes);
    scan.partitionRecords.assign(partitions.begin(), partitions.end());
    // The reader was given the bytes without the checksum, so after the last record nothing may
    // remain.
    if (!in.ok() || in.Left() != 0) {
        error = "it holds more than a saved scan";
        return false;
    }
    return true;
}

// Reads errno, so it has to be called before a close or unlink that could change it.
std::string SystemError(const char* what, const std::string& path) {
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

bool WriteAll(int fd, std::span<const u8> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. A call
        // interrupted by a signal is repeated, not treated as an error.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// "scan" gives ".", "/scan" gives "/" and "a/scan" gives "a".
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

u64 SavedScanChecksum(std::span<const u8> body) {
    return HashOf(body);
}

DeviceIdentity IdentifyDevice(ISectorReader& device) {
    DeviceIdentity identity;
    identity.sectorCount = device.GetSectorCount();
    identity.bytesPerSector = device.GetBytesPerSector();
    identity.baseSector = device.GetBaseSector();
    std::vector<u8> sector(identity.bytesPerSector, 0);
    Hash hash;
    // Keeps an empty device from wrapping to the largest sector number.
    const u64 last = identity.sectorCount == 0 ? 0 : identity.sectorCount - 1;
    // The hash depends on which sectors are sampled and in what order. Changing either makes
    // existing saved scans mismatch their own devices.
    std::vector<u64> samples;
    for (u64 i = 0; i < kIdentityLeadingSectors; ++i) {
        samples.push_back(i);
    }
    for (u64 i = 1; i <= kIdentitySpreadSectors; ++i) {
        // Equals last * i / 12 without forming last * i, which could overflow. For 1000 sectors
        // last is 999, or 83 * 12 + 3: i = 1 gives 83 and i = 12 gives 996 + 3 = 999, the last
        // sector.
        samples.push_back(last / kIdentitySpreadSectors * i +
                          (last % kIdentitySpreadSectors) * i / kIdentitySpreadSectors);
    }
    for (const u64 at : samples) {
        // Cleared each time so that a sample past the end, such as sector 3 of a two-sector
        // device, adds zeros and not the previous sample's bytes.
        std::fill(sector.begin(), sector.end(), u8{0});
        if (at < identity.sectorCount && !sector.empty()) {
            device.ReadSectors(sector.data(), at, 1, 0);
        }
        hash.Add(sector);
    }
    identity.sampleHash = hash.Value();
    return identity;
}

std::vector<u8> EncodeSavedScan(const SavedScan& scan) {
    Writer out;
    // The bytes the file takes, so that its buffer is allocated once.
    const ScanRecord& record = scan.record;
    out.bytes.reserve(128 + kLongestHeading + record.Segments().size() * kSegmentBytes +
                      record.KeptSectorCount() * record.BytesPerSector() +
                      record.ContentMarks().size() +
                      scan.signatures.signatures.size() * kSignatureBytes +
                      scan.signatures.types.size() * kTypeBytes + scan.fileSetRecords.size() +
                      scan.partitionRecords.size());
    out.Bytes(kMagic);
    // Files are written in the newest version only; the older one is just read.
    out.U32(kSavedScanVersion);
    out.U32((scan.complete ? kFlagComplete : 0) | (scan.refinement ? kFlagRefinement : 0) |
            (scan.contentAnalysed ? kFlagContentAnalysed : 0));
    out.U64(scan.device.sectorCount);
    out.U32(scan.device.bytesPerSector);
    out.U64(scan.device.baseSector);
    out.U64(scan.device.sampleHash);
    out.U64(scan.regionFirst);
    out.U64(scan.regionCount);
    out.U32(scan.fileSystemHint);
    // Cut to the length DecodeBody accepts, as a longer heading would make the file unreadable.
    const std::string heading = scan.heading.substr(0, kLongestHeading);
    out.Blob(std::span<const u8>(reinterpret_cast<const u8*>(heading.data()), heading.size()));
    EncodeRecord(out, scan.record);
    EncodeSignatures(out, scan.signatures);
    out.Blob(scan.fileSetRecords);
    out.U32(scan.partitionCount);
    out.Bytes(scan.partitionRecords);
    // The hash is computed before U64 appends it, so it covers every byte so far, magic and
    // version included.
    out.U64(HashOf(out.bytes));
    // Without the move the vector would be copied, because it is a member of a local object and
    // not the local itself.
    return std::move(out.bytes);
}

// Starts from an empty scan, and each failure leaves an empty one, whatever the caller passed in.
bool DecodeSavedScan(std::span<const u8> bytes, SavedScan& scan, std::string& error) {
    scan = SavedScan{};
    if (bytes.size() < sizeof kMagic + 4 ||
        !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
        error = "it is not a saved scan";
        return false;
    }
    // The final eight bytes are kept from the reader, so no field can be read out of the checksum.
    Reader in(bytes.first(bytes.size() - std::min(bytes.size(), kChecksumBytes)));
    in.Bytes(sizeof kMagic);
    const u32 version = in.U32();
    // Tested before the checksum, so that a file of an unsupported version is reported as that and
    // not as damage.
    if (version < kOldestSavedScanVersion || version > kSavedScanVersion) {
        error = "it is a saved scan of version " + std::to_string(version) +
                "; this fatsift reads versions " + std::to_string(kOldestSavedScanVersion) +
                " to " + std::to_string(kSavedScanVersion);
        return false;
    }
    if (bytes.size() < sizeof kMagic + 4 + kChecksumBytes) {
        error = "it is cut short";
        return false;
    }
    const std::span<const u8> body = bytes.first(bytes.size() - kChecksumBytes);
    Reader checksum(bytes.last(kChecksumBytes));
    if (checksum.U64() != HashOf(body)) {
        error = "it is damaged or cut short (its checksum does not match)";
        return false;
    }
    // A matching checksum shows that the bytes are those once hashed, not that the fields agree
    // with each other, so DecodeBody still checks them.
    if (!DecodeBody(in, version, scan, error)) {
        scan = SavedScan{};
        return false;
    }
    return true;
}

bool WriteSavedScan(const std::string& path, const SavedScan& scan, std::string& error) {
    const std::vector<u8> bytes = EncodeSavedScan(scan);
    // In the same folder as the target, because rename cannot move a file to another file system.
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = SystemError("cannot create", temporary);
        return false;
    }
    // Flushed before the rename; otherwise a crash could leave the final name on a file whose data
    // had not reached the disk.
    const bool written = WriteAll(fd, bytes) && fsync(fd) == 0;
    if (!written) {
        error = SystemError("cannot write", temporary);
    }
    // The descriptor is closed in either case, but a failure here is reported only if the writing
    // succeeded, so that the first error is the one kept.
    if (close(fd) != 0 && written) {
        error = SystemError("cannot write", temporary);
        unlink(temporary.c_str());
        return false;
    }
    if (!written) {
        unlink(temporary.c_str());
        return false;
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot rename the new saved scan to", path);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to open or flush the folder is not an error: the new file is already in place under
    // its name.
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}

bool ReadSavedScan(const std::string& path, SavedScan& scan, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = SystemError("cannot open", path);
        return false;
    }
    struct stat status {};
    // Only a regular file has a size that can be relied on as the length to map.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        error = path + " is not a regular file";
        close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(status.st_size);
    // Mapped, the file's pages are read from the cache where they are, not copied first.
    void* mapped = size == 0 ? nullptr : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // mmap refuses a length of zero, so an empty file gets a null pointer instead, and
    // DecodeSavedScan rejects the empty span as not a saved scan.
    if (mapped == MAP_FAILED) {
        error = SystemError("cannot read", path);
        close(fd);
        return false;
    }
    // The mapping outlives the descriptor.
    close(fd);
    const std::span<const u8> bytes(static_cast<const u8*>(mapped), mapped == nullptr ? 0 : size);
    const bool decoded = DecodeSavedScan(bytes, scan, error);
    if (mapped != nullptr) {
        // After this the bytes are gone, so whatever decoding keeps in `scan` must be a copy and
        // not a span into them.
        munmap(mapped, size);
    }
    if (!decoded) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

std::string DeviceMismatch(const SavedScan& scan, const DeviceIdentity& device) {
    const DeviceIdentity& saved = scan.device;
    // The geometry is compared first because the message can then give both sizes; differing
    // hashes can only be reported as such. The base sector counts too, so the same image opened at
    // another offset does not match.
    if (saved.sectorCount != device.sectorCount || saved.bytesPerSector != device.bytesPerSector ||
        saved.baseSector != device.baseSector) {
        return "it was saved for a device of " + SizeWords(saved) + ", not " + SizeWords(device);
    }
    if (saved.sampleHash != device.sampleHash) {
        return "it was saved for another device of the same size (the sectors it samples "
               "differ)";
    }
    return "";
}

}  // namespace fatsift
