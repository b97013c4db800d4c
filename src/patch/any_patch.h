// The three kinds of patch, told apart by their magic: today's, the
// executable-aware one (exe_patch.h) and the windowed one (windowed_patch.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "patch/patch.h"

namespace sp {

enum class PatchKind { kBytes, kExecutable, kWindowed };

// "bytes", "executable" or "windowed", as the tools print it.
const char* PatchKindName(PatchKind kind);

// The kind the magic names; today's for anything else (whose reader refuses it).
PatchKind KindOfPatch(const uint8_t* patch, size_t length);

// The header of any kind, checked as its own reader checks it.
bool ReadAnyPatchHeader(const uint8_t* patch, size_t length, PatchHeader* header);

// Rebuilds the new file from a patch of any kind wholly in memory and the whole
// old file, handing it to `sink` (kRejected for a header its reader refuses).
PatchOutcome ApplyAnyPatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                 NewFileSink* sink);

// As ApplyPatch, for any kind (same REQUIRES, same results).
PatchOutcome ApplyAnyPatch(PatchBytes patch, const uint8_t* old_data, uint8_t* output,
                           int32_t old_size);

}  // namespace sp
