// Recognisers of document and program formats. Each reads at most kHeaderBytes of `sector`
// and answers the catalogue code of the format it recognises there, or 0.
#pragma once

#include "fatsift/types.h"

namespace fatsift::analysers {

// "%PDF-" followed by a version 1.x or 2.x.
u32 RecognisePdf(const u8* sector);
// "{\rtf1" followed by a control word, a group, a space or a line break.
u32 RecogniseRtf(const u8* sector);
// A compound file (OLE): the signature, little-endian byte order, major version 3 with
// 512-byte or 4 with 4096-byte sectors, and 64-byte mini sectors.
u32 RecogniseCompoundFile(const u8* sector);
// A Windows program: "MZ" whose PE pointer leads, inside the sector, to "PE\0\0" and a file
// header with a known machine and at least one section. Libraries are DLL, other programs
// EXE.
u32 RecogniseExecutable(const u8* sector);

}  // namespace fatsift::analysers
