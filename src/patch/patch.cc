#include "patch/patch.h"
#include "patch/memory_streams.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sp {
namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Outputs at least this large are written past the caches (see AddBytesStreaming).
constexpr int64_t kStreamingThreshold = MemoryOutput::kStreamingThreshold;

// out[i] = diff[i] + old[i] modulo 256. The body works on fixed-length chunks so
// that the compiler vectorises it at -O2 as well (GCC's cheap cost model there
// refuses loops of unknown trip count); `__restrict` spares it the overlap checks.
void AddBytes(uint8_t* __restrict out, const uint8_t* __restrict diff,
              const uint8_t* __restrict old, size_t count) {
    constexpr size_t kChunk = 64;
    size_t i = 0;
    for (; count - i >= kChunk; i += kChunk) {
        for (size_t j = 0; j < kChunk; ++j) {
            out[i + j] = static_cast<uint8_t>(diff[i + j] + old[i + j]);
        }
    }
    for (; i < count; ++i)
        out[i] = static_cast<uint8_t>(diff[i] + old[i]);
}

#if defined(__SSE2__)
// AddBytes with non-temporal stores, for outputs larger than the caches: the
// output lines are then written whole without being read first, which saves a
// quarter of the memory traffic, and the patch and old data being read are not
// evicted by them. The caller issues the store fence.
void AddBytesStreaming(uint8_t* __restrict out, const uint8_t* __restrict diff,
                       const uint8_t* __restrict old, size_t count) {
    constexpr size_t kVector = sizeof(__m128i);
    const size_t misalignment = reinterpret_cast<uintptr_t>(out) % kVector;
    const size_t head = std::min(count, misalignment == 0 ? 0 : kVector - misalignment);
    AddBytes(out, diff, old, head);
    size_t i = head;
    for (; count - i >= 4 * kVector; i += 4 * kVector) {
        for (size_t k = 0; k < 4 * kVector; k += kVector) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(diff + i + k));
            const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(old + i + k));
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + k), _mm_add_epi8(d, o));
        }
    }
    AddBytes(out + i, diff + i, old + i, count - i);
}

void FinishStreaming() {
    _mm_sfence();
}
#else
// Without SSE2 (32-bit x86 builds) the plain stores serve.
void AddBytesStreaming(uint8_t* __restrict out, const uint8_t* __restrict diff,
                       const uint8_t* __restrict old, size_t count) {
    AddBytes(out, diff, old, count);
}

void FinishStreaming() {}
#endif

// Orders the non-temporal stores of a streaming apply before whatever follows it,
// on every way out, so that the caller sees the output like any other memory.
struct StreamingFence {
    bool streaming;
    ~StreamingFence() {
        if (streaming) FinishStreaming();
    }
};

// A block read front to back through its source, never past its length.
class BlockCursor {
  public:
    BlockCursor(PatchBlockSource* source, int64_t size) : source_(source), left_(size) {}

    int64_t left() const { return left_; }

    // The next bytes of the block, at least 1 and at most `max` (<= left()), at
    // `*data`; -1 when the source fails.
    int64_t Take(int64_t max, const uint8_t** data) {
        if (available_ == 0) {
            available_ = source_->Next(left_, &data_);
            if (available_ <= 0 || available_ > left_) return -1;
        }
        const int64_t n = std::min(max, available_);
        *data = data_;
        data_ += n;
        available_ -= n;
        left_ -= n;
        return n;
    }

    // Copies the next `count` bytes (<= left()) to `out`. False when the source fails.
    bool Copy(uint8_t* out, int64_t count) {
        while (count > 0) {
            const uint8_t* data;
            const int64_t n = Take(count, &data);
            if (n < 0) return false;
            std::memcpy(out, data, static_cast<size_t>(n));
            out += n;
            count -= n;
        }
        return true;
    }

  private:
    PatchBlockSource* source_;
    int64_t left_;
    const uint8_t* data_ = nullptr;
    int64_t available_ = 0;
};

// The sink's rooms, filled front to back.
class OutputCursor {
  public:
    explicit OutputCursor(NewFileSink* sink) : sink_(sink) {}

    // Room for at least 1 and at most `max` bytes at `*out`; -1 when the sink
    // takes no more. The bytes count as written once Advance says so.
    int64_t Take(int64_t max, uint8_t** out) {
        if (room_ == nullptr) {
            room_ = sink_->Room(&size_);
            if (room_ == nullptr || size_ <= 0) return -1;
            used_ = 0;
        }
        *out = room_ + used_;
        return std::min(max, size_ - used_);
    }
    bool Advance(int64_t count) {
        used_ += count;
        if (used_ < size_) return true;
        room_ = nullptr;
        return sink_->Fill(used_);
    }
    // Hands on the bytes of a room not yet full.
    bool Finish() {
        if (room_ == nullptr) return true;
        room_ = nullptr;
        return sink_->Fill(used_);
    }

