#include "model/compact_runs.h"

#include <cstddef>
#include <cstring>
#include <limits>

namespace fatsift {
namespace {

constexpr int kMaxFieldBytes = 8;

// Where the encoder puts its bytes: a growing vector, a buffer of the right size, or scratch.
struct VectorOut {
    std::vector<u8>& bytes;
    void Put(u8 value) { bytes.push_back(value); }
};
struct BufferOut {
    u8* at;
    void Put(u8 value) { *at++ = value; }
};
// Writes into a fixed buffer while it has room and counts every byte.
template <std::size_t N>
struct ScratchOut {
    u8 bytes[N];
    std::size_t count = 0;
    void Put(u8 value) {
        if (count < N) {
            bytes[count] = value;
        }
        ++count;
    }
    bool fits() const { return count <= N; }
};

template <typename Out>
void EmitLowBytes(Out& out, u64 value, int count) {
    for (int i = 0; i < count; ++i) {
        out.Put(static_cast<u8>(value >> (8 * i)));
    }
}

// `count` bytes from `p`, little-endian, unsigned.
u64 ReadUnsigned(const u8* p, int count) {
    u64 value = 0;
    for (int i = 0; i < count; ++i) {
        value |= static_cast<u64>(p[i]) << (8 * i);
    }
    return value;
}

// `count` bytes (1 to 8) from `p`, sign-extended from their top bit.
u64 ReadSigned(const u8* p, int count) {
    u64 value = ReadUnsigned(p, count);
    if (count < kMaxFieldBytes && (p[count - 1] & 0x80) != 0) {
        value |= ~u64{0} << (8 * count);
    }
    return value;
}

struct DecodedPair {
    bool sparse = false;
    u64 length = 0;
    u64 delta = 0;
};

// Length of the string up to and including its terminator, found by hopping over pair
// headers; the end of `bytes` when no terminator is met first.
std::size_t MappingPairsLength(std::span<const u8> bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size() && bytes[pos] != 0) {
        pos += 1 + (bytes[pos] & 0x0F) + (bytes[pos] >> 4);
    }
    return pos < bytes.size() ? pos + 1 : bytes.size();
}

// Walks the pairs of `bytes`, calling visit(pair) for each well-formed one.
template <typename Visit>
void WalkPairs(std::span<const u8> bytes, Visit visit) {
    const std::size_t end = MappingPairsLength(bytes);
    std::size_t pos = 0;
    while (pos < end && bytes[pos] != 0) {
        const int lengthWidth = bytes[pos] & 0x0F;
        const int offsetWidth = bytes[pos] >> 4;
        if (lengthWidth > kMaxFieldBytes || offsetWidth > kMaxFieldBytes ||
            end - pos < 1u + lengthWidth + offsetWidth) {
            return;
        }
        const u8* field = bytes.data() + pos + 1;
        DecodedPair pair;
        pair.length = ReadUnsigned(field, lengthWidth);
        pair.sparse = offsetWidth == 0;
        if (!pair.sparse) {
            pair.delta = ReadSigned(field + lengthWidth, offsetWidth);
        }
        visit(pair);
        pos += 1 + lengthWidth + offsetWidth;
    }
}

// Follows the running start through the pairs and hands each run to `emit`. Starts are
// added in wrapping u64 arithmetic, the inverse of the encoder's wrapping difference.
template <typename Emit>
void DecodeStarts(std::span<const u8> bytes, Emit emit) {
    u64 runningStart = 0;
    WalkPairs(bytes, [&](const DecodedPair& pair) {
        DataRun run;
        run.length = pair.length;
        if (pair.sparse) {
            run.start = kSparseStart;
        } else {
            runningStart += pair.delta;
            run.start = static_cast<i64>(runningStart);
        }
        emit(run);
    });
}

}  // namespace

int SignedWidth(i64 value) {
    for (int n = 1; n < kMaxFieldBytes; ++n) {
        const i64 limit = i64{1} << (8 * n - 1);
        if (value >= -limit && value < limit) {
            return n;
        }
    }
    return kMaxFieldBytes;
}

