// Recognisers of archive formats. Each reads at most kHeaderBytes of `sector` and answers the
// catalogue code of the format it recognises there, or 0.
#pragma once

#include "fatsift/types.h"

namespace fatsift::analysers {

// A ZIP local file header with a plausible version, method and printable name. The entries
// that lie in the sector tell the packages apart: a first content entry under "word/",
// "xl/" or "ppt/" makes DOCX, XLSX or PPTX (package parts such as "[Content_Types].xml" are
// passed over), a stored "mimetype" entry names an OpenDocument or EPUB file; anything else
// is ZIP.
u32 RecogniseZip(const u8* sector);
// RAR 1.5-4 (marker block, then a main archive header) or RAR 5 (signature, then a main
// archive header).
u32 RecogniseRar(const u8* sector);
// 7z with major version 0 and a start header whose CRC matches.
u32 RecogniseSevenZip(const u8* sector);
// The size of a recognised 7z archive: its start header, the packed streams and the header
// after them; 0 when the start header's numbers overflow.
u64 SevenZipArchiveSize(const u8* sector);
// gzip with method deflate, no reserved flags and a known extra-flags and OS byte.
u32 RecogniseGzip(const u8* sector);

}  // namespace fatsift::analysers
