#include "patch/exe_patch.h"
#include "patch/memory_streams.h"
#include "platform/little_endian.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace sp {
namespace {

using platform::LoadLe16;
using platform::LoadLe32;
using platform::StoreLe32;

// Reads an unsigned LEB128 number of at most 32 bits at `*at`, before `end`.
bool ReadVarint(const uint8_t** at, const uint8_t* end, uint32_t* value) {
    uint64_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
        if (*at == end) return false;
        const uint8_t b = *(*at)++;
        v |= uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) {
            if (v > UINT32_MAX) return false;
            *value = static_cast<uint32_t>(v);
            return true;
        }
    }
    return false;
}

template <typename T>
std::unique_ptr<T[]> Allocate(size_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

}  // namespace

bool IsExePatch(const uint8_t* patch, size_t length) {
    return patch != nullptr && length >= kPatchMagicLength &&
           std::memcmp(patch, kExePatchMagic, kPatchMagicLength) == 0;
}

bool ReadExePatchHeader(const uint8_t* patch, size_t length, PatchHeader* header,
                        int64_t* transform_size) {
    if (!IsExePatch(patch, length) || length < kExePatchHeaderSize) return false;
    const int64_t size = ReadPatchInt(patch + kPatchHeaderSize);
    if (size < static_cast<int64_t>(kExeTransformHeaderSize) || size > kExeMaxTransformSize ||
        static_cast<uint64_t>(size) > length - kExePatchHeaderSize)
        return false;
    // The patch behind the transform is checked as a patch of today's kind.
    uint8_t inner[kPatchHeaderSize];
    std::memcpy(inner, patch, kPatchHeaderSize);
    std::memcpy(inner, kPatchMagic, kPatchMagicLength);
    if (!ReadPatchHeader(inner, ExeInnerLength(length, size), header)) return false;
    *transform_size = size;
    return true;
}

// Makes the transform's index by address over its `ranges` ranges, the last of
// which ends at `end`; false when memory cannot be had.
bool IndexRanges(ExeTransform* transform, uint32_t ranges, uint64_t end) {
    uint32_t shift = 0;
    while ((end >> shift) > ranges)
        ++shift;
    const auto count = static_cast<size_t>(end >> shift) + 2;
    transform->buckets = Allocate<uint32_t>(count);
    if (!transform->buckets) return false;
    uint32_t r = 0;
    for (size_t b = 0; b < count; ++b) {
        while (r < ranges && transform->starts[r] < (uint64_t{b} << shift))
            ++r;
        transform->buckets[b] = r;
    }
    transform->bucket_shift = shift;
    transform->end = end;
    return true;
}

ExeOutcome ReadExeTransform(const uint8_t* bytes, size_t size, ExeTransform* transform) {
    *transform = ExeTransform{};
    if (size < kExeTransformHeaderSize) return ExeOutcome::kRejected;
    const uint32_t format = LoadLe32(bytes), references = LoadLe32(bytes + 4),
                   ranges = LoadLe32(bytes + 8), scan = LoadLe32(bytes + 12);
    if (format == 0 || format > kExeLastFormat || scan > kExeLastScan ||
        references > kExeMaxReferences || ranges > kExeMaxRanges)
        return ExeOutcome::kRejected;
    // Each range takes three bytes at least: a count beyond that cannot be there.
    if (ranges > (size - kExeTransformHeaderSize) / 3) return ExeOutcome::kRejected;
    transform->starts = Allocate<uint32_t>(ranges);
    transform->lengths = Allocate<uint32_t>(ranges);
    transform->moves = Allocate<uint32_t>(ranges);
    if (!transform->starts || !transform->lengths || !transform->moves)
        return ExeOutcome::kNoMemory;
    const uint8_t* at = bytes + kExeTransformHeaderSize;
    const uint8_t* end = bytes + size;
    uint64_t free_from = 0;  // where the last range ended
    uint32_t move = 0;
    for (uint32_t r = 0; r < ranges; ++r) {
        uint32_t gap, length, change;
        if (!ReadVarint(&at, end, &gap) || !ReadVarint(&at, end, &length) ||
            !ReadVarint(&at, end, &change) || length == 0)
            return ExeOutcome::kRejected;
        const uint64_t start = free_from + gap;
        if (start + length > uint64_t{1} << 32) return ExeOutcome::kRejected;
        // The move changes by a zigzag-coded step from the last one.
        move += (change >> 1) ^ (0u - (change & 1));
        transform->starts[r] = static_cast<uint32_t>(start);
        transform->lengths[r] = length;
        transform->moves[r] = move;
        free_from = start + length;
    }
    if (at != end) return ExeOutcome::kRejected;
    if (ranges > 0 && !IndexRanges(transform, ranges, free_from)) return ExeOutcome::kNoMemory;
    transform->format = static_cast<ExeFormat>(format);
    transform->scan = static_cast<ExeScan>(scan);
    transform->reference_count = references;
    transform->range_count = ranges;
    return ExeOutcome::kReady;
}

