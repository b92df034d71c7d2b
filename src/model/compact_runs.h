// The compact (mapping-pairs) form in which file properties keep a file's runs.
//
// Each run is a pair: a header byte Ow * 16 + Lw, then Lw bytes of the run length and Ow
// bytes of the start's distance from the previous start, both little-endian, the distance
// signed. A sparse run has Ow 0 and does not move the previous start. A 0 byte ends the
// string.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"
#include "fatsift/types.h"

namespace fatsift {

struct CompactRuns {
    // Non-zero only for a resident list; selects the resident decoding.
    u16 residentValue = 0;
    // The mapping-pairs bytes, terminator included.
    std::vector<u8> bytes;
};

// What the encoder learns on the way; the properties do not use it.
struct EncodedRunsSummary {
    i64 firstStart = 0;
    // Sum of all lengths, 0 when any run is sparse.
    u64 totalLength = 0;
};

// Smallest n from 1 to 8 with -2^(8n-1) <= value < 2^(8n-1); 8 when none fits.
int SignedWidth(i64 value);
// The same for a value that may lie above the i64 range (such values need 8).
int SignedWidth(u64 value);

// The mapping-pairs bytes of `list`, terminator included, walked from FirstRun(); empty for
// a list without runs.
std::vector<u8> EncodeRuns(IDataRunList& list, EncodedRunsSummary* summary = nullptr);

// Decodes a non-resident form into a new CNoneResidentNTFSDataRunList (empty when the bytes
// start with 0 or hold nothing). Reads nothing past the end of `bytes`; decoding stops
// quietly at the first malformed pair and keeps the runs decoded before it.
std::unique_ptr<IDataRunList> DecodeNonResidentRuns(std::span<const u8> bytes);

// Decodes a resident form: a CResidentNTFSDataRunList with only the first decoded run and
// `residentValue`, or null when nothing decodes. Same bounds as above.
std::unique_ptr<IDataRunList> DecodeResidentRuns(std::span<const u8> bytes, u16 residentValue);

// Chooses the decoder by the form's resident value (0: non-resident).
std::unique_ptr<IDataRunList> DecodeRuns(const CompactRuns& runs);
std::unique_ptr<IDataRunList> DecodeRuns(u16 residentValue, std::span<const u8> bytes);

// Encodes `list` (walked from FirstRun(), twice for a long form) into `into`, which then
// holds nothing for a list without runs.
void StoreRunList(IDataRunList& list, u16 residentValue, StoredRuns& into);

}  // namespace fatsift
