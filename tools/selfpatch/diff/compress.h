// Compression for the vendor tool: deflate at level 9, gzip files, and LZMA (raw
// streams for package entries, .lzma files for patches on their own). `apply`
// reads a gzip file, a .lzma file or a raw patch.
//
// Large inputs are deflated in independent 4 MiB pieces on several threads, each
// primed with the 32 KiB before it, and joined into one deflate stream: nearly
// the size of a single-threaded stream, and the same bytes whatever the number
// of threads. LZMA runs on one thread, with fixed settings (kLzmaDictionary): the
// same bytes on every machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "diff/progress_fn.h"
#include "patch/patch.h"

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

// The dictionary of the LZMA streams this tool writes (smaller for a smaller
// input): the installer's reader keeps a window of this size for each of the
// places it reads a patch entry at.
constexpr uint32_t kLzmaDictionary = 8u << 20;

// The result of LZMA compression: the 5 property bytes and the raw stream.
struct LzmaCompressed {
    std::string properties;
    std::string data;
    bool complete = false;  // false when stopped at `limit`
};

// LZMA-compresses `input` into a raw stream, with its end marker when
// `end_marker` (a reader that knows the size needs none). When `limit` is given,
// stops as soon as the stream is longer than `limit` bytes and returns with
// `complete` false; so too against `*moving_limit`, where given, which another
// thread may lower while this one compresses. False only when memory cannot be
// had.
bool LzmaRaw(std::string_view input, bool end_marker, LzmaCompressed* out, size_t limit = SIZE_MAX,
             const ProgressFn& progress = {}, const std::atomic<size_t>* moving_limit = nullptr);

// LzmaRaw of the `size` bytes that `input` gives (a stream made as it is read,
// such as a patch too large to hold whole). False also when `input` fails.
bool LzmaRawFrom(PatchBlockSource& input, uint64_t size, bool end_marker, LzmaCompressed* out,
                 size_t limit = SIZE_MAX);

// LZMA-compresses `data[preset..]` into a raw stream without an end marker, for
// a decoder of `window` bytes (at least `data.size()`) that holds `data[0..preset)`
// before the stream's first byte (the windowed patch's chunks), with the
// settings of LzmaRaw but for the dictionary (about 10 bytes per byte of `data`).
// The properties name the window: every chunk's stream has the same. False only
// when memory cannot be had.
bool LzmaRawAfterPreset(std::string_view data, size_t preset, uint32_t window, LzmaCompressed* out);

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

// The .lzma file of a stream that LzmaRaw made whole, without an end marker,
// of `size` bytes: what LzmaFileCompress makes of them. False when memory
// cannot be had.
bool LzmaFileOf(const LzmaCompressed& stream, uint64_t size, std::string* out);

// A .lzma file holding `input`: 5 property bytes, the size (8 bytes,
// little-endian), then the stream, as LzmaRaw makes it without an end marker.
bool LzmaFileCompress(std::string_view input, std::string* out, const ProgressFn& progress = {});

// True when `data` begins like a .lzma file: properties that LZMA defines and a
// size below 2^63 or unknown (all ones).
bool LooksLikeLzmaFile(std::string_view data);

// Decodes a .lzma file into `*out` (a known size, or an unknown one with an end
// marker); false with a reason in `*error` when it is damaged, ends early, has
// data after its stream, or is larger than `max_size` bytes once decoded.
bool LzmaFileDecompress(std::string_view data, ByteBuffer* out, std::string* error,
                        size_t max_size);

// The size a .lzma file says it decodes to. False when `data` is no .lzma file
// or leaves the size unknown (its stream then ends with an end marker).
bool LzmaFileStatedSize(std::string_view data, uint64_t* size);

// Decodes a .lzma file whose size is stated (LzmaFileStatedSize) straight into
// `out`, which holds that many bytes, front to back in steps of about 1 MiB;
// after each step `made(bytes decoded so far)` is called, which may stop the
// decoding by returning false. False with a reason in `*error` when the file
// is damaged, ends early, has data after its stream, or was stopped. What is
// in `out` past the last count told is unspecified.
bool LzmaFileDecodeInto(std::string_view data, uint8_t* out, size_t size,
                        const std::function<bool(size_t)>& made, std::string* error);

// Decodes the first `prefix` bytes of a .lzma file whose size is stated (and is
// at least `prefix`) into `*out`; false with a reason as LzmaFileDecodeInto,
// what follows them unchecked.
bool LzmaFileDecodePrefix(std::string_view data, size_t prefix, std::string* out,
                          std::string* error);

// How an entry is stored in the package (the ZIP method number).
enum class Method : uint16_t { kStored = 0, kDeflated = 8, kLzma = 14 };

// An entry's content as the package stores it.
struct PackedEntry {
    Method method = Method::kStored;
    std::string data;       // what the archive holds: the stored bytes, the deflate
                            // stream, or the LZMA header and stream
    bool complete = false;  // false when every way is larger than the limit
};

// LZMA is used only where it saves at least this much over deflate: 4 KiB, and
// 1% of the deflated size. Below that an entry stays readable by any ZIP reader
// (and by installers that read deflate only), and small entries skip LZMA's
// time altogether.
size_t LzmaSavingNeeded(size_t deflated_size);

// Packs `content` for the package in the smallest of: stored, deflated at level
// 9, or (unless `deflate_only`) LZMA where it saves LzmaSavingNeeded. With a
// `limit`, stops once every way is known to be larger, and returns with
// `complete` false. `deflated`, when given, is the content's complete level-9
// deflate stream (so that it is not deflated twice). False only when memory
// cannot be had.
bool PackEntry(std::string_view content, bool deflate_only, PackedEntry* out,
               size_t limit = SIZE_MAX, const ProgressFn& progress = {},
               Deflated* deflated = nullptr);

}  // namespace sp::vendor
