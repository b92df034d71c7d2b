// Directory entries from raw buffers: the entry decoder, the entry and directory-sector
// plausibility tests and the short-name formatter.
//
// Input: one option byte (bit 0 strict sizes, bit 1 raw short names, bit 2 override cluster,
// bit 3 no checked copy), a u64 override cluster, a u16 valid length for the sector test,
// then the entries.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fatsift/file_properties.h"
#include "fuzz_support.h"
#include "entry/entry_decoder.h"
#include "entry/entry_plausibility.h"
#include "entry/file_name.h"
#include "entry/short_name.h"

namespace fatsift::fuzz {
namespace {

constexpr std::size_t kEntryBytes = 32;
// A directory block of the quick search is at most 128 sectors; a few sectors of entries
// reach every path of the decoders.
constexpr std::size_t kMaxEntryBytes = 16 * 512;

void CheckShortName(std::span<const u8> entry, bool raw) {
    const std::string name = FormatShortName(entry, raw);
    if (name.size() > kShortNameTextLimit) {
        Fail("a short name longer than its limit");
    }
}

void CheckDecoded(std::span<const u8> entries) {
    CFATFileProperties* properties = DecodeEntry(entries);
    if (properties == nullptr) {
        return;
    }
    const char* name = properties->GetName();
    if (name == nullptr || name[0] == '\0') {
        Fail("a decoded entry without a name");
    }
    properties->ReleaseReference();
}

void CheckEntries(InputCursor& input) {
    const u8 options = input.U8();
    const bool strictSizes = (options & 1) != 0;
    const bool raw = (options & 2) != 0;
    const u8 useOverride = (options & 4) != 0 ? 1 : 0;
    const bool noCopy = (options & 8) != 0;
    const i64 overrideCluster = static_cast<i64>(input.U64());
    const std::size_t sectorLength = input.U16();
    std::span<const u8> buffer = input.Rest();
    if (buffer.size() > kMaxEntryBytes) {
        buffer = buffer.first(kMaxEntryBytes);
    }

    CheckDecoded(buffer);
    for (std::size_t offset = 0; offset < buffer.size(); offset += kEntryBytes) {
        const std::span<const u8> rest = buffer.subspan(offset);
        const std::span<const u8> entry = rest.first(std::min(kEntryBytes, rest.size()));
        EntryCursor cursor{entry, noCopy ? std::span<const u8>{} : entry, useOverride,
                           overrideCluster};
        (void)EntryCluster(cursor);
        (void)IsPlausibleEntry(cursor, strictSizes);
        if (!entry.empty()) {
            (void)IsPlausibleAttribute(entry[entry.size() > 11 ? 11 : 0]);
        }
        CheckShortName(entry, raw);
        // Each entry may open the run of slots of the next name.
        CheckDecoded(rest);
    }
    (void)IsPlausibleDirectorySector(buffer, sectorLength);
    (void)IsPlausibleDirectorySector(buffer);
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::InputCursor input({data, size});
    fatsift::fuzz::CheckEntries(input);
    return 0;
}
