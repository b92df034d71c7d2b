#include "fatsift/fatsift.h"
#include "platform/diagnostic_sink.h"

extern "C" FATSIFT_API void FatsiftDiscardDiagnostics(int discard) {
    if (discard != 0) {
        fatsift::DiscardDiagnostics();
    } else {
        fatsift::SetDiagnosticSink({});
    }
}
