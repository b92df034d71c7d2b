// Recognisers of picture formats. Each reads at most kHeaderBytes of `sector` and answers the
// catalogue code of the format it recognises there, or 0.
#pragma once

#include "fatsift/types.h"

namespace fatsift::analysers {

// JFIF: SOI, then an APP0 segment of at least 16 bytes named "JFIF" with major version 1.
u32 RecogniseJfif(const u8* sector);
// Exif: SOI, then an APP1 segment named "Exif" holding a TIFF header of either byte order.
u32 RecogniseExif(const u8* sector);
// Any other JPEG: SOI followed by a chain of well-formed marker segments of the kinds a file
// begins with, as far as the chain lies in the sector.
u32 RecogniseJpeg(const u8* sector);
// PNG: the 8-byte signature and an IHDR chunk of length 13 with valid depth, colour type,
// compression, filter and interlace fields and a non-zero size.
u32 RecognisePng(const u8* sector);
// GIF87a or GIF89a with a non-zero logical screen.
u32 RecogniseGif(const u8* sector);
// Windows bitmap: "BM", zero reserved words, a known DIB header size, one plane, a usual bit
// depth and pixel data after the headers.
u32 RecogniseBmp(const u8* sector);
// The file size a recognised bitmap states; 0 when it leaves the field empty.
u64 BmpFileSize(const u8* sector);
// TIFF in either byte order, with its first directory at offset 8 or later; when the
// directory lies in the sector, it must hold at least one entry of a known field type.
u32 RecogniseTiff(const u8* sector);
// Photoshop document (version 1, or 2 for large documents) with plausible channels, size,
// depth and colour mode.
u32 RecognisePsd(const u8* sector);

}  // namespace fatsift::analysers
