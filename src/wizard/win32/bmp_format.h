// The header picture arrives as the bytes of a Windows BMP file from the
// package, which nobody has checked. CheckBmp reads its headers and tells where
// its parts lie, so that only a picture whose every part lies inside the bytes
// reaches the graphics system. Plain C++: it is tested natively as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sp::win32 {

// Compression values of the BMP format that pass the check.
constexpr uint32_t kBmpUncompressed = 0;  // BI_RGB
constexpr uint32_t kBmpBitFields = 3;     // BI_BITFIELDS, 16 and 32 bits per pixel only

// The largest width and height taken, in pixels.
constexpr int32_t kBmpMaxSide = 16384;

// Where the parts of a checked BMP file lie, and what they hold.
struct BmpLayout {
    int32_t width = 0;       // > 0
    int32_t height = 0;      // != 0; negative for rows stored top to bottom
    uint16_t bit_count = 0;  // 1, 4, 8, 16, 24 or 32
    uint32_t compression = kBmpUncompressed;
    // The three colour masks of a kBmpBitFields picture (red, green, blue).
    uint32_t masks[3] = {0, 0, 0};
    // The colour table (4 bytes an entry): only for 1, 4 and 8 bits per pixel.
    size_t colors_offset = 0;
    uint32_t color_count = 0;
    // The pixel rows: `row_size` bytes each (a multiple of 4), |height| rows.
    size_t bits_offset = 0;
    size_t row_size = 0;
    size_t bits_size = 0;
};

// Checks the file header and the information header (the 40-byte form and the
// longer version 4 and 5 forms) of `file`. True, with `out` filled, when the
// picture is uncompressed or uses colour masks, has a supported depth, sides of
// 1 to kBmpMaxSide pixels, a colour table that fits its depth, and a colour table
// and pixel rows that lie wholly inside `file`. False for anything else,
// including run-length compressed, embedded JPEG or PNG, and OS/2 pictures.
bool CheckBmp(const std::vector<uint8_t>& file, BmpLayout* out);

}  // namespace sp::win32
