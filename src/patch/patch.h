// The binary patch format and its applier.
//
// A patch turns one exact version of a file into another. Layout: a 120-byte
// header (magic "*TARNEL*", ControlSize, DiffSize, OldSize, OldDigest, NewSize,
// NewDigest), then the control block (triples of DiffLength, ExtraLength,
// OldSeek), the difference block and the extra block, which runs to the end of
// the patch. Every number is a PatchInt: 8 bytes, sign and magnitude, least
// significant byte first.
//
// One applier, two ways to feed it: ApplyPatchStreams reads the three blocks
// front to back from sources of their own, the old file where the triples point,
// and hands the new file on as it is made, so that its memory stays a few buffers
// whatever the sizes (the installer); ApplyPatch is the same over whole buffers.
// The applier never reads or writes outside what it is given: a short,
// inconsistent or non-progressing patch is rejected, never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sp {

constexpr size_t kPatchHeaderSize = 120;
constexpr char kPatchMagic[] = "*TARNEL*";
constexpr size_t kPatchMagicLength = 8;
constexpr size_t kPatchIntSize = 8;
constexpr size_t kPatchTripleSize = 3 * kPatchIntSize;

// The largest NewSize (and old position) the applier works with: files stay below 2 GiB.
constexpr int64_t kPatchMaxSize = INT32_MAX;

// Header field offsets.
constexpr size_t kPatchControlSizeAt = 8;
constexpr size_t kPatchDiffSizeAt = 16;
constexpr size_t kPatchOldSizeAt = 24;
constexpr size_t kPatchOldDigestAt = 32;
constexpr size_t kPatchNewSizeAt = 72;
constexpr size_t kPatchNewDigestAt = 80;
constexpr size_t kPatchDigestLength = 40;

// Reads the PatchInt at `bytes` (8 bytes): sign and magnitude, little-endian.
// Every pattern is valid; a set sign bit with a zero magnitude reads as 0.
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

// Reads the header fields of a patch of `length` bytes as stored, checking only
// that the whole header is there: false when `patch` is null or holds fewer than
// kPatchHeaderSize bytes (the fields are then unspecified). Nothing else is
// checked, not even the magic: this is for a caller whose checks come in an order
// of its own (the installer tells a wrong old file before a damaged patch).
bool ReadPatchHeaderFields(const uint8_t* patch, size_t length, PatchHeader* header);

// Reads the header of a patch of `length` bytes (only its first kPatchHeaderSize
// bytes need be at `patch`) and checks what the applier relies on before any
// triple: the patch holds the whole header, the magic is right, ControlSize and
// DiffSize are not negative and their blocks lie inside the patch, NewSize is in
// [0, kPatchMaxSize], and the blocks can make NewSize bytes at all (each new byte
// comes from one difference or extra byte, and a first triple must fit in the
// control block). On true the caller may allocate `new_size` bytes for the
// output. On false the fields are unspecified. OldSize and the digests are
// returned as stored and not checked.
bool ReadPatchHeader(const uint8_t* patch, size_t length, PatchHeader* header);

// The length of the extra block of a patch of `length` bytes whose header
// ReadPatchHeader accepted.
int64_t PatchExtraSize(const PatchHeader& header, uint64_t length);

// What an applier did.
enum class PatchOutcome {
    kApplied,          // the sink (or output) took the NewSize bytes of the new file
    kRejected,         // the patch is unsound
    kBlockUnreadable,  // a block source failed
    kOldUnreadable,    // the old file source failed
    kSinkFailed,       // the sink refused bytes
};

// The whole patch in memory: the applier takes its length from here, so the
// patch's own bounds are always known.
struct PatchBytes {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Rebuilds the new file from the old one, in the parameter order of the format's
// definition: the patch, the old file, the output, the old file's size.
// REQUIRES: `output` holds at least NewSize bytes (read with ReadPatchHeader
// first) and overlaps neither the patch nor the old file; `old_data` holds
// `old_size` bytes (a negative `old_size` counts as an empty old file).
// Returns kApplied when `output` holds the NewSize bytes of the new file,
// kRejected otherwise (content of `output` then undefined). Rejected: every
// header that ReadPatchHeader refuses (nothing is written then); a triple not
// wholly inside the control block, so also a control block that ends before
// NewSize is reached; a negative DiffLength or ExtraLength; a copy past NewSize
// or past the end of the difference or extra block; a triple with DiffLength
// and ExtraLength both 0 while the output is incomplete; an old position that
// leaves the 32-bit signed range. Bytes of the old file are added only where the
// old position lies inside it; elsewhere the difference bytes stand unchanged.
PatchOutcome ApplyPatch(PatchBytes patch, const uint8_t* old_data, uint8_t* output,
                        int32_t old_size);

// ---- The applier over sources ------------------------------------------------

// One block of the patch (control, difference or extra), read front to back.
class PatchBlockSource {
  public:
    virtual ~PatchBlockSource() = default;
    // Makes the next bytes of the block available at `*data`: at least 1 and at
    // most `max` (> 0) of them, valid until the next call. Returns their number,
    // or -1 when they cannot be read. The applier never asks past the block.
    virtual int64_t Next(int64_t max, const uint8_t** data) = 0;
};

// The old file, read where the triples point.
class OldFileSource {
  public:
    virtual ~OldFileSource() = default;
    // Makes bytes of the old file from `position` on available at `*data`: at
    // least 1 and at most `max` (> 0) of them, valid until the next call. Returns
    // their number, or -1 when they cannot be read. The applier asks only inside
    // the old file.
    virtual int64_t View(int64_t position, int64_t max, const uint8_t** data) = 0;
};

// Where the new file goes, in order.
class NewFileSink {
  public:
    virtual ~NewFileSink() = default;
    // Room for the next bytes of the new file: at least 1 byte, its size in
    // `*size`. Null when nothing more can be taken (the apply then stops).
    virtual uint8_t* Room(int64_t* size) = 0;
    // The first `count` bytes of the last room hold the next bytes of the new
    // file; the room is given up. False when they cannot be taken (the apply
    // then stops).
    virtual bool Fill(int64_t count) = 0;
    // True when the rooms are one large buffer written once and read later:
    // the applier then writes past the caches.
    virtual bool WritesPastCaches() const { return false; }
};

struct PatchSources {
    PatchBlockSource* control = nullptr;  // at the start of the control block
    PatchBlockSource* diff = nullptr;     // at the start of the difference block
    PatchBlockSource* extra = nullptr;    // at the start of the extra block
    OldFileSource* old_file = nullptr;
    int32_t old_size = 0;  // a negative size counts as an empty old file
};

// Rebuilds the new file of a patch of `length` bytes whose header ReadPatchHeader
// accepted, as ApplyPatch does (the same rejections, the same output), reading
// the blocks and the old file through `sources` and handing the new file to
// `sink` in its order. On anything but kApplied the sink has taken a beginning
// of the new content, or wrong content, and the caller discards it.
PatchOutcome ApplyPatchStreams(const PatchHeader& header, uint64_t length,
                               const PatchSources& sources, NewFileSink* sink);

// ApplyPatchStreams over a whole patch and a whole old file in memory (what
// ApplyPatch is, with any sink): kRejected also for a header that ReadPatchHeader
// refuses. REQUIRES as ApplyPatch, but for the output.
PatchOutcome ApplyPatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                              NewFileSink* sink);

}  // namespace sp
