// Arbitrary bytes as the header picture of a package: the checks of the BMP
// reader, and then every part that a passed picture says it has is read, the
// way the wizard hands it to the graphics system. The bytes sit in a buffer of
// their exact size, so any part that lies outside them is caught.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "wizard/win32/bmp_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    sp::win32::BmpLayout layout;
    if (!sp::win32::CheckBmp(file, &layout)) return 0;

    const uint16_t bits = layout.bit_count;
    if (layout.width < 1 || layout.width > sp::win32::kBmpMaxSide) __builtin_trap();
    if (layout.height == 0 || layout.height < -sp::win32::kBmpMaxSide ||
        layout.height > sp::win32::kBmpMaxSide)
        __builtin_trap();
    const uint64_t rows =
        static_cast<uint64_t>(layout.height < 0 ? -int64_t{layout.height} : layout.height);
    // A row holds every pixel of the width and is padded to 4 bytes.
    if (layout.row_size % 4 != 0 ||
        uint64_t{layout.row_size} * 8 < uint64_t{static_cast<uint32_t>(layout.width)} * bits)
        __builtin_trap();
    if (uint64_t{layout.row_size} * rows != layout.bits_size) __builtin_trap();
    if (layout.bits_offset > size || layout.bits_size > size - layout.bits_offset) __builtin_trap();
    if (bits <= 8) {
        if (layout.color_count == 0 || layout.color_count > (1u << bits)) __builtin_trap();
        if (layout.colors_offset + size_t{layout.color_count} * 4 > layout.bits_offset)
            __builtin_trap();
    } else if (layout.color_count != 0) {
        __builtin_trap();
    }

    // Read what the graphics system would: the colour table and every row.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < layout.color_count * 4; ++i)
        sum += file[layout.colors_offset + i];
    for (uint64_t row = 0; row < rows; ++row) {
        const size_t at = layout.bits_offset + static_cast<size_t>(row) * layout.row_size;
        sum += file[at] + file[at + layout.row_size - 1];
    }
    volatile uint32_t keep = sum;
    (void)keep;
    return 0;
}
