// The library's entry points and everything a host compiles against.
#pragma once

#include "fatsift/export.h"
#include "fatsift/found_volume_info.h"
#include "fatsift/node_archive.h"
#include "fatsift/partition_candidate.h"
#include "fatsift/result_codes.h"
#include "fatsift/result_sink.h"
#include "fatsift/scan_replay.h"
#include "fatsift/search_callback.h"
#include "fatsift/search_controller.h"
#include "fatsift/search_notifier.h"
#include "fatsift/search_progress.h"
#include "fatsift/sector_reader.h"
#include "fatsift/signature_index.h"
#include "fatsift/types.h"

extern "C" {

// Creates a complete (deep) searcher and stores it in *out; the host destroys it through
// its virtual destructor. The return value carries nothing.
FATSIFT_API int QvCreateFATSearcher(fatsift::ICompleteFileSystemSearchController** out);

// Creates a quick searcher with every field at its default and stores it in *out.
FATSIFT_API int QvCreateFATQuickSearcher(fatsift::IQuickFileSystemSearchController** out);

// With a non-zero `discard`, the complete search's geometry and FAT-analysis lines are
// dropped (and not even formatted); with 0 they go to standard output again, the default.
// The lines are diagnostics for developers: the fatsift command drops them unless --debug.
FATSIFT_API void FatsiftDiscardDiagnostics(int discard);

// The library's version text.
FATSIFT_API const char* FatsiftVersion();
}