  private:
    NewFileSink* sink_;
    uint8_t* room_ = nullptr;
    int64_t size_ = 0;
    int64_t used_ = 0;
};

bool InOldRange(int64_t position) {
    return position >= INT32_MIN && position <= INT32_MAX;
}

}  // namespace

int64_t ReadPatchInt(const uint8_t* bytes) {
    const uint64_t raw = platform::LoadLe64(bytes);
    const auto magnitude = static_cast<int64_t>(raw & ~kSignBit);
    return (raw & kSignBit) != 0 ? -magnitude : magnitude;
}

void WritePatchInt(int64_t value, uint8_t* out) {
    const uint64_t raw =
        value < 0 ? static_cast<uint64_t>(-value) | kSignBit : static_cast<uint64_t>(value);
    platform::StoreLe64(raw, out);
}

bool ReadPatchHeaderFields(const uint8_t* patch, size_t length, PatchHeader* header) {
    if (patch == nullptr || length < kPatchHeaderSize) return false;
    header->control_size = ReadPatchInt(patch + kPatchControlSizeAt);
    header->diff_size = ReadPatchInt(patch + kPatchDiffSizeAt);
    header->old_size = ReadPatchInt(patch + kPatchOldSizeAt);
    header->old_digest.assign(reinterpret_cast<const char*>(patch + kPatchOldDigestAt),
                              kPatchDigestLength);
    header->new_size = ReadPatchInt(patch + kPatchNewSizeAt);
    header->new_digest.assign(reinterpret_cast<const char*>(patch + kPatchNewDigestAt),
                              kPatchDigestLength);
    return true;
}

bool ReadPatchHeader(const uint8_t* patch, size_t length, PatchHeader* header) {
    if (!ReadPatchHeaderFields(patch, length, header)) return false;
    if (std::memcmp(patch, kPatchMagic, kPatchMagicLength) != 0) return false;
    if (header->control_size < 0 || header->diff_size < 0 || header->new_size < 0) return false;
    if (header->new_size > kPatchMaxSize) return false;
    // Compared as unsigned 64-bit: both sizes are below 2^63 and so is their sum.
    const uint64_t blocks = static_cast<uint64_t>(length - kPatchHeaderSize);
    const auto control = static_cast<uint64_t>(header->control_size);
    const auto diff = static_cast<uint64_t>(header->diff_size);
    if (control > blocks || diff > blocks - control) return false;
    // Every new byte is made from one difference or one extra byte, and the
    // first triple must fit, so a header that claims more is refused before
    // anything is allocated for it.
    const auto new_size = static_cast<uint64_t>(header->new_size);
    if (new_size > blocks - control) return false;
    return new_size == 0 || control >= kPatchTripleSize;
}

int64_t PatchExtraSize(const PatchHeader& header, uint64_t length) {
    return static_cast<int64_t>(length - kPatchHeaderSize) - header.control_size - header.diff_size;
}

namespace {

// Writes `count` new bytes from the difference block and the old file read from
// `*old_pos` on: sums where the old position lies inside the old file, the
// difference bytes unchanged where it lies before or after it.
// REQUIRES: the old positions stay inside the 32-bit signed range.
PatchOutcome WriteDiffRun(BlockCursor& diff, OldFileSource& old_file, int64_t old_size,
                          int64_t* old_pos, int64_t count, OutputCursor& out, bool streaming) {
    while (count > 0) {
        const uint8_t* d;
        int64_t n = diff.Take(count, &d);
        if (n < 0) return PatchOutcome::kBlockUnreadable;
        count -= n;
        while (n > 0) {
            uint8_t* o;
            int64_t k = out.Take(n, &o);
            if (k < 0) return PatchOutcome::kSinkFailed;
            const int64_t pos = *old_pos;
            if (pos < 0 || pos >= old_size) {
                if (pos < 0) k = std::min(k, -pos);
                std::memcpy(o, d, static_cast<size_t>(k));
            } else {
                const uint8_t* old_bytes;
                k = old_file.View(pos, std::min(k, old_size - pos), &old_bytes);
                if (k <= 0) return PatchOutcome::kOldUnreadable;
                (streaming ? AddBytesStreaming : AddBytes)(o, d, old_bytes, static_cast<size_t>(k));
            }
            if (!out.Advance(k)) return PatchOutcome::kSinkFailed;
            d += k;
            n -= k;
            *old_pos += k;
        }
    }
    return PatchOutcome::kApplied;
}

// Copies `count` new bytes from the extra block.
PatchOutcome CopyExtraRun(BlockCursor& extra, int64_t count, OutputCursor& out) {
    while (count > 0) {
        const uint8_t* e;
        int64_t n = extra.Take(count, &e);
        if (n < 0) return PatchOutcome::kBlockUnreadable;
        count -= n;
        while (n > 0) {
            uint8_t* o;
            const int64_t k = out.Take(n, &o);
            if (k < 0) return PatchOutcome::kSinkFailed;
            std::memcpy(o, e, static_cast<size_t>(k));
            if (!out.Advance(k)) return PatchOutcome::kSinkFailed;
            e += k;
            n -= k;
        }
    }
    return PatchOutcome::kApplied;
}

}  // namespace

