// Data runs from their compact (mapping-pairs) form: both decoders, and the encoder on what
// they decode, whose output must decode to the same runs again.
//
// Input: a u16 resident value, then the mapping-pairs bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "fatsift/data_run_list.h"
#include "fatsift/file_properties.h"
#include "fuzz_support.h"
#include "model/compact_runs.h"

namespace fatsift::fuzz {
namespace {

// Ten thousand pairs are far more than any file keeps, and enough for every decoding path.
constexpr std::size_t kMaxFormBytes = 64 * 1024;

void CheckReencodes(IDataRunList& list) {
    const std::vector<DataRun> runs = list.Runs();
    const std::vector<u8> encoded = EncodeRuns(list);
    if (runs.empty() != encoded.empty()) {
        Fail("runs encode to an empty form, or no runs to a non-empty one");
    }
    if (!encoded.empty() && encoded.back() != 0) {
        Fail("an encoded form without its terminator");
    }
    std::unique_ptr<IDataRunList> again = DecodeNonResidentRuns(encoded);
    if (again->Runs() != runs) {
        Fail("decoded runs encode to a form that decodes differently");
    }
}

// The properties keep runs in compact form; what they hand out must be the runs they took.
void CheckProperties(const IDataRunList& decoded) {
    auto* list = new CNoneResidentNTFSDataRunList;
    for (const DataRun& run : decoded.Runs()) {
        list->AddRun(run);
    }
    auto* properties = new CFATFileProperties;
    properties->AttachRunList(list);
    std::unique_ptr<IDataRunList> out(properties->CreateRunList());
    if ((out != nullptr ? out->Runs() : std::vector<DataRun>{}) != decoded.Runs()) {
        Fail("properties hand out other runs than they were given");
    }
    properties->ReleaseReference();
}

void CheckForm(InputCursor& input) {
    const u16 residentValue = input.U16();
    std::span<const u8> form = input.Rest();
    if (form.size() > kMaxFormBytes) {
        form = form.first(kMaxFormBytes);
    }
    std::unique_ptr<IDataRunList> runs = DecodeNonResidentRuns(form);
    CheckReencodes(*runs);
    CheckProperties(*runs);

    std::unique_ptr<IDataRunList> resident = DecodeResidentRuns(form, residentValue);
    if (resident != nullptr) {
        if (resident->RunCount() != 1 || resident->GetResidentValue() != residentValue) {
            Fail("a resident list holds other than its first run and value");
        }
        if (runs->IsEmpty() || resident->Runs().front() != runs->Runs().front()) {
            Fail("the resident decoder disagrees with the non-resident one on the first run");
        }
    } else if (!runs->IsEmpty()) {
        Fail("the resident decoder found nothing where the non-resident one found runs");
    }

    CompactRuns compact{residentValue, {form.begin(), form.end()}};
    (void)DecodeRuns(compact);
}

}  // namespace
}  // namespace fatsift::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fatsift::fuzz::ResetProcessState();
    fatsift::fuzz::InputCursor input({data, size});
    fatsift::fuzz::CheckForm(input);
    return 0;
}
