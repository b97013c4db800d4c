// The extra block of a byte patch comes last in the patch, so a patch that is
// still being decoded can be applied with its extra bytes left out (as zeros)
// and those put in once they are there. Where they go is known from the control
// block alone: FindExtraRuns finds it by running the applier itself over the
// control block, with the difference block and the old file as zeros and the
// extra block as ones; the bytes of the new file that come out as ones are the
// extra ones.
#pragma once

#include <cstdint>
#include <vector>

#include "patch/patch.h"

namespace sp::vendor {

// `length` bytes of the new file from `at` on come from the extra block; the
// runs follow each other in the new file and in the extra block alike.
struct ExtraRun {
    int64_t at = 0;
    int64_t length = 0;
};

// An extra block that stands in for one not there yet: zeros.
class ZeroBlock : public PatchBlockSource {
  public:
    int64_t Next(int64_t max, const uint8_t** data) override;
};

// The runs of the extra block in the new file of a patch of `length` bytes whose
// header ReadPatchHeader accepted, reading its control block through `control`
// (at its start). False when the applier refuses the control block or `control`
// fails.
bool FindExtraRuns(const PatchHeader& header, uint64_t length, PatchBlockSource* control,
                   std::vector<ExtraRun>* runs);

// The runs joined where at most `gap` bytes lie between them.
std::vector<ExtraRun> JoinRuns(const std::vector<ExtraRun>& runs, int64_t gap);

// Puts the `extra_size` bytes at `extra` where `runs` say, into the new file of
// `new_size` bytes at `out`. False (nothing written past the buffers) when the
// runs reach past either.
bool PlaceExtraRuns(const std::vector<ExtraRun>& runs, const uint8_t* extra, int64_t extra_size,
                    uint8_t* out, int64_t new_size);

}  // namespace sp::vendor