bool MapExeAddress(const ExeTransform& transform, uint32_t address, uint32_t* mapped) {
    if (address >= transform.end) return false;
    const uint32_t* starts = transform.starts.get();
    const auto bucket = static_cast<size_t>(uint64_t{address} >> transform.bucket_shift);
    // Every range before the bucket's first starts below the bucket, so at or
    // before `address`; the next bucket's first starts past it.
    const uint32_t* after = std::upper_bound(starts + transform.buckets[bucket],
                                             starts + transform.buckets[bucket + 1], address);
    if (after == starts) return false;
    const size_t r = static_cast<size_t>(after - starts) - 1;
    if (address - starts[r] >= transform.lengths[r]) return false;
    *mapped = address + transform.moves[r];
    return true;
}

ExeOutcome PrepareExeReferences(OldFileSource& old_file, int64_t size,
                                const ExeTransform& transform, ExeReferences* references) {
    if (!ReadExeImage(old_file, size, &references->image) ||
        references->image.format != transform.format)
        return ExeOutcome::kRejected;
    LimitExeScan(transform.scan, &references->image);
    switch (ListExeReferences(old_file, size, references->image, transform.reference_count,
                              &references->list)) {
        case ExeListOutcome::kListed:
            return ExeOutcome::kReady;
        case ExeListOutcome::kUnreadable:
            return ExeOutcome::kOldUnreadable;
        case ExeListOutcome::kNoMemory:
            return ExeOutcome::kNoMemory;
        default:
            return ExeOutcome::kRejected;
    }
}

size_t ExeWorkingMemory(const ExeTransform& transform) {
    // The list's index of blocks: 4 bytes for each 32 KiB of a file below 2 GiB.
    constexpr size_t kIndex = (size_t{1} << (31 - kExeBlockShift)) * 4 + 4;
    return size_t{transform.range_count} * 16 + 8 +
           std::min<size_t>(size_t{transform.reference_count} * 4 + kIndex, kExeMaxListMemory);
}

namespace {

// A COFF symbol record: its long name's offset in the string table, and its
// value, an offset in its section (whose address is taken to stay).
bool ProjectCoffSymbol(const ExeTransform& transform, const ExeImage& image, const uint8_t* record,
                       uint8_t* projected) {
    std::memcpy(projected, record, kExeCoffSymbolSize);
    bool moved = false;
    uint32_t to = 0;
    if (LoadLe32(record) == 0 && image.coff_strings.size != 0 &&
        MapExeAddress(transform, kExeStringsAddress + LoadLe32(record + 4), &to)) {
        StoreLe32(to - kExeStringsAddress, projected + 4);
        moved = true;
    }
    const auto section = static_cast<int16_t>(LoadLe16(record + 12));
    if (section >= 1 && section <= image.segment_count) {
        const uint32_t start = image.segments[section - 1].address;
        if (MapExeAddress(transform, start + LoadLe32(record + 8), &to)) {
            StoreLe32(to - start, projected + 8);
            moved = true;
        }
    }
    return moved;
}

// An address of the table of addresses, `in_table` bytes into it. PE's are
// without the image's base, and the second of each entry's three is where its
// function ends, which moves with the function's last byte, not with what
// follows. ELF's count from the header's address, which moves by the map.
bool ProjectTableAddress(const ExeTransform& transform, const ExeImage& image, uint32_t in_table,
                         const uint8_t* operand, uint8_t* projected) {
    const bool pe = image.format == ExeFormat::kPeX86 || image.format == ExeFormat::kPeX64;
    const uint32_t back = pe && in_table % 12 == 4 ? 1 : 0;
    const uint32_t base = image.address_base;
    uint32_t base_to = base;
    if (!pe && !MapExeAddress(transform, base, &base_to)) base_to = base;
    const uint32_t address = base + LoadLe32(operand) - back;
    if (address < image.low || address >= image.high) return false;
    uint32_t to = 0;
    if (!MapExeAddress(transform, address, &to)) return false;
    StoreLe32(to + back - base_to, projected);
    return true;
}

// The value the reference `ref` takes in the projection, from its old operand
// bytes `operand` (as wide as the reference): false when it stays as it is.
bool Project(const ExeTransform& transform, const ExeImage& image, uint32_t ref,
             const uint8_t* operand, uint8_t* projected) {
    const uint32_t width = ExeRefWidth(image, ref);
    if (width == kExeCoffSymbolSize) return ProjectCoffSymbol(transform, image, operand, projected);
    if (ExeRefKind(ref) == kExeRelative) {
        uint32_t here = 0, target_to = 0, here_to = 0;
        if (!ExeAddressOf(image, ExeRefOffset(ref), &here)) return false;
        const uint32_t target = here + 4 + LoadLe32(operand);
        if (!MapExeAddress(transform, target, &target_to) ||
            !MapExeAddress(transform, here, &here_to))
            return false;
        StoreLe32(target_to - (here_to + 4), projected);
        return true;
    }
    // An address (PE's include the image's base): only one inside the image.
    uint64_t value = LoadLe32(operand);
    if (width == 8) value |= uint64_t{LoadLe32(operand + 4)} << 32;
    const uint32_t in_table = ExeRefOffset(ref) - image.address_table.offset;
    if (width == 4 && in_table < image.address_table.size)
        return ProjectTableAddress(transform, image, in_table, operand, projected);
    const uint64_t address = value - image.base;
    if (address < image.low || address >= image.high) return false;
    uint32_t to = 0;
    if (!MapExeAddress(transform, static_cast<uint32_t>(address), &to)) return false;
    const uint64_t moved = image.base + to;
    StoreLe32(static_cast<uint32_t>(moved), projected);
    if (width == 8) StoreLe32(static_cast<uint32_t>(moved >> 32), projected + 4);
    return true;
}

}  // namespace

