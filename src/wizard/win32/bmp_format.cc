/*
 * Checks an unverified BMP file's headers and works out where its masks, colour table and pixel
 * rows lie. Fixed-offset little-endian reads feed CheckBmp, which checks the signature, header
 * form, sides, depth and compression, then derives each offset and size and fills `out` only once
 * every check has passed.
 */
#include "wizard/win32/bmp_format.h"
#include "platform/little_endian.h"

namespace sp::win32 {

namespace {

constexpr size_t kFileHeaderSize = 14;
constexpr size_t kInfoHeaderSize = 40;  // BITMAPINFOHEADER
constexpr size_t kMasksSize = 12;       // three 32-bit masks

uint16_t Read16(const std::vector<uint8_t>& bytes, size_t at) {
    return platform::LoadLe16(bytes.data() + at);
}

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at) {
    return platform::LoadLe32(bytes.data() + at);
}

int32_t ReadSigned32(const std::vector<uint8_t>& bytes, size_t at) {
    const uint32_t value = Read32(bytes, at);
    // Turns the bits into a signed value without an out-of-range cast: 0xFFFFFFFF gives ~value =
    // 0, so -0 - 1 = -1.
    return value <= 0x7FFFFFFFu ? static_cast<int32_t>(value) : -static_cast<int32_t>(~value) - 1;
}

// The information header sizes of the forms with the 40-byte layout at their start:
// BITMAPINFOHEADER, its two extensions with masks, BITMAPV4HEADER, BITMAPV5HEADER.
bool KnownInfoHeaderSize(uint32_t size) {
    return size == 40 || size == 52 || size == 56 || size == 108 || size == 124;
}

}  // namespace

bool CheckBmp(const std::vector<uint8_t>& file, BmpLayout* out) {
    const size_t size = file.size();
    // 18 bytes at least, so that the information header's size field at offset 14 can be read.
    if (size < kFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M') return false;
    const uint32_t bits_offset = Read32(file, 10);
    const uint32_t info_size = Read32(file, kFileHeaderSize);
    // The whole information header must lie inside the file; the smallest accepted form is 40
    // bytes, so every read below up to offset info + 32 stays in bounds.
    if (!KnownInfoHeaderSize(info_size) || size - kFileHeaderSize < info_size) return false;

    const size_t info = kFileHeaderSize;
    BmpLayout layout;
    layout.width = ReadSigned32(file, info + 4);
    layout.height = ReadSigned32(file, info + 8);
    const uint16_t planes = Read16(file, info + 12);
    layout.bit_count = Read16(file, info + 14);
    layout.compression = Read32(file, info + 16);
    const uint32_t colors_used = Read32(file, info + 32);

    if (layout.width < 1 || layout.width > kBmpMaxSide) return false;
    // A negative height means rows stored top to bottom; either sign is limited to kBmpMaxSide
    // rows.
    if (layout.height == 0 || layout.height < -kBmpMaxSide || layout.height > kBmpMaxSide)
        return false;
    if (planes != 1) return false;
    const uint16_t bits = layout.bit_count;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    if (layout.compression == kBmpBitFields) {
        if (bits != 16 && bits != 32) return false;
    } else if (layout.compression != kBmpUncompressed) {
        return false;
    }

    size_t headers_end = info + info_size;
    if (layout.compression == kBmpBitFields) {
        // The 40-byte form keeps its masks right after itself; the longer forms
        // hold them inside.
        size_t masks_at = info + kInfoHeaderSize;
        if (info_size == kInfoHeaderSize) {
            // The masks need 12 more bytes after the 40-byte header; in the 52-byte and longer
            // forms they sit at offset 40 inside it.
            if (size - headers_end < kMasksSize) return false;
            headers_end += kMasksSize;
        }
        for (int i = 0; i < 3; ++i) {
            layout.masks[i] = Read32(file, masks_at + 4 * static_cast<size_t>(i));
            if (layout.masks[i] == 0) return false;
        }
    }

    if (bits <= 8) {
        // At 8 bits, most is 256: a colors_used of 0 means a full table of 256 entries, 1,024
        // bytes.
        const uint32_t most = 1u << bits;
        if (colors_used > most) return false;
        layout.color_count = colors_used == 0 ? most : colors_used;
        layout.colors_offset = headers_end;
        headers_end += static_cast<size_t>(layout.color_count) * 4;  // at most 1,024 bytes
    }

    // The pixels must start after the headers and table; bits_offset <= size also keeps the
    // subtraction below from wrapping.
    if (bits_offset < headers_end || bits_offset > size) return false;
    layout.bits_offset = bits_offset;
    // At most 16384 * 32 bits a row and 16384 rows: no overflow in 64 bits.
    const uint64_t row_size = (static_cast<uint64_t>(layout.width) * bits + 31) / 32 * 4;
    const uint64_t rows = static_cast<uint64_t>(
        layout.height < 0 ? -static_cast<int64_t>(layout.height) : layout.height);
    const uint64_t bits_size = row_size * rows;
    // Compared against the bytes left rather than added to the offset, so no sum can overflow.
    if (bits_size > size - layout.bits_offset) return false;
    layout.row_size = static_cast<size_t>(row_size);
    layout.bits_size = static_cast<size_t>(bits_size);
    *out = layout;
    return true;
}

}  // namespace sp::win32
