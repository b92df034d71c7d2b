/*
 * Recognises PDF, RTF, compound files and Windows programs by their signatures and then by a few
 * header fields that must agree with them. The functions share no state and can be called in any
 * order. Only the program check follows a pointer found in the sector, so it has to test that
 * pointer before using it.
 */
#include "document_recognisers.h"

#include <string_view>

#include "header_bytes.h"
#include "type_codes.h"

namespace fatsift::analysers {

using namespace std::string_view_literals;

namespace {

bool IsDigit(u8 byte) {
    return byte >= '0' && byte <= '9';
}

bool IsKnownMachine(u16 machine) {
    switch (machine) {
        case 0x014C:  // i386
        case 0x0166:  // MIPS
        case 0x01C0:  // ARM
        case 0x01C2:  // Thumb
        case 0x01C4:  // ARMv7
        case 0x0200:  // IA-64
        case 0x8664:  // x86-64
        case 0xAA64:  // ARM64
            return true;
        default:
            return false;
    }
}

}  // namespace

u32 RecognisePdf(const u8* sector) {
    if (!Matches(sector, 0, "%PDF-")) {
        return 0;
    }
    const u8 major = Byte(sector, 5);
    return (major == '1' || major == '2') && Byte(sector, 6) == '.' && IsDigit(Byte(sector, 7))
               ? kCodePdf
               : 0;
}

u32 RecogniseRtf(const u8* sector) {
    if (!Matches(sector, 0, "{\\rtf1")) {
        return 0;
    }
    const u8 next = Byte(sector, 6);
    // Something must end the version digit here, so "{\rtf10" is refused.
    return next == '\\' || next == '{' || next == ' ' || next == '\r' || next == '\n' ? kCodeRtf
                                                                                      : 0;
}

u32 RecogniseCompoundFile(const u8* sector) {
    if (!Matches(sector, 0, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv) || Le16(sector, 0x1C) != 0xFFFE ||
        Le16(sector, 0x20) != 6) {
        return 0;
    }
    const u16 major = Le16(sector, 0x1A);
    // The field is a power of two: 1 << 9 is 512 and 1 << 12 is 4096.
    const u16 sectorShift = Le16(sector, 0x1E);
    const bool consistent = (major == 3 && sectorShift == 9) || (major == 4 && sectorShift == 12);
    return consistent ? kCodeOle : 0;
}

u32 RecogniseExecutable(const u8* sector) {
    constexpr std::size_t kPePointerOffset = 0x3C;
    constexpr std::size_t kFileHeaderSize = 4 + 20;  // signature, then the COFF file header
    constexpr u16 kDllFlag = 0x2000;
    if (!Matches(sector, 0, "MZ")) {
        return 0;
    }
    const u32 pe = Le32(sector, kPePointerOffset);
    // The pointer field itself ends at 0x40, so a smaller value would place the PE header on top
    // of it. A header that does not lie wholly inside the sector is refused, even if the program
    // is sound.
    if (pe < kPePointerOffset + 4 || !Fits(pe, kFileHeaderSize) ||
        !Matches(sector, pe, "PE\0\0"sv)) {
        return 0;
    }
    const u16 machine = Le16(sector, pe + 4);
    const u16 sections = Le16(sector, pe + 6);
    // The flags are the last field of the COFF header: 4 signature bytes plus 18.
    const u16 characteristics = Le16(sector, pe + 22);
    if (!IsKnownMachine(machine) || sections == 0 || sections > 96) {
        return 0;
    }
    return (characteristics & kDllFlag) != 0 ? kCodeDll : kCodeExe;
}

}  // namespace fatsift::analysers
