// Module patch: the binary patch format and its in-memory applier.
//
// A patch turns one exact version of a file into another. Layout: a 120-byte
// header (magic "*TARNEL*", ControlSize, DiffSize, OldSize, OldDigest, NewSize,
// NewDigest), then the control block (triples of DiffLength, ExtraLength,
// OldSeek), the difference block and the extra block. Every number is a PatchInt:
// 8 bytes, sign and magnitude, least significant byte first.
//
// The applier never reads or writes outside the buffers it is given: a short,
// inconsistent or non-progressing patch is rejected, never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sp {

constexpr int32_t kPatchApplied = 0;
constexpr int32_t kPatchRejected = -1;

constexpr size_t kPatchHeaderSize = 120;
constexpr char kPatchMagic[] = "*TARNEL*";

// Header field offsets.
constexpr size_t kPatchControlSizeAt = 8;
constexpr size_t kPatchDiffSizeAt = 16;
constexpr size_t kPatchOldSizeAt = 24;
constexpr size_t kPatchOldDigestAt = 32;
constexpr size_t kPatchNewSizeAt = 72;
constexpr size_t kPatchNewDigestAt = 80;
constexpr size_t kPatchDigestLength = 40;

// Reads the PatchInt at `bytes` (8 bytes): sign and magnitude, little-endian.
int64_t ReadPatchInt(const uint8_t* bytes);

// Writes `value` as a PatchInt into 8 bytes at `out`.
// REQUIRES: value > INT64_MIN (the format has no encoding for it).
void WritePatchInt(int64_t value, uint8_t* out);

// The header fields of a patch, as stored.
struct PatchHeader {
    int64_t control_size = 0;
    int64_t diff_size = 0;
    int64_t old_size = 0;
    std::string old_digest;  // 40 characters, as stored
    int64_t new_size = 0;
    std::string new_digest;  // 40 characters, as stored
};

// Reads the header of a patch of `length` bytes. False when the patch is shorter
// than the header or its magic is wrong; the fields are then unspecified.
bool ReadPatchHeader(const uint8_t* patch, size_t length, PatchHeader* header);

// The whole patch in memory: the four-argument applier below takes its length
// from here, so the patch's own bounds are always known.
struct PatchBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Rebuilds the new file from the old one, in the parameter order of the format's
// definition: the patch, the old file, the output, the old file's size.
// REQUIRES: `output` holds at least NewSize bytes (read from the header first).
// Returns kPatchApplied when `output` holds the NewSize bytes of the new file,
// kPatchRejected otherwise (content of `output` then undefined). Rejected: a
// wrong magic; a patch shorter than its header; a negative ControlSize, DiffSize
// or NewSize, or NewSize of 2 GiB or more; blocks that do not fit in the patch;
// a triple outside the control block; a negative DiffLength or ExtraLength;
// copies past NewSize or past the end of the difference or extra block; a triple
// that makes no progress; an old position that leaves the 32-bit range.
int32_t ApplyPatch(PatchBytes patch, const uint8_t* old_data, uint8_t* output, int32_t old_size);

}  // namespace sp
