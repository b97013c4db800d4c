// The executable-aware patch: a patch of today's format (patch.h) made not
// against the old file itself but against its projection, the old file with
// every reference (exe_image.h) rewritten to the value it is predicted to take
// in the new version. The prediction is a map of old addresses to new ones,
// stored in the patch as ranges; the references themselves are found again in
// the old file by the applier, with the differ's own code. Moved code then
// matches the new code byte for byte, and the patch carries only what the
// prediction does not give. docs/exe-patch.md describes the format.
//
// Layout: the 120-byte header of today's patch with the magic "*SPEXE1*" (its
// ControlSize, DiffSize, OldSize, OldDigest, NewSize and NewDigest as there; the
// digests are those of the real old and new files), a PatchInt TransformSize, the
// transform block of that many bytes, then the control, difference and extra
// blocks of the patch against the projection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "patch/exe_image.h"
#include "patch/patch.h"

namespace sp {

constexpr char kExePatchMagic[] = "*SPEXE1*";
// The header and the PatchInt TransformSize.
constexpr size_t kExePatchHeaderSize = kPatchHeaderSize + kPatchIntSize;
constexpr size_t kExeTransformHeaderSize = 16;
// The largest transform block, and the most ranges it may hold (12 bytes each in
// memory, and at most 4 more for the index by address).
constexpr int64_t kExeMaxTransformSize = int64_t{8} << 20;
constexpr uint32_t kExeMaxRanges = uint32_t{1} << 20;

// True when the `length` bytes at `patch` start with the new kind's magic.
bool IsExePatch(const uint8_t* patch, size_t length);

// Reads and checks the header of an executable-aware patch of `length` bytes
// (only its first kExePatchHeaderSize bytes need be at `patch`): the magic, a
// TransformSize in [kExeTransformHeaderSize, kExeMaxTransformSize] that fits in
// the patch, and then everything ReadPatchHeader checks of the patch that
// follows the transform. `*header` then holds the fields as today's header,
// `*transform_size` the transform's length. False otherwise.
bool ReadExePatchHeader(const uint8_t* patch, size_t length, PatchHeader* header,
                        int64_t* transform_size);

// The length that ApplyPatchStreams takes for the patch behind the transform.
inline uint64_t ExeInnerLength(uint64_t length, int64_t transform_size) {
    return length - kPatchIntSize - static_cast<uint64_t>(transform_size);
}

// The map of old addresses to new ones: sorted, disjoint ranges of old
// addresses, each moved by its own distance (modulo 2^32).
struct ExeTransform {
    ExeFormat format = ExeFormat::kNone;
    ExeScan scan = ExeScan::kCode;
    uint32_t reference_count = 0;  // the candidates the scan finds in the old file
    uint32_t range_count = 0;
    std::unique_ptr<uint32_t[]> starts;
    std::unique_ptr<uint32_t[]> lengths;
    std::unique_ptr<uint32_t[]> moves;
    // An index into the ranges by address: bucket b holds the first range that
    // starts at (b << bucket_shift) or later, so an address's range is searched
    // among the few between its bucket's and the next one's. At most as many
    // buckets as ranges, and two more.
    std::unique_ptr<uint32_t[]> buckets;
    uint32_t bucket_shift = 0;
    uint64_t end = 0;  // where the last range ends; no range holds an address past it
};

enum class ExeOutcome { kReady, kRejected, kOldUnreadable, kNoMemory };

// Reads a transform block of `size` bytes: kRejected when it is not sound (an
// unknown format or scan, counts over the limits, ranges out of order or past 2^32, a
// block that ends early or runs on), kNoMemory when its ranges cannot be had.
ExeOutcome ReadExeTransform(const uint8_t* bytes, size_t size, ExeTransform* transform);

// Where `address` goes by the map; false where no range holds it.
bool MapExeAddress(const ExeTransform& transform, uint32_t address, uint32_t* mapped);

// The references of the old file, as the applier needs them.
struct ExeReferences {
    ExeImage image;
    ExeRefList list;
};

// The most memory the applier takes for a transform's map and references
// (beside the 16 KiB buffer of the projection): what the engine gives up of
// its cache of the old file.
size_t ExeWorkingMemory(const ExeTransform& transform);

// Finds the references of the old file (`size` bytes behind `old_file`):
// kRejected when it is not the kind of program the transform names, the scan
// finds another number of them than the transform counts (the patch was not
// made for this file) or their list would pass kExeMaxListMemory,
// kOldUnreadable when it cannot be read, kNoMemory.
ExeOutcome PrepareExeReferences(OldFileSource& old_file, int64_t size,
                                const ExeTransform& transform, ExeReferences* references);

// The projection of the old file: its bytes, with every reference rewritten to
// where the map sends it (those whose ends the map does not hold stay as they
// are). Reads the old file through `raw`.
class ExeProjection : public OldFileSource {
  public:
    ExeProjection(OldFileSource& raw, int64_t size, const ExeTransform& transform,
                  const ExeReferences& references)
        : raw_(raw), size_(size), transform_(transform), references_(references) {}
    int64_t View(int64_t position, int64_t max, const uint8_t** data) override;

  private:
    static constexpr int64_t kBuffer = int64_t{16} << 10;
    OldFileSource& raw_;
    int64_t size_;
    const ExeTransform& transform_;
    const ExeReferences& references_;
    uint8_t buffer_[kBuffer];
};

// Rebuilds the new file from an executable-aware patch wholly in memory and the
// whole old file, as ApplyPatchToSink does for today's patches: kRejected also
// for a header, a transform or references that do not fit (and when memory for
// them cannot be had).
PatchOutcome ApplyExePatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                 NewFileSink* sink);

// The same with the patch's blocks read through `blocks` (its control,
// difference and extra blocks; its old file and size are taken from
// `old_data`): `header` and the `transform_size` bytes of `transform` are the
// patch's, `inner_length` its length from the control block on plus the header
// (ExeInnerLength). For a patch made as it is read (the differ's proof).
PatchOutcome ApplyExePatchStreams(const PatchHeader& header, const uint8_t* transform,
                                  int64_t transform_size, uint64_t inner_length,
                                  PatchSources blocks, const uint8_t* old_data, int32_t old_size,
                                  NewFileSink* sink);

}  // namespace sp
