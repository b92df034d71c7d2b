// Typed files: the directory entries of a scan whose extension names a catalogue type, kept
// so that a candidate partition can be confirmed by the content the host's signature index
// found where the candidate places those files.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "fatsift/types.h"

namespace fatsift {

class CFATSearchedPartitionInfo;
struct SignatureIndex;

struct TypedFile {
    u32 typeCode = 0;  // catalogue code of the extension
    i64 cluster = 0;   // the entry's first cluster minus 2
    i64 sector = 0;    // absolute sector of the directory sector holding the entry
};
static_assert(sizeof(TypedFile) == 24);

// The typed files of a scan, in the order added (which is sector order).
struct TypedFileList {
    std::vector<TypedFile> files;
    // Set once an entry named *.mp4 or *.mov has been seen (any case).
    bool hasMp4OrMov = false;
};

// The typed file for the directory name `name` of `nameLength` bytes (not NUL-terminated),
// or none: when the name is null or shorter than 3 bytes, when its last '.' is missing or
// its first byte, when the extension after that '.' is longer than 4 bytes or names no
// catalogue type (ASCII case ignored; an empty extension names the unnamed type 168), or
// when `cluster` or `sector` is negative.
std::optional<TypedFile> LookupTypedFile(const char* name, u8 nameLength, i64 cluster, i64 sector);

// Records an entry of a scanned directory sector: sets `list.hasMp4OrMov` when the name's
// extension is mp4 or mov (any case), then appends the entry's typed file, if it has one.
void AddTypedFile(TypedFileList& list, const char* name, u8 nameLength, i64 cluster, i64 sector);

// Counts the typed files whose content the signature index confirms where `candidate`
// places them: the file's cluster index times the sectors per cluster after the data start
// must hold a signature record of the file's type. For each match, adds 1 to
// `signatureMatches`, lowers `lowestMatchSector` to the content sector and, when
// `matchEndSector` lies before that sector, moves it to the content's end (content size over
// the sector size). Only files recorded inside the candidate (sectors from the data start to
// its end) are considered. Nothing happens with a null or empty index.
void CountSignatureMatches(const TypedFileList& list, const SignatureIndex* index,
                           CFATSearchedPartitionInfo& candidate);
// The same over `files`, a part of a list in sector order.
void CountSignatureMatches(std::span<const TypedFile> files, const SignatureIndex* index,
                           CFATSearchedPartitionInfo& candidate);

}  // namespace fatsift
