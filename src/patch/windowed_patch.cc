/*
 * Rebuilds a new file from a windowed patch. The header reuses the standard fields: the
 * ControlSize slot holds the chunk size and the DiffSize slot holds the dictionary limit. After it
 * come a transform and the decoder properties, then one record per chunk. Each record carries the
 * pieces of the old file that seed the decoder's window and the compressed stream of that chunk's
 * new bytes. ChunkReader walks the records, ReadDictionary and DecodeChunk fill and run the
 * decoder, and Output hands bytes to the sink. Every chunk restarts the decoder, so
 * ListWindowedChunks can locate chunks and ApplyWindowedChunk can decode any one of them alone.
 */
#include "patch/windowed_patch.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "patch/exe_patch.h"
#include "patch/memory_streams.h"

namespace sp {
namespace {

// The chunks' bytes, read front to back, never past their end.
class ChunkReader {
  public:
    // `length` is the total number of record bytes the source holds; the reader never asks it for
    // more.
    ChunkReader(PatchBlockSource& source, uint64_t length) : source_(source), left_(length) {}

    // The next bytes, at most `max`: false when the patch ends or cannot be read
    // (`*unreadable` tells which).
    bool Next(uint64_t max, const uint8_t** data, size_t* size) {
        // Only an exhausted piece triggers a source read, so bytes that Next offered but Take did
        // not consume are offered again.
        if (size_ == 0) {
            if (left_ == 0) return false;
            // The source is asked for at most 64 KiB at a time, and never for more than remains of
            // the block.
            const int64_t want = static_cast<int64_t>(std::min<uint64_t>(left_, kPiece));
            const int64_t got = source_.Next(want, &at_);
            // A source returning more than was asked would break the left_ accounting, so it
            // counts as unreadable just as a failure does.
            if (got <= 0 || got > want) {
                unreadable = true;
                return false;
            }
            size_ = static_cast<size_t>(got);
            left_ -= static_cast<uint64_t>(got);
        }
        *data = at_;
        *size = static_cast<size_t>(std::min<uint64_t>(max, size_));
        return true;
    }
    // Consumes `count` of the bytes the last Next offered; count must not exceed the size it
    // returned.
    void Take(size_t count) {
        at_ += count;
        size_ -= count;
    }
    // An unsigned LEB128 number of at most 32 bits.
    bool Varint(uint32_t* value) {
        uint64_t v = 0;
        // Seven bits per byte, at most five bytes (shifts 0 to 28). A sixth continuation byte ends
        // the loop and is rejected.
        for (int shift = 0; shift < 35; shift += 7) {
            const uint8_t* byte;
            size_t size;
            if (!Next(1, &byte, &size)) return false;
            Take(1);
            v |= uint64_t{*byte & 0x7Fu} << shift;
            if ((*byte & 0x80) == 0) {
                *value = static_cast<uint32_t>(v);
                // The fifth byte can carry bits above bit 31, so a value that decodes past
                // UINT32_MAX is refused.
                return v <= UINT32_MAX;
            }
        }
        // Falls through here with unreadable still false, so callers report kRejected rather than
        // kBlockUnreadable.
        return false;
    }
    // Counts bytes not yet consumed: those never fetched plus those still waiting in the current
    // piece.
    uint64_t Left() const { return left_ + size_; }

    bool unreadable = false;