PatchOutcome ApplyPatchStreams(const PatchHeader& header, uint64_t length,
                               const PatchSources& sources, NewFileSink* sink) {
    // Every size and position below is at most the patch's length or NewSize, so
    // 64-bit arithmetic on them cannot overflow.
    BlockCursor control(sources.control, header.control_size);
    BlockCursor diff(sources.diff, header.diff_size);
    BlockCursor extra(sources.extra, PatchExtraSize(header, length));
    OutputCursor out(sink);
    const int64_t new_size = header.new_size;
    const int64_t old_size = std::max<int32_t>(sources.old_size, 0);
    const bool streaming = sink->WritesPastCaches();
    const StreamingFence fence{streaming};

    int64_t old_pos = 0;  // kept inside the 32-bit signed range
    int64_t new_pos = 0;
    while (new_pos < new_size) {
        if (control.left() < static_cast<int64_t>(kPatchTripleSize)) return PatchOutcome::kRejected;
        uint8_t triple[kPatchTripleSize];
        if (!control.Copy(triple, kPatchTripleSize)) return PatchOutcome::kBlockUnreadable;
        const int64_t diff_length = ReadPatchInt(triple);
        const int64_t extra_length = ReadPatchInt(triple + kPatchIntSize);
        const int64_t old_seek = ReadPatchInt(triple + 2 * kPatchIntSize);

        if (diff_length < 0 || extra_length < 0) return PatchOutcome::kRejected;
        // Without progress the loop would never reach NewSize.
        if (diff_length == 0 && extra_length == 0) return PatchOutcome::kRejected;

        if (diff_length > new_size - new_pos || diff_length > diff.left())
            return PatchOutcome::kRejected;
        if (!InOldRange(old_pos + diff_length)) return PatchOutcome::kRejected;
        PatchOutcome outcome =
            WriteDiffRun(diff, *sources.old_file, old_size, &old_pos, diff_length, out, streaming);
        if (outcome != PatchOutcome::kApplied) return outcome;
        new_pos += diff_length;

        if (extra_length > new_size - new_pos || extra_length > extra.left())
            return PatchOutcome::kRejected;
        outcome = CopyExtraRun(extra, extra_length, out);
        if (outcome != PatchOutcome::kApplied) return outcome;
        new_pos += extra_length;

        // old_pos is inside the 32-bit range, so these bounds cannot overflow.
        if (old_seek > INT32_MAX - old_pos || old_seek < INT32_MIN - old_pos)
            return PatchOutcome::kRejected;
        old_pos += old_seek;
    }
    return out.Finish() ? PatchOutcome::kApplied : PatchOutcome::kSinkFailed;
}

PatchOutcome ApplyPatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                              NewFileSink* sink) {
    PatchHeader header;
    if (!ReadPatchHeader(patch.data, patch.size, &header)) return PatchOutcome::kRejected;
    const uint8_t* control = patch.data + kPatchHeaderSize;
    const uint8_t* diff = control + header.control_size;
    MemoryBlock control_block(control), diff_block(diff), extra_block(diff + header.diff_size);
    MemoryOldFile old_file(old_data);
    const PatchSources sources{&control_block, &diff_block, &extra_block, &old_file, old_size};
    return ApplyPatchStreams(header, patch.size, sources, sink);
}

PatchOutcome ApplyPatch(PatchBytes patch, const uint8_t* old_data, uint8_t* output,
                        int32_t old_size) {
    PatchHeader header;
    if (!ReadPatchHeader(patch.data, patch.size, &header)) return PatchOutcome::kRejected;
    MemoryOutput sink(output, header.new_size);
    return ApplyPatchToSink(patch, old_data, old_size, &sink);
}

}  // namespace sp
