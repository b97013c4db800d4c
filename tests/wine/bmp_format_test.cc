// The checks that the header picture passes before it reaches the graphics
// system. Plain C++: run natively under the sanitizers and under Wine.
#include "wizard/win32/bmp_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sp::win32 {
namespace {

// The fields of a BMP file to build; everything left alone makes a valid file.
struct BmpShape {
    std::string magic = "BM";
    uint32_t info_size = 40;
    int32_t width = 55;
    int32_t height = 55;
    uint16_t planes = 1;
    uint16_t bits = 24;
    uint32_t compression = 0;
    uint32_t colors_used = 0;
    // Written as the first three extra fields of an info header longer than 40 bytes, or right
    // after a 40-byte header when compression is 3; otherwise not written.
    uint32_t masks[3] = {0x00FF0000, 0x0000FF00, 0x000000FF};
    std::optional<uint32_t> bits_offset;  // default: right after the headers
    size_t cut = 0;                       // bytes taken off the end
    size_t pixel_bytes = SIZE_MAX;        // default: what the sides need
};

// Appends the low `bytes` bytes of value, least significant first, as BMP fields are
// little-endian; a negative int32 cast to uint32 keeps its two's-complement bytes.
void Put(std::vector<uint8_t>* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Rows are padded to whole 4-byte words: width 55 at 24 bits is 1320 bits, (1320 + 31) / 32 = 42
// words, 168 bytes. A width of zero or less counts as zero, so shapes meant to be refused still
// build.
size_t RowSize(const BmpShape& s) {
    return (static_cast<size_t>(s.width > 0 ? s.width : 0) * s.bits + 31) / 32 * 4;
}

// Lays out, in order, the 14-byte file header, the info header, masks after a 40-byte header when
// compression is 3, a palette for 8 bits or fewer, pixels filled with 0x5A, then removes `cut`
// bytes. An 8-bit shape with colors_used 0 gets 1 << 8 = 256 entries, so headers = 14 + 40 + 1024
// = 1078, the offset the good-picture test expects.
std::vector<uint8_t> MakeFile(const BmpShape& s) {
    const bool masks_after = s.compression == 3 && s.info_size == 40;
    const uint32_t colors = s.bits <= 8 ? (s.colors_used != 0 ? s.colors_used : 1u << s.bits) : 0;
    const uint32_t headers = 14 + s.info_size + (masks_after ? 12 : 0) + 4 * colors;
    std::vector<uint8_t> file(s.magic.begin(), s.magic.end());
    Put(&file, 0, 4);  // the file size, which nobody trusts
    Put(&file, 0, 4);
    Put(&file, s.bits_offset.value_or(headers), 4);
    // The 40 bytes up to the colors-used field are written whatever info_size says, so a 12-byte
    // size is declared over a 40-byte body.
    Put(&file, s.info_size, 4);
    Put(&file, static_cast<uint32_t>(s.width), 4);
    Put(&file, static_cast<uint32_t>(s.height), 4);
    Put(&file, s.planes, 2);
    Put(&file, s.bits, 2);
    Put(&file, s.compression, 4);
    for (int i = 0; i < 3; ++i)
        Put(&file, 0, 4);
    Put(&file, s.colors_used, 4);
    Put(&file, 0, 4);
    for (uint32_t at = 40; at < s.info_size; at += 4)
        Put(&file, at < 52 ? s.masks[(at - 40) / 4] : 0, 4);
    if (masks_after)
        for (uint32_t mask : s.masks)
            Put(&file, mask, 4);
    for (uint32_t i = 0; i < colors; ++i)
        Put(&file, 0x00808080 + i, 4);
    // The row count is the height's magnitude, taken in 64 bits so that negating INT32_MIN does
    // not overflow.
    const uint64_t rows = static_cast<uint64_t>(s.height < 0 ? -int64_t{s.height} : s.height);
    const size_t pixels =
        s.pixel_bytes != SIZE_MAX ? s.pixel_bytes : static_cast<size_t>(RowSize(s) * rows);
    file.resize(file.size() + pixels, 0x5A);
    // std::min keeps a cut larger than the file from wrapping the new size below zero.
    file.resize(file.size() - std::min(s.cut, file.size()));
    return file;
}

// Starts from the default shape and applies one lambda, so each table row states only the fields
// it changes.
template <typename Change>
BmpShape Shape(Change change) {
    BmpShape shape;
    change(shape);
    return shape;
}

// Offsets follow from header sizes. With no palette, pixels start at 14 + 40 = 54. Four bits with
// colors_used 3 has a 12-byte palette, so pixels sit at 66. One bit at width 33 has two colors and
// 8-byte rows. Masks after a 40-byte header also move pixels to 54 + 12 = 66, and a 124-byte
// header puts them at 138.
TEST(CheckBmp, TellsWhereThePartsOfAGoodPictureLie) {
    const struct {
        const char* name;
        BmpShape shape;
        uint32_t color_count;
        size_t colors_offset;
        size_t bits_offset;
        size_t row_size;
    } cases[] = {
        {"24 bits, bottom up", BmpShape{}, 0, 0, 54, 168},
        {"24 bits, top down", Shape([](BmpShape& s) { s.height = -55; }), 0, 0, 54, 168},
        {"8 bits, whole palette", Shape([](BmpShape& s) { s.bits = 8; }), 256, 54, 54 + 1024, 56},
        {"4 bits, short palette", Shape([](BmpShape& s) {
             s.bits = 4;
             s.colors_used = 3;
         }),
         3, 54, 54 + 12, 28},
        {"1 bit", Shape([](BmpShape& s) {
             s.bits = 1;
             s.width = 33;
         }),
         2, 54, 62, 8},
        {"16 bits with masks after the header", Shape([](BmpShape& s) {
             s.bits = 16;
             s.compression = 3;
             s.masks[0] = 0xF800;
             s.masks[1] = 0x07E0;
             s.masks[2] = 0x001F;
         }),
         0, 0, 66, 112},
        {"32 bits, version 5 header with masks inside", Shape([](BmpShape& s) {
             s.bits = 32;
             s.compression = 3;
             s.info_size = 124;
         }),
         0, 0, 138, 220},
        {"pixels after a gap", Shape([](BmpShape& s) { s.bits_offset = 200; }), 0, 0, 200, 168},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = MakeFile(c.shape);
        // MakeFile writes bits_offset into the header but puts the pixels right after the headers.
        // Inserting zeros at byte 54 moves them to that offset: 146 bytes for the gap row.
        if (c.shape.bits_offset) file.insert(file.begin() + 54, *c.shape.bits_offset - 54, 0);
        BmpLayout layout;
        ASSERT_TRUE(CheckBmp(file, &layout));
        EXPECT_EQ(layout.width, c.shape.width);
        EXPECT_EQ(layout.height, c.shape.height);
        EXPECT_EQ(layout.bit_count, c.shape.bits);
        EXPECT_EQ(layout.color_count, c.color_count);
        if (c.color_count != 0) {
            EXPECT_EQ(layout.colors_offset, c.colors_offset);
        }
        EXPECT_EQ(layout.bits_offset, c.bits_offset);
        EXPECT_EQ(layout.row_size, c.row_size);
        const size_t rows =
            static_cast<size_t>(c.shape.height < 0 ? -c.shape.height : c.shape.height);
        EXPECT_EQ(layout.bits_size, c.row_size * rows);
        // The whole pixel block must fit inside the file, not just its start.
        EXPECT_LE(layout.bits_offset + layout.bits_size, file.size());
        if (c.shape.compression == 3) {
            EXPECT_EQ(layout.masks[0], c.shape.masks[0]);
            EXPECT_EQ(layout.masks[2], c.shape.masks[2]);
        }
    }
}

// Each row breaks one rule of the default shape. In "pixels inside the palette" the offset lies 4
// bytes before the end of the 1024-byte palette. In "masks cut off" the 12 mask bytes after the
// header are cut, with no pixels left. "Sides far larger than the file" declares kBmpMaxSide
// squared pixels at 32 bits over only 4096 bytes.
TEST(CheckBmp, RefusesDamagedOrUnsupportedPictures) {
    const struct {
        const char* name;
        BmpShape shape;
    } cases[] = {
        {"not a BMP", Shape([](BmpShape& s) { s.magic = "PK"; })},
        {"OS/2 header", Shape([](BmpShape& s) { s.info_size = 12; })},
        {"unknown header size", Shape([](BmpShape& s) { s.info_size = 64; })},
        {"no width", Shape([](BmpShape& s) { s.width = 0; })},
        {"negative width", Shape([](BmpShape& s) { s.width = -55; })},
        {"too wide", Shape([](BmpShape& s) {
             s.width = kBmpMaxSide + 1;
             s.pixel_bytes = 0;
         })},
        {"no height", Shape([](BmpShape& s) { s.height = 0; })},
        {"most negative height", Shape([](BmpShape& s) {
             s.height = INT32_MIN;
             s.pixel_bytes = 0;
         })},
        {"too high", Shape([](BmpShape& s) {
             s.height = -kBmpMaxSide - 1;
             s.pixel_bytes = 0;
         })},
        {"two planes", Shape([](BmpShape& s) { s.planes = 2; })},
        {"no bits", Shape([](BmpShape& s) { s.bits = 0; })},
        {"2 bits", Shape([](BmpShape& s) { s.bits = 2; })},
        {"run-length compressed", Shape([](BmpShape& s) {
             s.bits = 8;
             s.compression = 1;
         })},
        {"embedded JPEG", Shape([](BmpShape& s) { s.compression = 4; })},
        {"masks on 24 bits", Shape([](BmpShape& s) { s.compression = 3; })},
        {"a mask of zero", Shape([](BmpShape& s) {
             s.bits = 32;
             s.compression = 3;
             s.masks[1] = 0;
         })},
        {"masks cut off", Shape([](BmpShape& s) {
             s.bits = 32;
             s.compression = 3;
             s.pixel_bytes = 0;
             s.cut = 12;
         })},
        {"palette larger than the depth", Shape([](BmpShape& s) {
             s.bits = 4;
             s.colors_used = 17;
         })},
        {"pixels inside the palette", Shape([](BmpShape& s) {
             s.bits = 8;
             s.bits_offset = 54 + 1020;
         })},
        {"pixels inside the header", Shape([](BmpShape& s) { s.bits_offset = 40; })},
        {"pixels past the end", Shape([](BmpShape& s) { s.bits_offset = 0x7FFFFFFF; })},
        {"one pixel byte short", Shape([](BmpShape& s) { s.cut = 1; })},
        {"sides far larger than the file", Shape([](BmpShape& s) {
             s.width = kBmpMaxSide;
             s.height = kBmpMaxSide;
             s.bits = 32;
             s.pixel_bytes = 4096;
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BmpLayout layout;
        EXPECT_FALSE(CheckBmp(MakeFile(c.shape), &layout));
    }
}

// Every prefix of each good file, from empty to one byte short, must be refused. One file has a
// palette and the other has masks after the header, so the cut falls in turn inside each part of
// both layouts.
TEST(CheckBmp, RefusesEveryShortenedFileWithoutReadingPastIt) {
    for (const BmpShape& shape : {Shape([](BmpShape& s) {
                                      s.bits = 8;
                                      s.width = 5;
                                      s.height = 3;
                                  }),
                                  Shape([](BmpShape& s) {
                                      s.bits = 32;
                                      s.compression = 3;
                                      s.width = 3;
                                      s.height = 2;
                                  })}) {
        const std::vector<uint8_t> whole = MakeFile(shape);
        BmpLayout layout;
        ASSERT_TRUE(CheckBmp(whole, &layout));
        for (size_t size = 0; size < whole.size(); ++size) {
            // An exactly sized copy, so that a read past its end is one past the allocation.
            const std::vector<uint8_t> part(whole.begin(),
                                            whole.begin() + static_cast<std::ptrdiff_t>(size));
            EXPECT_FALSE(CheckBmp(part, &layout)) << size << " of " << whole.size() << " bytes";
        }
    }
}

}  // namespace
}  // namespace sp::win32