int SignedWidth(u64 value) {
    if (value > static_cast<u64>(std::numeric_limits<i64>::max())) {
        return kMaxFieldBytes;
    }
    return SignedWidth(static_cast<i64>(value));
}

namespace {

// The mapping pairs of `list` into `out`, walked from FirstRun(); nothing for no runs.
template <typename Out>
void Encode(IDataRunList& list, Out& out, EncodedRunsSummary* summary) {
    DataRun* run = list.FirstRun();
    if (run == nullptr) {
        return;
    }
    EncodedRunsSummary seen;
    seen.firstStart = run->start;
    bool sparseSeen = false;
    i64 previousStart = 0;
    for (; run != nullptr; run = list.NextRun()) {
        const int lengthWidth = SignedWidth(run->length);
        int offsetWidth = 0;
        // The distance as a whole number may exceed the i64 range; its low 8 bytes still
        // bring the decoder's wrapping sum back to the exact start.
        const u64 delta = static_cast<u64>(run->start) - static_cast<u64>(previousStart);
        if (run->start == kSparseStart) {
            sparseSeen = true;
        } else {
            const bool fitsI64 = (run->start >= 0) == (previousStart >= 0) ||
                                 (run->start >= 0) == (static_cast<i64>(delta) >= 0);
            offsetWidth = fitsI64 ? SignedWidth(static_cast<i64>(delta)) : kMaxFieldBytes;
            previousStart = run->start;
        }
        out.Put(static_cast<u8>(offsetWidth * 16 + (lengthWidth & 0x0F)));
        EmitLowBytes(out, run->length, lengthWidth);
        EmitLowBytes(out, delta, offsetWidth);
        seen.totalLength += run->length;
    }
    out.Put(0);
    if (sparseSeen) {
        seen.totalLength = 0;
    }
    if (summary != nullptr) {
        *summary = seen;
    }
}

}  // namespace

std::vector<u8> EncodeRuns(IDataRunList& list, EncodedRunsSummary* summary) {
    std::vector<u8> bytes;
    // At most a header byte and two 8-byte fields per run, and the terminator.
    bytes.reserve(list.RunCount() * (1 + 2 * kMaxFieldBytes) + 1);
    VectorOut out{bytes};
    Encode(list, out, summary);
    return bytes;
}

void StoreRunList(IDataRunList& list, u16 residentValue, StoredRuns& into) {
    // One pass for the common short form; a long one is encoded again into its storage.
    ScratchOut<64> scratch;
    Encode(list, scratch, nullptr);
    u8* bytes = into.Allocate(residentValue, scratch.count);
    if (bytes == nullptr) {
        return;
    }
    if (scratch.fits()) {
        std::memcpy(bytes, scratch.bytes, scratch.count);
    } else {
        BufferOut out{bytes};
        Encode(list, out, nullptr);
    }
}

std::unique_ptr<IDataRunList> DecodeNonResidentRuns(std::span<const u8> bytes) {
    auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
    DecodeStarts(bytes, [&](const DataRun& run) { list->AddRun(run); });
    return list;
}

std::unique_ptr<IDataRunList> DecodeResidentRuns(std::span<const u8> bytes, u16 residentValue) {
    // Only the first run survives into the resident list, so the rest of the string is
    // walked for its well-formedness alone.
    bool haveFirst = false;
    DataRun first;
    DecodeStarts(bytes, [&](const DataRun& run) {
        if (!haveFirst) {
            first = run;
            haveFirst = true;
        }
    });
    if (!haveFirst) {
        return nullptr;
    }
    auto list = std::make_unique<CResidentNTFSDataRunList>();
    list->PutRun(first);
    list->SetResidentValue(residentValue);
    return list;
}

std::unique_ptr<IDataRunList> DecodeRuns(const CompactRuns& runs) {
    return DecodeRuns(runs.residentValue, runs.bytes);
}

std::unique_ptr<IDataRunList> DecodeRuns(u16 residentValue, std::span<const u8> bytes) {
    if (residentValue != 0) {
        return DecodeResidentRuns(bytes, residentValue);
    }
    return DecodeNonResidentRuns(bytes);
}

}  // namespace fatsift
