#include "fatsift/raw_file_info.h"

#include <initializer_list>

namespace fatsift {

#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
// Records are exchanged with analyser components by layout: a table pointer, then the fields
// at their natural alignment, with 32-byte strings.
static_assert(sizeof(CRawFileInfo) == 248);
#endif

CRawFileInfo::CRawFileInfo() = default;

CRawFileInfo::~CRawFileInfo() = default;

bool CRawFileInfo::HasExtendedInfo() const {
    return false;
}

void CRawFileInfo::Refresh() {}

bool CRawFileInfo::GetExtents(u64* first, u64* second, u64* third, u64* fourth) const {
    for (u64* out : {first, second, third, fourth}) {
        if (out != nullptr) {
            *out = 0;
        }
    }
    return false;
}

u32 CRawFileInfo::GetRecordVersion() const {
    return 2;
}

}  // namespace fatsift
