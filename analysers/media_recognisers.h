// Recognisers of audio and video formats. Each reads at most kHeaderBytes of `sector` and
// answers the catalogue code of the format it recognises there, or 0.
#pragma once

#include "fatsift/types.h"

namespace fatsift::analysers {

// An ID3v2 tag (versions 2 to 4) with clear reserved flags and a syncsafe size: MP3.
u32 RecogniseId3(const u8* sector);
// An ISO base media file beginning with its "ftyp" box; the major brand (and for HEIF
// images the compatible brands) names the kind: MOV, M4A, M4V, 3GP, HEIC, HEIF, else MP4.
u32 RecogniseIsoMedia(const u8* sector);
// A RIFF file: AVI, WAV (with a sound format of at least one channel when its "fmt " chunk
// comes first) or WebP; other forms with a printable form type are RIFF.
u32 RecogniseRiff(const u8* sector);
// The size of a recognised RIFF file: its chunk size and the eight bytes of the chunk head.
u64 RiffFileSize(const u8* sector);
// An EBML header whose document type is "matroska" (MKV) or "webm" (WEBM).
u32 RecogniseEbml(const u8* sector);
// The first page of an Ogg stream: version 0, only the beginning-of-stream flag, page
// sequence 0, at least one segment.
u32 RecogniseOgg(const u8* sector);
// FLV version 1 with a 9-byte header, known flags, a zero first tag size and a first tag of
// audio, video or script data.
u32 RecogniseFlv(const u8* sector);

}  // namespace fatsift::analysers
