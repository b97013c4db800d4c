/*
 * Tells the three patch kinds apart by their magic and sends each call to that kind's own reader
 * or applier. KindOfPatch picks the kind, and every other function here switches on it, so a new
 * kind needs a case in each. ApplyAnyPatch writes into a caller's buffer by wrapping it as a sink
 * sized from the header.
 */
#include "patch/any_patch.h"

#include "patch/exe_patch.h"
#include "patch/memory_streams.h"
#include "patch/windowed_patch.h"

namespace sp {

// kBytes breaks out of the switch so the return after it also answers any value outside the enum.
const char* PatchKindName(PatchKind kind) {
    switch (kind) {
        case PatchKind::kExecutable:
            return "executable";
        case PatchKind::kWindowed:
            return "windowed";
        case PatchKind::kBytes:
            break;
    }
    return "bytes";
}

PatchKind KindOfPatch(const uint8_t* patch, size_t length) {
    // The executable magic is tried before the windowed one, and anything matching neither counts
    // as today's kind.
    if (IsExePatch(patch, length)) return PatchKind::kExecutable;
    if (IsWindowedPatch(patch, length)) return PatchKind::kWindowed;
    return PatchKind::kBytes;
}

bool ReadAnyPatchHeader(const uint8_t* patch, size_t length, PatchHeader* header) {
    switch (KindOfPatch(patch, length)) {
        case PatchKind::kExecutable: {
            int64_t transform_size = 0;
            // Only the shared header fields are wanted, so the transform size is read and dropped.
            return ReadExePatchHeader(patch, length, header, &transform_size);
        }
        case PatchKind::kWindowed: {
            WindowedHeader windowed;
            if (!ReadWindowedPatchHeader(patch, length, &windowed)) return false;
            *header = windowed.fields;
            return true;
        }
        case PatchKind::kBytes:
            break;
    }
    return ReadPatchHeader(patch, length, header);
}

PatchOutcome ApplyAnyPatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                 NewFileSink* sink) {
    switch (KindOfPatch(patch.data, patch.size)) {
        case PatchKind::kExecutable:
            return ApplyExePatchToSink(patch, old_data, old_size, sink);
        case PatchKind::kWindowed:
            return ApplyWindowedPatchToSink(patch, old_data, old_size, sink);
        case PatchKind::kBytes:
            break;
    }
    return ApplyPatchToSink(patch, old_data, old_size, sink);
}

PatchOutcome ApplyAnyPatch(PatchBytes patch, const uint8_t* old_data, uint8_t* output,
                           int32_t old_size) {
    // Today's kind has its own buffer applier; the others first need the header's new_size to
    // bound the MemoryOutput over `output`.
    if (KindOfPatch(patch.data, patch.size) == PatchKind::kBytes)
        return ApplyPatch(patch, old_data, output, old_size);
    PatchHeader header;
    if (!ReadAnyPatchHeader(patch.data, patch.size, &header)) return PatchOutcome::kRejected;
    MemoryOutput sink(output, header.new_size);
    return ApplyAnyPatchToSink(patch, old_data, old_size, &sink);
}

}  // namespace sp
