// A windowed patch's chunks are independent once listed: `apply` rebuilds
// several at once, each with a decoder of its own, where the installer, within
// its memory bound, decodes them one after the other.
#pragma once

#include <cstdint>

#include "patch/patch.h"

namespace sp::vendor {

// Rebuilds the new file of a windowed patch wholly in memory and the whole old
// file, on up to `threads` threads, into `out` (the header's NewSize bytes).
// The sink is given the new file front to back, from this thread, as its front
// is rebuilt: where its rooms are `out` itself, nothing is copied. The results
// of ApplyWindowedPatchToSink; of several damaged chunks, the first one's tells.
PatchOutcome ApplyWindowedPatchOnThreads(PatchBytes patch, const uint8_t* old_data,
                                         int32_t old_size, uint8_t* out, int threads,
                                         NewFileSink* sink);

}  // namespace sp::vendor