  private:
    // left_ counts bytes not yet fetched from the source; at_ and size_ describe the unconsumed
    // rest of the current piece.
    static constexpr int64_t kPiece = int64_t{64} << 10;
    PatchBlockSource& source_;
    uint64_t left_;
    const uint8_t* at_ = nullptr;
    size_t size_ = 0;
};

// Puts the pieces of one chunk's dictionary at the start of the decoder's window:
// their count, then each one's gap and length.
PatchOutcome ReadDictionary(ChunkReader& chunks, OldFileSource& source, int64_t old_size,
                            int64_t limit, uint8_t* window, size_t* filled) {
    uint32_t count = 0;
    if (!chunks.Varint(&count))
        return chunks.unreadable ? PatchOutcome::kBlockUnreadable : PatchOutcome::kRejected;
    // `position` is a position in the old file, and `made` is the number of bytes already placed
    // in the window.
    int64_t position = 0, made = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t gap = 0, length = 0;
        if (!chunks.Varint(&gap) || !chunks.Varint(&length))
            return chunks.unreadable ? PatchOutcome::kBlockUnreadable : PatchOutcome::kRejected;
        // Each gap is measured from the end of the previous piece, and the first from 0. For
        // example, pieces (gap 10, length 4) then (gap 2, length 3) copy old bytes 10..13 and
        // 16..18, giving 7 window bytes.
        position += gap;
        // A zero length is refused, so every piece adds bytes. The window never takes more than
        // dictionary_limit old bytes.
        if (length == 0 || position + length > old_size || made + length > limit)
            return PatchOutcome::kRejected;
        // A View may return fewer bytes than asked, so each piece is copied in as many views as it
        // takes.
        for (int64_t end = position + length; position < end;) {
            const uint8_t* data;
            const int64_t got = source.View(position, end - position, &data);
            if (got <= 0 || got > end - position) return PatchOutcome::kOldUnreadable;
            std::memcpy(window + made, data, static_cast<size_t>(got));
            position += got;
            made += got;
        }
    }
    *filled = static_cast<size_t>(made);
    return PatchOutcome::kApplied;
}

// Where the new file goes: the sink's rooms, each filled before the next is asked.
class Output {
  public:
    explicit Output(NewFileSink* sink) : sink_(sink) {}
    // Room for at most `max` bytes; null when the sink takes no more.
    uint8_t* Room(int64_t max, size_t* size) {
        // A room is handed back to the sink only once it is full, so the sink sees rooms filled in
        // order.
        if (used_ == size_) {
            if (room_ != nullptr && !sink_->Fill(used_)) return nullptr;
            // Cleared before asking for the next room, so a failing Room call leaves Finish
            // nothing to fill twice.
            room_ = nullptr;
            int64_t got = 0;
            uint8_t* room = sink_->Room(&got);
            if (room == nullptr || got <= 0) return nullptr;
            room_ = room;
            size_ = got;
            used_ = 0;
        }
        *size = static_cast<size_t>(std::min(max, size_ - used_));
        return room_ + used_;
    }
    void Made(size_t count) { used_ += static_cast<int64_t>(count); }
    bool Finish() {
        // Hands back the last, possibly partial, room. When no room was ever taken there is
        // nothing to fill.
        const bool filled = room_ == nullptr || sink_->Fill(used_);
        room_ = nullptr;
        return filled;
    }

