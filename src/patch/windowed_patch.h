// The windowed patch: for programs far apart, where the new code is the old code
// recompiled and differs from it in short stretches all over. The new file is
// cut into chunks of ChunkSize bytes (the last one holds the rest), and each
// chunk is an LZMA stream whose decoder starts with a dictionary of its own:
// the pieces of the old file that the differ found the chunk copies from. A new
// stretch may then copy a few bytes from anywhere in those pieces, which today's
// patch, whose new bytes are compressed on their own, cannot. With an executable
// transform (exe_patch.h) the pieces are read from the old file's projection.
// docs/windowed-patch.md describes the format.
//
// Layout: the 120-byte header of today's patch with the magic "*SPWIN1*", whose
// ControlSize and DiffSize fields hold ChunkSize and DictionaryLimit (the most
// bytes any chunk's pieces come to); a PatchInt TransformSize (0: none); the
// 5 LZMA property bytes of every chunk's stream; the transform block; then for
// each chunk, in order: its piece count, each piece's gap from the end of the
// one before (from 0 for the first) and its length, its stream's size (all
// unsigned LEB128 numbers of at most 32 bits), and the stream (raw LZMA, no end
// marker, exactly the chunk's bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "patch/exe_patch.h"
#include "patch/lzma_decoder.h"
#include "patch/memory_streams.h"
#include "patch/patch.h"

namespace sp {

constexpr char kWindowedPatchMagic[] = "*SPWIN1*";
// The header, TransformSize and the LZMA properties; the transform follows.
constexpr size_t kWindowedHeaderSize = kPatchHeaderSize + kPatchIntSize + lzma::kPropertiesSize;
// A chunk and its dictionary together: the decoder's window, which bounds the
// applier's memory (beside the transform's, as for the executable-aware patch).
constexpr int64_t kWindowedMaxWindow = int64_t{48} << 20;

// True when the `length` bytes at `patch` start with the windowed kind's magic.
bool IsWindowedPatch(const uint8_t* patch, size_t length);

struct WindowedHeader {
    PatchHeader fields;  // control_size and diff_size are 0
    int64_t chunk_size = 0;
    int64_t dictionary_limit = 0;
    int64_t transform_size = 0;
    uint8_t properties[lzma::kPropertiesSize] = {};
};

// Reads and checks the header of a windowed patch of `length` bytes (only its
// first kWindowedHeaderSize bytes need be at `patch`): the magic; ChunkSize of at
// least 1 and DictionaryLimit of at least 0, together at most kWindowedMaxWindow;
// TransformSize 0 or in [kExeTransformHeaderSize, kExeMaxTransformSize] and
// inside the patch; NewSize in [0, kPatchMaxSize]; properties the decoder takes.
// False otherwise (the fields are then unspecified). OldSize and the digests are
// returned as stored and not checked.
bool ReadWindowedPatchHeader(const uint8_t* patch, size_t length, WindowedHeader* header);

// Where the chunks start in a patch with this header.
inline uint64_t WindowedChunksAt(const WindowedHeader& header) {
    return kWindowedHeaderSize + static_cast<uint64_t>(header.transform_size);
}

// The decoder the applier needs (its window: ChunkSize + DictionaryLimit). Empty
// when memory cannot be had.
lzma::DecoderHandle CreateWindowedDecoder(const WindowedHeader& header);

// Rebuilds the new file of a patch whose header ReadWindowedPatchHeader
// accepted: `chunks` reads the `chunks_length` bytes from WindowedChunksAt on,
// `source` is the old file of `old_size` bytes (or its projection), `decoder`
// is CreateWindowedDecoder's. The results of ApplyPatchStreams. Rejected: a
// piece that is empty, leaves the old file or takes the dictionary past its
// limit; a stream that runs past the patch, is damaged, makes fewer bytes than
// its chunk or does not end right after them; bytes after the last chunk.
PatchOutcome ApplyWindowedPatchStreams(const WindowedHeader& header, uint64_t chunks_length,
                                       PatchBlockSource& chunks, OldFileSource& source,
                                       int32_t old_size, lzma::Decoder& decoder, NewFileSink* sink);

// Where one chunk lies, for appliers that decode several at once.
struct WindowedChunk {
    uint64_t at = 0;      // its piece list, from the start of the chunks
    uint64_t length = 0;  // the piece list, the stream's size and the stream
    int64_t new_at = 0;   // where its bytes go in the new file
    int64_t size = 0;
};

// Lists the chunks of a windowed patch whose `chunks_length` bytes from
// WindowedChunksAt on are at `chunks`, reading their numbers and skipping their
// streams: `found` is called with each in order. kRejected when a number is
// damaged, a stream runs past the patch or bytes follow the last chunk, and
// when `found` returns false. The pieces are checked by ApplyWindowedChunk.
using ChunkFound = bool (*)(const WindowedChunk& chunk, void* context);
PatchOutcome ListWindowedChunks(const WindowedHeader& header, const uint8_t* chunks,
                                uint64_t chunks_length, ChunkFound found, void* context);

// Rebuilds one listed chunk into `out` (its `size` bytes), with the checks of
// ApplyWindowedPatchStreams. Chunks are independent: each may be rebuilt on a
// thread of its own, with a decoder and a `source` of its own.
PatchOutcome ApplyWindowedChunk(const WindowedHeader& header, const uint8_t* chunks,
                                const WindowedChunk& chunk, OldFileSource& source, int32_t old_size,
                                lzma::Decoder& decoder, uint8_t* out);

// The old file in memory as a windowed patch reads its pieces: the file itself,
// or its projection where the patch has a transform.
class WindowedOldFile {
  public:
    // Reads the header of `patch` (wholly in memory) into `*header`, then its
    // transform, and finds the old file's references. kRejected or
    // kOldUnreadable as ApplyWindowedPatchToSink.
    PatchOutcome Prepare(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                         WindowedHeader* header);
    // The same for the old file and a transform block of `transform_size`
    // bytes (0: none) given on their own (the differ, before the patch is
    // written). kRejected when the transform is not sound or does not fit the
    // old file.
    PatchOutcome PrepareTransform(const uint8_t* old_data, int32_t old_size,
                                  const uint8_t* transform, size_t transform_size);
    int32_t size() const { return size_; }

    // What one thread reads the pieces through (a projection keeps a buffer).
    class Reader {
      public:
        explicit Reader(const WindowedOldFile& file);
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;
        // Null when memory for the projection cannot be had.
        OldFileSource* source() { return source_; }

      private:
        MemoryOldFile raw_;
        std::unique_ptr<ExeProjection> projection_;
        OldFileSource* source_ = nullptr;
    };

  private:
    const uint8_t* data_ = nullptr;
    int32_t size_ = 0;
    bool projected_ = false;
    ExeTransform transform_;
    ExeReferences references_;
};

// Rebuilds the new file from a windowed patch wholly in memory and the whole old
// file: kRejected also for a header or a transform that does not fit, and when
// memory cannot be had.
PatchOutcome ApplyWindowedPatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                      NewFileSink* sink);

}  // namespace sp