int64_t ExeProjection::View(int64_t position, int64_t max, const uint8_t** data) {
    const uint8_t* raw;
    const int64_t n = raw_.View(position, std::min(max, kBuffer), &raw);
    if (n <= 0 || n > std::min(max, kBuffer)) return -1;
    // The first reference that ends past `position`: operands are at most
    // kExeMaxWidth bytes wide.
    const ExeRefList& list = references_.list;
    const int64_t from = std::max<int64_t>(position - (kExeMaxWidth - 1), 0);
    uint32_t r = list.LowerBound(static_cast<uint32_t>(from) << 1);
    uint32_t block = static_cast<uint32_t>(from >> kExeBlockShift);
    uint32_t word = r < list.count ? list.Word(r, &block) : 0;
    const ExeImage& image = references_.image;
    while (r < list.count && ExeRefOffset(word) + int64_t{ExeRefWidth(image, word)} <= position)
        if (++r < list.count) word = list.Word(r, &block);
    if (r == list.count || ExeRefOffset(word) >= position + n) {
        *data = raw;
        return n;
    }
    std::memcpy(buffer_, raw, static_cast<size_t>(n));
    for (; r < list.count; ++r) {
        word = list.Word(r, &block);
        const int64_t at = ExeRefOffset(word);
        if (at >= position + n) break;
        const uint32_t width = ExeRefWidth(image, word);
        // The operand's old bytes: from the copy where they lie in it (references
        // never overlap, so no earlier one changed them), else from the file.
        uint8_t operand[kExeMaxWidth], projected[kExeMaxWidth];
        for (uint32_t i = 0; i < width;) {
            const int64_t p = at + i;
            if (p >= position && p < position + n) {
                operand[i++] = buffer_[p - position];
                continue;
            }
            if (p >= size_) return -1;
            const uint8_t* byte;
            const int64_t want = std::min<int64_t>(width - i, size_ - p);
            const int64_t got = raw_.View(p, want, &byte);
            if (got <= 0 || got > want) return -1;
            for (int64_t k = 0; k < got && !(at + i >= position && at + i < position + n); ++k)
                operand[i++] = byte[k];
        }
        if (!Project(transform_, image, word, operand, projected)) continue;
        for (uint32_t i = 0; i < width; ++i) {
            const int64_t p = at + i;
            if (p >= position && p < position + n) buffer_[p - position] = projected[i];
        }
    }
    *data = buffer_;
    return n;
}

PatchOutcome ApplyExePatchToSink(PatchBytes patch, const uint8_t* old_data, int32_t old_size,
                                 NewFileSink* sink) {
    PatchHeader header;
    int64_t transform_size = 0;
    if (!ReadExePatchHeader(patch.data, patch.size, &header, &transform_size))
        return PatchOutcome::kRejected;
    const uint8_t* transform = patch.data + kExePatchHeaderSize;
    const uint8_t* control = transform + transform_size;
    const uint8_t* diff = control + header.control_size;
    MemoryBlock control_block(control), diff_block(diff), extra_block(diff + header.diff_size);
    return ApplyExePatchStreams(
        header, transform, transform_size, ExeInnerLength(patch.size, transform_size),
        PatchSources{&control_block, &diff_block, &extra_block}, old_data, old_size, sink);
}

PatchOutcome ApplyExePatchStreams(const PatchHeader& header, const uint8_t* transform_bytes,
                                  int64_t transform_size, uint64_t inner_length,
                                  PatchSources blocks, const uint8_t* old_data, int32_t old_size,
                                  NewFileSink* sink) {
    ExeTransform transform;
    if (ReadExeTransform(transform_bytes, static_cast<size_t>(transform_size), &transform) !=
        ExeOutcome::kReady)
        return PatchOutcome::kRejected;
    const int64_t size = std::max<int32_t>(old_size, 0);
    MemoryOldFile raw(old_data);
    ExeReferences references;
    const ExeOutcome prepared = PrepareExeReferences(raw, size, transform, &references);
    if (prepared == ExeOutcome::kOldUnreadable) return PatchOutcome::kOldUnreadable;
    if (prepared != ExeOutcome::kReady) return PatchOutcome::kRejected;
    ExeProjection projection(raw, size, transform, references);
    blocks.old_file = &projection;
    blocks.old_size = static_cast<int32_t>(size);
    return ApplyPatchStreams(header, inner_length, blocks, sink);
}

}  // namespace sp
