// The executable-aware differ: the patch kind of src/patch/exe_patch.h, made for
// programs the applier understands (exe_image.h), and the choice between it and
// today's byte-level patch.
//
// The map of old addresses to new ones comes from today's differ run over both
// programs with their code's operands zeroed: each of its difference runs pairs a
// stretch of the old file with one of the new, and so tells where that code or
// data went, however much the references in it changed. Where corresponding
// references in those runs name targets that the map sends elsewhere, each such
// target gets a range of its own. The old file is then projected through the
// map with the applier's own code, and today's differ runs again, from the
// projection to the new file.
//
// The two files are passed as buffers that the differ changes while it matches
// them (the operands zeroed in place, so that a pair of large programs needs no
// copies) and gives back as they were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "diff/progress_fn.h"
#include "patch/any_patch.h"

namespace sp::vendor {

using sp::PatchKind;
using sp::PatchKindName;

// The kind of the patch `patch` (by its magic): true when it is one.
bool PatchKindOf(std::string_view patch, PatchKind* kind);

// Makes the executable-aware patch from `*old_data` to `*new_data`, with today's
// patch between them (`byte_patch`) held beside. False with an
// empty `*error` when the old or the new file is not a program the applier
// understands or passes its limits; false with a reason when memory cannot be
// had or the patch fails its check (it is applied with the installer's applier
// before it is returned, like every patch).
bool MakeExePatch(std::string* old_data, std::string* new_data, std::string_view byte_patch,
                  std::string* patch, std::string* error, const ProgressFn& progress = {});

// The bytes a patch takes as a package stores it: its LZMA-compressed size.
size_t StoredPatchSize(std::string_view patch);

// Makes today's patch and, for programs, the executable-aware one, and keeps
// the one that is smaller as the package stores it (StoredPatchSize); `*kind`
// tells which. Where that patch still stores much of
// the new file as new bytes (a sixteenth) or copies it in short pieces (64 bytes
// or less on average), in a file of 1 MiB or more, the windowed patch
// (windowed_diff.h) is made from its copies too, and taken where it is smaller.
// False as MakePatch. The environment variable
// SELFPATCH_DIFF_KIND=bytes leaves the other kinds out, =executable takes that
// kind wherever it can be made, whatever its size, and =windowed makes the
// windowed patch from the smaller of the two others and takes it. For a pair
// of 256 MiB or more (both files), the map is made first, and neither patch is
// held whole: each is compressed as it is made (the second stopped once it is
// no smaller), and the smaller given back: the same choice, in less memory
// (SELFPATCH_DIFF_LEAN=1 makes any pair so).
bool MakeBestPatch(std::string* old_data, std::string* new_data, std::string* patch,
                   PatchKind* kind, std::string* error, const ProgressFn& progress = {});

// CheckPatch (diff.h) for either kind.
bool CheckAnyPatch(std::string_view patch, std::string_view old_data, std::string* result,
                   std::string* error);

}  // namespace sp::vendor
