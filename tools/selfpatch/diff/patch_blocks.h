// A patch of today's layout made from its triples as it is read, rather than
// held whole: a large pair's patch is about as large as its new file (300 MB on
// a chromium update), and the differ need only compress it and prove it. The
// blocks are the bytes WritePatch lays out, a piece at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "diff/diff.h"
#include "patch/patch.h"

namespace sp::vendor {

enum class PatchBlockKind { kControl, kDiff, kExtra };

// One block of the patch that `triples` make from the old side (`old_size`
// bytes read through `old_side`: the old file, or its projection) to
// `new_file`, read from its start. Next returns -1 when the old side cannot be
// read, and 0 past the block's end.
class TripleBlock : public PatchBlockSource {
  public:
    TripleBlock(PatchBlockKind kind, const std::vector<Triple>& triples, OldFileSource& old_side,
                int64_t old_size, std::string_view new_file)
        : kind_(kind),
          triples_(triples),
          old_side_(old_side),
          old_size_(old_size),
          new_file_(reinterpret_cast<const uint8_t*>(new_file.data())) {}
    int64_t Next(int64_t max, const uint8_t** data) override;

  private:
    static constexpr int64_t kBuffer = int64_t{64} << 10;
    // The current triple's part of this block, and how much of it is read.
    int64_t PartLength() const;
    void NextTriple();

    PatchBlockKind kind_;
    const std::vector<Triple>& triples_;
    OldFileSource& old_side_;
    int64_t old_size_;
    const uint8_t* new_file_;
    size_t triple_ = 0;
    int64_t done_ = 0;                   // of the current triple's part
    int64_t new_pos_ = 0, old_pos_ = 0;  // where the current triple starts
    uint8_t buffer_[kBuffer];
};

// The sizes of the three blocks of the patch `triples` make.
struct TripleBlockSizes {
    int64_t control = 0, diff = 0, extra = 0;
};
TripleBlockSizes BlockSizesOf(const std::vector<Triple>& triples);

// The header of today's patch with blocks of `sizes` (kPatchHeaderSize bytes),
// from an old file of `old_size` bytes whose SHA-1 is `old_digest` (hexadecimal)
// to `new_file`.
std::string TriplePatchHeader(const TripleBlockSizes& sizes, int64_t old_size,
                              std::string_view old_digest, std::string_view new_file);

// The patch as one stream: `head` (its header, and what the kind puts before
// the blocks), then the three blocks. Next returns 0 past the end.
class TriplePatchStream : public PatchBlockSource {
  public:
    TriplePatchStream(std::string head, const std::vector<Triple>& triples, OldFileSource& old_side,
                      int64_t old_size, std::string_view new_file);
    int64_t Next(int64_t max, const uint8_t** data) override;
    uint64_t size() const { return size_; }

  private:
    std::string head_;  // its own copy
    TripleBlockSizes sizes_;
    TripleBlock control_, diff_, extra_;
    int part_ = 0;      // the head, then the blocks
    int64_t done_ = 0;  // of the current part
    uint64_t size_ = 0;
};

// Reads `stream` whole into `*patch`. False with a reason when memory cannot be
// had or the stream fails (its old side cannot be read).
bool ReadTriplePatch(TriplePatchStream& stream, std::string* patch, std::string* error);

// The installer's streaming applier for a patch's kind, given the patch's
// blocks (the caller binds the header, the old file and the rest).
using StreamApplier = std::function<PatchOutcome(const PatchSources& blocks, NewFileSink* sink)>;

// Proves the patch that `triples` make, before it is kept: `apply` rebuilds the
// new file from its blocks, made as they are read over `old_side`, and the
// result's SHA-1 must be `new_digest`'s. False with a reason otherwise.
bool ProveTriples(const std::vector<Triple>& triples, OldFileSource& old_side, int64_t old_size,
                  std::string_view new_file, std::string_view new_digest,
                  const StreamApplier& apply, std::string* error);

}  // namespace sp::vendor
