#include "patch/patch.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sp {
namespace {

constexpr uint64_t kSignBit = uint64_t{1} << 63;

// Outputs at least this large are written past the caches (see AddBytesStreaming).
constexpr int64_t kStreamingThreshold = int64_t{16} << 20;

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

// Writes `count` output bytes from the difference bytes and the old file read
// from `old_pos` on, in one pass: sums where the old range lies inside the old
// file, the difference bytes unchanged where it lies before or after it.
// REQUIRES: |old_pos| and count below 2^32, so the arithmetic cannot overflow.
void WriteDiffRun(uint8_t* out, const uint8_t* diff, const uint8_t* old, int64_t old_size,
                  int64_t old_pos, int64_t count, bool streaming) {
    // [begin, end) is the part of [0, count) whose old bytes exist.
    const int64_t begin = std::clamp<int64_t>(-old_pos, 0, count);
    const int64_t end = std::clamp<int64_t>(old_size - old_pos, begin, count);
    if (begin > 0) std::memcpy(out, diff, static_cast<size_t>(begin));
    if (end > begin) {
        const auto add = streaming ? AddBytesStreaming : AddBytes;
        add(out + begin, diff + begin, old + (old_pos + begin), static_cast<size_t>(end - begin));
    }
    if (count > end) std::memcpy(out + end, diff + end, static_cast<size_t>(count - end));
}

// Orders the non-temporal stores of a streaming apply before whatever follows it,
// on every way out, so that the caller sees the output like any other memory.
struct StreamingFence {
    bool streaming;
    ~StreamingFence() {
        if (streaming) FinishStreaming();
    }
};

bool InOldRange(int64_t position) {
    return position >= INT32_MIN && position <= INT32_MAX;
}

}  // namespace

int64_t ReadPatchInt(const uint8_t* bytes) {
    uint64_t raw = 0;
    for (int i = 7; i >= 0; --i)
        raw = (raw << 8) | bytes[i];
    const auto magnitude = static_cast<int64_t>(raw & ~kSignBit);
    return (raw & kSignBit) != 0 ? -magnitude : magnitude;
}

void WritePatchInt(int64_t value, uint8_t* out) {
    uint64_t raw =
        value < 0 ? static_cast<uint64_t>(-value) | kSignBit : static_cast<uint64_t>(value);
    for (size_t i = 0; i < kPatchIntSize; ++i) {
        out[i] = static_cast<uint8_t>(raw);
        raw >>= 8;
    }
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
    return control <= blocks && diff <= blocks - control;
}

int32_t ApplyPatch(PatchBytes patch, const uint8_t* old_data, uint8_t* output, int32_t old_size) {
    PatchHeader header;
    if (!ReadPatchHeader(patch.data, patch.size, &header)) return kPatchRejected;

    // Every size and position below is at most the patch's length or NewSize, so
    // 64-bit arithmetic on them cannot overflow.
    const uint8_t* control = patch.data + kPatchHeaderSize;
    const uint8_t* diff = control + header.control_size;
    const uint8_t* extra = diff + header.diff_size;
    const int64_t control_size = header.control_size;
    const int64_t diff_size = header.diff_size;
    const auto extra_size =
        static_cast<int64_t>(patch.size - kPatchHeaderSize) - control_size - diff_size;
    const int64_t new_size = header.new_size;
    const int64_t old_end = std::max<int32_t>(old_size, 0);
    const bool streaming = new_size >= kStreamingThreshold;
    const StreamingFence fence{streaming};

    int64_t control_pos = 0;
    int64_t diff_pos = 0;
    int64_t extra_pos = 0;
    int64_t old_pos = 0;  // kept inside the 32-bit signed range
    int64_t new_pos = 0;
    while (new_pos < new_size) {
        if (control_size - control_pos < static_cast<int64_t>(kPatchTripleSize)) {
            return kPatchRejected;
        }
        const int64_t diff_length = ReadPatchInt(control + control_pos);
        const int64_t extra_length = ReadPatchInt(control + control_pos + kPatchIntSize);
        const int64_t old_seek = ReadPatchInt(control + control_pos + 2 * kPatchIntSize);
        control_pos += kPatchTripleSize;

        if (diff_length < 0 || extra_length < 0) return kPatchRejected;
        // Without progress the loop would never reach NewSize.
        if (diff_length == 0 && extra_length == 0) return kPatchRejected;

        if (diff_length > new_size - new_pos || diff_length > diff_size - diff_pos) {
            return kPatchRejected;
        }
        if (!InOldRange(old_pos + diff_length)) return kPatchRejected;
        WriteDiffRun(output + new_pos, diff + diff_pos, old_data, old_end, old_pos, diff_length,
                     streaming);
        diff_pos += diff_length;
        new_pos += diff_length;
        old_pos += diff_length;

        if (extra_length > new_size - new_pos || extra_length > extra_size - extra_pos) {
            return kPatchRejected;
        }
        if (extra_length > 0) {
            std::memcpy(output + new_pos, extra + extra_pos, static_cast<size_t>(extra_length));
        }
        extra_pos += extra_length;
        new_pos += extra_length;

        // old_pos is inside the 32-bit range, so these bounds cannot overflow.
        if (old_seek > INT32_MAX - old_pos || old_seek < INT32_MIN - old_pos) {
            return kPatchRejected;
        }
        old_pos += old_seek;
    }
    return kPatchApplied;
}

}  // namespace sp