  private:
    NewFileSink* sink_;
    uint8_t* room_ = nullptr;
    int64_t size_ = 0, used_ = 0;
};

// What the decoder is given when the stream has no more bytes (never null).
const uint8_t kNoInput[1] = {};

// Decodes one chunk's stream, of `stream_size` bytes, into its `size` bytes.
PatchOutcome DecodeChunk(ChunkReader& chunks, uint64_t stream_size, int64_t size,
                         lzma::Decoder& decoder, Output& output) {
    uint64_t stream_left = stream_size;
    for (int64_t made = 0; made < size;) {
        // The decoder always gets a valid pointer, even with no input left, so it can keep
        // flushing output it already holds.
        const uint8_t* input = kNoInput;
        size_t input_size = 0;
        if (stream_left > 0 && !chunks.Next(stream_left, &input, &input_size))
            return chunks.unreadable ? PatchOutcome::kBlockUnreadable : PatchOutcome::kRejected;
        size_t room_size = 0;
        uint8_t* room = output.Room(size - made, &room_size);
        if (room == nullptr) return PatchOutcome::kSinkFailed;
        // Both sizes are in-out: on return, taken and got say how much input was consumed and how
        // much output was produced.
        size_t taken = input_size, got = room_size;
        const lzma::Status status = lzma::Decode(decoder, input, &taken, room, &got);
        chunks.Take(taken);
        stream_left -= taken;
        output.Made(got);
        made += static_cast<int64_t>(got);
        // A decoder with no input left that makes no progress can never finish the chunk, so the
        // chunk is rejected instead of retried.
        if (status == lzma::Status::kDataError || (status == lzma::Status::kEnded && made < size) ||
            (taken == 0 && got == 0 && stream_left == 0))
            return PatchOutcome::kRejected;
    }
    // The stream ends where its chunk does, and the patch says so.
    for (;;) {
        const uint8_t* input = kNoInput;
        size_t input_size = 0;
        if (stream_left > 0 && !chunks.Next(stream_left, &input, &input_size))
            return chunks.unreadable ? PatchOutcome::kBlockUnreadable : PatchOutcome::kRejected;
        size_t taken = input_size;
        // Once all `size` bytes are out, the rest of the stream must be exactly the end of the
        // compressed data.
        const lzma::EndStatus end = lzma::CheckEnd(decoder, input, &taken);
        chunks.Take(taken);
        stream_left -= taken;
        // Accepted only when the end was reached with every stream byte consumed, so trailing
        // bytes inside a stream are rejected.
        if (end == lzma::EndStatus::kEnded && stream_left == 0 && taken == input_size)
            return PatchOutcome::kApplied;
        if (end != lzma::EndStatus::kNeedInput || stream_left == 0) return PatchOutcome::kRejected;
    }
}

// One chunk: its dictionary put in the decoder's window, then its stream of
// `size` bytes decoded.
PatchOutcome ApplyChunk(const WindowedHeader& header, ChunkReader& reader, OldFileSource& source,
                        int32_t old_size, int64_t size, lzma::Decoder& decoder, Output& output) {
    // Restarting first lets every chunk decode independently of the chunks before it.
    lzma::Restart(decoder);
    size_t filled = 0;
    // A negative old size is treated as an empty old file, so any dictionary piece is rejected.
    PatchOutcome outcome = ReadDictionary(reader, source, std::max<int32_t>(old_size, 0),
                                          header.dictionary_limit, lzma::Window(decoder), &filled);
    if (outcome != PatchOutcome::kApplied) return outcome;
    // The filled window bytes become history the stream can refer back to before it produces its
    // own output.
    lzma::Preset(decoder, filled);
    uint32_t stream_size = 0;
    // The stream length is checked against the remaining record bytes before decoding begins.
    if (!reader.Varint(&stream_size) || stream_size > reader.Left())
        return reader.unreadable ? PatchOutcome::kBlockUnreadable : PatchOutcome::kRejected;
    return DecodeChunk(reader, stream_size, size, decoder, output);
}

}  // namespace

bool IsWindowedPatch(const uint8_t* patch, size_t length) {
    return patch != nullptr && length >= kPatchMagicLength &&
           std::memcmp(patch, kWindowedPatchMagic, kPatchMagicLength) == 0;
}

// `header` may be partly written even when this returns false.
bool ReadWindowedPatchHeader(const uint8_t* patch, size_t length, WindowedHeader* header) {
    if (!IsWindowedPatch(patch, length) || length < kWindowedHeaderSize ||
        !ReadPatchHeaderFields(patch, length, &header->fields))
        return false;
    // The two standard size fields are reinterpreted here and then zeroed, so they no longer read
    // as block sizes.
    header->chunk_size = header->fields.control_size;
    header->dictionary_limit = header->fields.diff_size;
    header->fields.control_size = header->fields.diff_size = 0;
    // The transform length sits right after the standard 120 bytes, followed by the decoder
    // properties.
    header->transform_size = ReadPatchInt(patch + kPatchHeaderSize);
    std::memcpy(header->properties, patch + kPatchHeaderSize + kPatchIntSize,
                lzma::kPropertiesSize);
    lzma::Properties properties;
    const int64_t t = header->transform_size;
    // The window bound is written as a subtraction, which cannot overflow because dictionary_limit
    // is already known to be non-negative. The transform size is non-negative by the time it is
    // cast, and the subtraction cannot underflow because the length was checked first.
    return header->chunk_size >= 1 && header->dictionary_limit >= 0 &&
           header->chunk_size <= kWindowedMaxWindow - header->dictionary_limit &&
           (t == 0 ||
            (t >= static_cast<int64_t>(kExeTransformHeaderSize) && t <= kExeMaxTransformSize)) &&
           static_cast<uint64_t>(t) <= length - kWindowedHeaderSize &&
           header->fields.new_size >= 0 && header->fields.new_size <= kPatchMaxSize &&
           lzma::ReadProperties(header->properties, &properties);
}

