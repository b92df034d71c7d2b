// The record a content analyser fills when it recognises the start of a file in a sector.
// The library makes one per analyser call and reads back only `typeCode`; the analyser
// component writes into it, so its field order, widths and slots are shared with that
// component and must not change.
#pragma once

#include <string>

#include "fatsift/export.h"
#include "fatsift/types.h"

namespace fatsift {

// Slots are called by position: keep the declaration order (the destructor is slot 0).
class FATSIFT_API CRawFileInfo {
public:
    CRawFileInfo();
    virtual ~CRawFileInfo();

    // Slot 1: false.
    virtual bool HasExtendedInfo() const;
    // Slot 2: does nothing.
    virtual void Refresh();
    // Slot 3: stores 0 through each of the four pointers (null ones are skipped) and answers
    // false.
    virtual bool GetExtents(u64* first, u64* second, u64* third, u64* fourth) const;
    // Slot 4: 2.
    virtual u32 GetRecordVersion() const;

    // Fields other than typeCode belong to the analyser component, which gives them their
    // meaning; this library only initialises them. The plug-in built beside this library
    // sets value1 to the content's size in bytes where the format's header states it.
    u64 value1 = 0;
    u64 value2 = 0;
    u32 typeCode = 0;  // file-type catalogue code of the recognised type
    u32 value4 = 0xFFFF;
    std::string text5;
    std::string text6;
    u32 value7 = 0;
    std::string text8;
    std::string text9;
    u32 value10 = 0xFFFFFFFF;
    std::string text11;
    u64 value12 = 0;
    u64 value13 = 0;
    u64 value14 = 0;
    u64 value15 = 0;
    u32 value16 = 0xFFFFFFFF;
    u8 value17 = 0;
};

}  // namespace fatsift
