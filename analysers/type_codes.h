// File-type catalogue codes that the analysers report. The numbers are the positions of the
// type names in the library's catalogue, which the analysers must not depend on at run time.
#pragma once

#include "fatsift/types.h"

namespace fatsift::analysers {

inline constexpr u32 kCode3gp = 2;
inline constexpr u32 kCodeAvi = 10;
inline constexpr u32 kCodeBmp = 11;
inline constexpr u32 kCodeDll = 22;
inline constexpr u32 kCodeExe = 28;
inline constexpr u32 kCodeGif = 30;
inline constexpr u32 kCodeGz = 31;
inline constexpr u32 kCodeJpg = 35;
inline constexpr u32 kCodeMov = 42;
inline constexpr u32 kCodeMp3 = 43;
inline constexpr u32 kCodeMp4 = 44;
inline constexpr u32 kCodeM4a = 45;
inline constexpr u32 kCodeM4v = 46;
inline constexpr u32 kCodeOle = 48;
inline constexpr u32 kCodePdf = 50;
inline constexpr u32 kCodePng = 51;
inline constexpr u32 kCodePsd = 54;
inline constexpr u32 kCodeRar = 58;
inline constexpr u32 kCodeRiff = 59;
inline constexpr u32 kCodeRtf = 60;
inline constexpr u32 kCodeTif = 64;
inline constexpr u32 kCodeWav = 67;
inline constexpr u32 kCodeZip = 72;
inline constexpr u32 kCodeDocx = 73;
inline constexpr u32 kCodeXlsx = 74;
inline constexpr u32 kCodePptx = 75;
inline constexpr u32 kCodeOgg = 82;
inline constexpr u32 kCodeFlv = 90;
inline constexpr u32 kCodeMkv = 96;
inline constexpr u32 kCodeEpub = 114;
inline constexpr u32 kCodeHeic = 124;
inline constexpr u32 kCodeHeif = 125;
inline constexpr u32 kCodeWebp = 126;
inline constexpr u32 kCodeWebm = 138;
inline constexpr u32 kCodeOdp = 147;
inline constexpr u32 kCodeOds = 148;
inline constexpr u32 kCodeOdt = 149;
inline constexpr u32 kCode7z = 150;

}  // namespace fatsift::analysers