lzma::DecoderHandle CreateWindowedDecoder(const WindowedHeader& header) {
    // The window holds one chunk's dictionary plus one chunk of output, the sum that
    // ReadWindowedPatchHeader bounded.
    return lzma::CreateDecoder(header.properties,
                               static_cast<uint32_t>(header.chunk_size + header.dictionary_limit));
}

PatchOutcome ApplyWindowedPatchStreams(const WindowedHeader& header, uint64_t chunks_length,
                                       PatchBlockSource& chunks, OldFileSource& source,
                                       int32_t old_size, lzma::Decoder& decoder,
                                       NewFileSink* sink) {
    ChunkReader reader(chunks, chunks_length);
    Output output(sink);
    const int64_t new_size = header.fields.new_size;
    for (int64_t made = 0; made < new_size;) {
        // Every chunk is chunk_size bytes except the last, which takes the remainder. For example,
        // NewSize 10 with chunk size 4 gives chunks of 4, 4 and 2.
        const int64_t size = std::min(header.chunk_size, new_size - made);
        const PatchOutcome outcome =
            ApplyChunk(header, reader, source, old_size, size, decoder, output);
        if (outcome != PatchOutcome::kApplied) return outcome;
        made += size;
    }
    // Unread bytes after the last chunk make the patch unsound.
    if (reader.Left() != 0) return PatchOutcome::kRejected;
    return output.Finish() ? PatchOutcome::kApplied : PatchOutcome::kSinkFailed;
}

PatchOutcome ListWindowedChunks(const WindowedHeader& header, const uint8_t* chunks,
                                uint64_t chunks_length, ChunkFound found, void* context) {
    MemoryBlock block(chunks);
    ChunkReader reader(block, chunks_length);
    const int64_t new_size = header.fields.new_size;
    for (int64_t made = 0; made < new_size;) {
        WindowedChunk chunk;
        // `at` is the record's offset from the start of `chunks`, derived from what the reader has
        // consumed so far.
        chunk.at = chunks_length - reader.Left();
        chunk.new_at = made;
        chunk.size = std::min(header.chunk_size, new_size - made);
        uint32_t count = 0, stream_size = 0;
        if (!reader.Varint(&count)) return PatchOutcome::kRejected;
        // Dictionary pieces are skipped without touching the old file: two numbers per piece,
        // counted in 64 bits so that twice a 32-bit count cannot overflow.
        for (uint64_t i = 0; i < 2 * uint64_t{count}; ++i) {
            uint32_t number;
            if (!reader.Varint(&number)) return PatchOutcome::kRejected;
        }
        if (!reader.Varint(&stream_size) || stream_size > reader.Left())
            return PatchOutcome::kRejected;
        for (uint64_t left = stream_size; left > 0;) {
            const uint8_t* data;
            size_t size;
            if (!reader.Next(left, &data, &size)) return PatchOutcome::kRejected;
            reader.Take(size);
            left -= size;
        }
        // The record's length covers its dictionary list, its stream size and its stream, which is
        // what ApplyWindowedChunk reads.
        chunk.length = chunks_length - reader.Left() - chunk.at;
        if (!found(chunk, context)) return PatchOutcome::kRejected;
        made += chunk.size;
    }
    // kApplied here means only that the chunk records cover NewSize exactly. Nothing was decoded.
    return reader.Left() == 0 ? PatchOutcome::kApplied : PatchOutcome::kRejected;
}

