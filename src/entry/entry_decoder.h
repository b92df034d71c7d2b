// Turns one directory entry, with the long-name slots in front of it, into file properties.
#pragma once

#include <span>
#include <string>

#include "fatsift/file_properties.h"
#include "fatsift/types.h"

namespace fatsift {

// Decodes the entry run `entries`: it starts at the first long-name slot of the entry (or at
// the short entry when there is none) and ends with the short entry.
//
// The name is the long name when it can be shown: not empty, at most kLongNameUnitLimit UTF-16
// units, neither "." nor "..", with no forbidden character and, for a short entry with
// attributes exactly 0x21, with an extension. Otherwise it is the formatted short name: as it
// stands when valid, repaired when a folder's or one holding "~1" is invalid. Where neither
// name can be used, it is "folder<n>" or "file<n>" from a process-wide counter: a name never
// costs an entry. A long name without the short entry's extension gets it, in lower case
// (unless that extension holds a forbidden character). Size, attributes and the three time
// stamps (0 where the DOS stamp does not convert) come from the short entry, and stateFlags
// is kStateDeleted when its first byte is 0xE5; the formatted short name is kept beside the
// name (GetShortName). The first and parent clusters stay 0: the caller sets them.
//
// Returns null when no complete short entry follows the slots, and for a folder's own "." and
// ".." entries (unless a long name that can be shown stands in front of them). Otherwise a
// new object with reference count 1, owned by the caller. Reads nothing past the end of
// `entries`.
CFATFileProperties* DecodeEntry(std::span<const u8> entries);

// One DOS date and time and the file time it converts to, kept because the entries of a
// directory mostly share their stamps.
struct DosStampMemo {
    u32 stamp = ~u32{0};  // date << 16 | time; no DOS stamp has all bits set
    u64 fileTime = 0;
};

// Room for the names DecodeEntry builds. Decoding many entries with one of these allocates
// nothing for names once it has grown to the longest seen; it also remembers the creation,
// write and access stamps converted last.
struct EntryNameBuffers {
    std::string name;
    std::string shortName;
    DosStampMemo creation;
    DosStampMemo write;
    DosStampMemo access;
};

// The same, building the names in `buffers` (whose texts it leaves unspecified).
CFATFileProperties* DecodeEntry(std::span<const u8> entries, EntryNameBuffers& buffers);

// The number the next generated "folder<n>" or "file<n>" name will carry.
u32 NextGeneratedNameNumber();
// Restarts the generated names at 0. The searches never call it; tests do.
void ResetGeneratedNameCounter();

}  // namespace fatsift
