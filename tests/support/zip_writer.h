// A small ZIP writer for test fixtures, portable (zlib only), so that the same
// packages are built natively and in the Windows tests that run under Wine.
//
//   std::vector<ZipEntry> entries = {{"install", "ProductName=Demo\r\n"},
//                                    {"add/app.exe", bytes, /*deflate=*/false}};
//   std::string file = MakeZip(entries, {FakeProgram(4096), Offsets::kFromFileStart});
//
// Entries are stored, deflated or LZMA-compressed (method 14, as the vendor tool
// writes it). Each entry can be damaged on purpose (wrong CRC, sizes, method,
// flags or compressed bytes); the archive can sit after any prefix in either
// offset convention.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sp::test {

// Appends `v` to `out` as 2 or 4 bytes, little-endian, as ZIP records store them.
void Put16(std::string* out, uint32_t v);
void Put32(std::string* out, uint32_t v);

// Packs a date and time the MS-DOS way: date in the high 16 bits, time in the low
// ones (seconds halved). `month` counts from 1.
constexpr uint32_t PackDosDateTime(int year, int month, int day, int hour, int minute, int second) {
    return (static_cast<uint32_t>(((year - 1980) << 9) | (month << 5) | day) << 16) |
           static_cast<uint32_t>((hour << 11) | (minute << 5) | (second / 2));
}

struct ZipEntry {
    ZipEntry(std::string entry_name, std::string entry_data, bool deflated = true,
             bool with_descriptor = false)
        : name(std::move(entry_name)),
          data(std::move(entry_data)),
          deflate(deflated),
          data_descriptor(with_descriptor) {}

    std::string name;
    std::string data;
    bool deflate = true;           // else stored
    bool data_descriptor = false;  // sizes and CRC after the data, as streaming writers do
    bool lzma = false;             // LZMA (method 14, version 6.3) instead of `deflate`
    bool lzma_end_marker = true;   // the stream ends with its marker (general purpose bit 1)
    uint32_t lzma_dictionary = 1u << 16;
    uint32_t dos_date_time = PackDosDateTime(2024, 5, 17, 13, 45, 30);
    uint16_t version_made_by = 20;        // host 0 (MS-DOS), version 2.0; Unix is 0x0300 | v
    uint32_t external_attributes = 0x20;  // MS-DOS "archive"
    uint16_t extra_flags = 0;             // ORed into the general purpose flags (1: encrypted)
    std::string extra;                    // the extra field, in both headers

    // Damage: written in place of the true values in every header (the data
    // itself is still stored or deflated as `deflate` says).
    std::optional<uint16_t> method;
    std::optional<uint32_t> crc;
    std::optional<uint32_t> compressed_size;
    std::optional<uint32_t> uncompressed_size;
    std::optional<std::string> body;  // the bytes stored as the entry's compressed data
};

// An LZMA entry's compressed data: the SDK's version, the size of the
// properties (5), the properties with this dictionary size, the raw stream.
std::string LzmaBody(const std::string& data, bool end_marker, uint32_t dictionary);

// The extended timestamp extra field (0x5455, "UT") with a last-write time in
// seconds since 1970 (UTC), as Unix archivers write it.
std::string UnixTimeExtra(uint32_t seconds);

// What the archive's offsets count from.
enum class Offsets {
    kFromArchiveStart,  // a ZIP simply concatenated onto the program
    kFromFileStart,     // adjusted to the file, as `zip -A` or an append-mode writer
};

struct ZipLayout {
    ZipLayout(std::string before = {}, Offsets counted = Offsets::kFromArchiveStart,
              std::string archive_comment = {})
        : prefix(std::move(before)), offsets(counted), comment(std::move(archive_comment)) {}

    std::string prefix;  // bytes before the archive, e.g. a copy of a program file
    Offsets offsets = Offsets::kFromArchiveStart;
    std::string comment;  // the archive comment, at most 65,535 bytes
};

// The whole file: `layout.prefix`, then the archive of `entries` in their order.
std::string MakeZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {});

// Stands in for a program file: "MZ", then `size` deterministic bytes in which the
// signatures of ZIP records also occur, so that a reader must find the archive
// from its end.
std::string FakeProgram(size_t size);

// Deterministic bytes: compressible text when `compressible`, else noise.
std::string TestBytes(size_t size, uint32_t seed, bool compressible);

}  // namespace sp::test