PatchOutcome ApplyWindowedChunk(const WindowedHeader& header, const uint8_t* chunks,
                                const WindowedChunk& chunk, OldFileSource& source, int32_t old_size,
                                lzma::Decoder& decoder, uint8_t* out) {
    // Reads just the one record, so `chunk` should come from ListWindowedChunks over the same
    // bytes.
    MemoryBlock block(chunks + chunk.at);
    ChunkReader reader(block, chunk.length);
    MemoryOutput memory(out, chunk.size);
    Output output(&memory);
    const PatchOutcome outcome =
        ApplyChunk(header, reader, source, old_size, chunk.size, decoder, output);
    if (outcome != PatchOutcome::kApplied) return outcome;
    // The record must be consumed exactly. A failure to fill `out` is reported as kRejected, not
    // kSinkFailed.
    return reader.Left() == 0 && output.Finish() ? PatchOutcome::kApplied : PatchOutcome::kRejected;
}

PatchOutcome WindowedOldFile::Prepare(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                      WindowedHeader* header) {
    // The transform bytes start right after the windowed header, and ReadWindowedPatchHeader has
    // already checked that they fit in the patch.
    if (!ReadWindowedPatchHeader(patch.data, patch.size, header)) return PatchOutcome::kRejected;
    return PrepareTransform(old_data, old_size, patch.data + kWindowedHeaderSize,
                            static_cast<size_t>(header->transform_size));
}

PatchOutcome WindowedOldFile::PrepareTransform(const uint8_t* old_data, int32_t old_size,
                                               const uint8_t* transform, size_t transform_size) {
    data_ = old_data;
    size_ = std::max<int32_t>(old_size, 0);
    // With no transform, the old bytes are read as they are and no references are prepared.
    projected_ = transform_size != 0;
    if (!projected_) return PatchOutcome::kApplied;
    if (ReadExeTransform(transform, transform_size, &transform_) != ExeOutcome::kReady)
        return PatchOutcome::kRejected;
    MemoryOldFile raw(old_data);
    // The references are computed once, here, so every Reader built on this file can share them.
    const ExeOutcome prepared = PrepareExeReferences(raw, size_, transform_, &references_);
    if (prepared == ExeOutcome::kOldUnreadable) return PatchOutcome::kOldUnreadable;
    return prepared == ExeOutcome::kReady ? PatchOutcome::kApplied : PatchOutcome::kRejected;
}

WindowedOldFile::Reader::Reader(const WindowedOldFile& file) : raw_(file.data_) {
    source_ = &raw_;
    if (!file.projected_) return;
    // Allocated with nothrow new, so a failed allocation leaves the projection null, and the
    // caller checks source() for null.
    projection_.reset(new (std::nothrow)
                          ExeProjection(raw_, file.size_, file.transform_, file.references_));
    source_ = projection_.get();
}

PatchOutcome ApplyWindowedPatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                      NewFileSink* sink) {
    WindowedHeader header;
    WindowedOldFile old_file;
    const PatchOutcome prepared = old_file.Prepare(patch, old_data, old_size, &header);
    if (prepared != PatchOutcome::kApplied) return prepared;
    WindowedOldFile::Reader reader(old_file);
    OldFileSource* source = reader.source();
    // A null source is reported as kRejected.
    if (source == nullptr) return PatchOutcome::kRejected;
    const lzma::DecoderHandle decoder = CreateWindowedDecoder(header);
    if (!decoder) return PatchOutcome::kRejected;
    // The chunk records run from WindowedChunksAt to the end of the patch.
    const uint64_t at = WindowedChunksAt(header);
    MemoryBlock chunks(patch.data + at);
    return ApplyWindowedPatchStreams(header, patch.size - at, chunks, *source, old_file.size(),
                                     *decoder, sink);
}

}  // namespace sp
