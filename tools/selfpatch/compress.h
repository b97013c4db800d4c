// Deflate and gzip for the vendor tool: patches are deflated at level 9, in the
// package (raw deflate inside the ZIP entry) and on their own (a gzip file), and
// `apply` reads either a gzip file or a raw patch.
//
// Large inputs are deflated in independent 4 MiB pieces on several threads, each
// primed with the 32 KiB before it, and joined into one deflate stream: nearly
// the size of a single-threaded stream, and the same bytes whatever the number
// of threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "progress.h"

namespace sp::vendor {

// The result of deflating: the raw deflate stream and the CRC-32 of the input.
struct Deflated {
    std::string data;
    uint32_t crc = 0;
    bool complete = false;  // false when stopped at `limit`
};

// Deflates `input` at `level` into a raw deflate stream (no zlib or gzip
// wrapper). When `limit` is given, stops as soon as the output is known to be
// longer than `limit` bytes and returns with `complete` false. False only when
// memory cannot be had.
bool DeflateRaw(std::string_view input, int level, Deflated* out, size_t limit = SIZE_MAX,
                const ProgressFn& progress = {});

// A gzip file (RFC 1952) holding `input`, deflated at level 9.
bool GzipCompress(std::string_view input, std::string* out, const ProgressFn& progress = {});

// True when `data` begins with the gzip signature (1F 8B, method 8).
bool LooksLikeGzip(std::string_view data);

// Bytes in memory that are not cleared when allocated (for large outputs that
// are written over at once).
struct ByteBuffer {
    std::unique_ptr<uint8_t[]> data;
    size_t size = 0;
    std::string_view view() const { return {reinterpret_cast<const char*>(data.get()), size}; }
};

// Inflates a gzip file into `*out`; false with a reason in `*error` when it is
// damaged (bad header, bad data, CRC or length mismatch) or larger than
// `max_size` bytes once inflated.
bool GzipDecompress(std::string_view data, ByteBuffer* out, std::string* error, size_t max_size);
bool GzipDecompress(std::string_view data, std::string* out, std::string* error, size_t max_size);

}  // namespace sp::vendor
