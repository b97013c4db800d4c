// The patch generator: turns two versions of a file into a patch of the format
// that the installer applies (src/patch/patch.h).
//
// bsdiff-style: a suffix array of the old file (libdivsufsort), a forward scan of
// the new file for approximate matches, each extended forwards and backwards,
// written as control triples, a difference block (new minus old over each
// approximate match, mostly zeros) and an extra block (new bytes copied as they
// stand). The blocks are stored uncompressed: the package's deflate, or the
// gzip wrapper of `selfpatch diff`, compresses them.
//
// Memory: the suffix array (4 bytes per old byte) beside the two files while
// matching, then the patch; nothing else grows with the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "diff/progress_fn.h"
#include "patch/patch.h"

namespace sp::vendor {

// Files this large or larger are outside the format's applier (sizes are 32-bit).
constexpr size_t kMaxDiffFileSize = 0x7FFFFFFF;

// One step of the control block: `diff_length` bytes made from the old file
// (new = old + difference), then `extra_length` bytes as they stand, then the
// position in the old file moved by `old_seek`.
struct Triple {
    int32_t diff_length;
    int32_t extra_length;
    int64_t old_seek;
};

// Builds a patch that turns `old_data` into `new_data`: header with both sizes and
// both SHA-1 digests, control, difference and extra blocks. Before returning, the
// patch is applied with the installer's ApplyPatch and the result's SHA-1 is
// compared with the new file's; a patch that fails that check is never returned.
// Returns false with a one-line reason in `*error` when a file is 2 GiB or
// larger, memory cannot be had, or the check fails. `progress` is told the bytes
// of the new file scanned (from another thread while this one waits).
// The scan runs on several threads when the machine has them; the patch is the
// same whatever their number.
bool MakePatch(std::string_view old_data, std::string_view new_data, std::string* patch,
               std::string* error, const ProgressFn& progress = {});

// MakePatch for a caller that holds `held` bytes of memory beside the two files
// (the executable-aware differ: the real old file beside its projection, and
// what it keeps of the byte-level patch): the index of the old file keeps that
// much less for itself. An existing `*patch`'s capacity is kept where the patch
// fits in it.
bool MakePatchBeside(std::string_view old_data, std::string_view new_data, int64_t held,
                     std::string* patch, std::string* error, const ProgressFn& progress = {});

// The differ's matching alone: the triples of the patch that MakePatchBeside
// would write, with `held` bytes held beside the two files. False with a reason
// as MakePatch.
bool MatchFiles(std::string_view old_data, std::string_view new_data, int64_t held,
                std::vector<Triple>* triples, std::string* error, const ProgressFn& progress = {});

// MakePatchBeside for a large pair, whose patch (about as large as the new file)
// is never held whole: it is proven with the installer's streaming applier, its
// blocks made as they are read, and compressed into `*packed` (the .lzma file
// LzmaFileCompress makes of it) in the same way.
bool MakePackedPatch(std::string_view old_data, std::string_view new_data, int64_t held,
                     std::string* packed, std::string* error, const ProgressFn& progress = {});

// Applies `patch` to `old_data` with ApplyPatch and checks the header against both
// ends: the old file's size and SHA-1 before, the result's SHA-1 after. Fills
// `*result` (when not null) with the rebuilt file. False with a reason otherwise.
bool CheckPatch(std::string_view patch, std::string_view old_data, std::string* result,
                std::string* error);

// What CheckPatch does once a patch's header is read, for either kind: the old
// file against the header, then `apply` (the kind's applier over whole buffers)
// with the result's SHA-1 against the header's.
using WholeBufferApplier = PatchOutcome (*)(PatchBytes patch, const uint8_t* old_data,
                                            int32_t old_size, NewFileSink* sink);
bool CheckPatchWith(std::string_view patch, const PatchHeader& header, WholeBufferApplier apply,
                    std::string_view old_data, std::string* result, std::string* error);

}  // namespace sp::vendor
