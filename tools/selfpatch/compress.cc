/*
 * Compresses data into one raw deflate stream and wraps it as gzip, and inflates gzip back under a
 * size cap. DeflateRaw splits the input into 4 MiB pieces and compresses them on up to 8 threads.
 * Each piece is primed with the 32 KiB before it, so the pieces joined in order form one valid
 * stream. Their CRC-32s are merged with crc32_combine. GzipCompress adds a 10-byte header and the
 * CRC and length trailer. GzipDecompress sizes its buffer from that trailer and inflates with
 * libdeflate when SELFPATCH_HAVE_LIBDEFLATE is defined, else with zlib.
 */
#include "compress.h"

#include <zlib.h>

#ifdef SELFPATCH_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace sp::vendor {

namespace {

// The input is split into pieces of 4 MiB, each compressed on its own.
constexpr size_t kPiece = size_t{4} << 20;
// 32 KiB is deflate's largest back-reference distance, so priming with this much lets a piece
// refer back as freely as one stream would.
constexpr size_t kWindow = 32768;

// Deflates one piece: primed with the window before it, ended with a sync
// flush (an empty stored block, byte-aligned) unless it is the last piece.
bool DeflatePiece(std::string_view input, size_t begin, size_t end, int level, bool last,
                  std::string* out) {
    // A negative window bits value makes zlib write raw deflate with no zlib header or trailer; 8
    // is the memory level.
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = true;
    if (begin > 0) {
        // The dictionary is the up to 32 KiB just before begin. For begin = 4 MiB it is bytes 4
        // MiB - 32768 up to 4 MiB; the first piece has none.
        const size_t from = begin > kWindow ? begin - kWindow : 0;
        ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data() + from),
                                  static_cast<uInt>(begin - from)) == Z_OK;
    }
    if (ok) {
        try {
            // The output is sized to deflateBound plus a margin, so a single deflate call can take
            // the whole piece along with its flush bytes.
            out->resize(deflateBound(&z, static_cast<uLong>(end - begin)) + 16);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (ok) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data() + begin));
        z.avail_in = static_cast<uInt>(end - begin);
        z.next_out = reinterpret_cast<Bytef*>(&(*out)[0]);
        z.avail_out = static_cast<uInt>(out->size());
        const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A non-last piece must have used all its input in this one call. The last piece must
        // reach the stream end, which writes the final block.
        ok = last ? status == Z_STREAM_END : (status == Z_OK && z.avail_in == 0);
        // Shrinks the buffer to the bytes actually written.
        out->resize(z.total_out);
    }
    deflateEnd(&z);
    return ok;
}

}  // namespace

bool DeflateRaw(std::string_view input, int level, Deflated* out, size_t limit,
                const ProgressFn& progress) {
    // At least one piece even for empty input, so the last piece still ends the stream. 10 MiB
    // gives 3 pieces of 4, 4 and 2 MiB.
    const size_t pieces = std::max<size_t>(1, (input.size() + kPiece - 1) / kPiece);
    std::vector<std::string> parts(pieces);
    std::vector<uint32_t> crcs(pieces, 0);
    std::vector<char> finished(pieces, 0);  // guarded by `mutex`
    std::mutex mutex;
    // joined is the index of the first unfinished piece, and total is the compressed size of all
    // the pieces before it.
    size_t joined = 0, total = 0;  // guarded by `mutex`: the finished prefix
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false}, over_limit{false};
    const auto work = [&] {
        for (;;) {
            if (failed.load() || over_limit.load()) return;
            // fetch_add hands out each index once, so every piece is compressed by exactly one
            // thread.
            const size_t i = next.fetch_add(1);
            if (i >= pieces) return;
            const size_t begin = i * kPiece, end = std::min(input.size(), begin + kPiece);
            if (!DeflatePiece(input, begin, end, level, i + 1 == pieces, &parts[i])) {
                failed = true;
                return;
            }
            crcs[i] =
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data() + begin),
                                            static_cast<uInt>(end - begin)));
            std::lock_guard<std::mutex> lock(mutex);
            finished[i] = 1;
            // Advances over finished pieces in order. If pieces 0 and 2 are done, joined stops at
            // 1 until piece 1 finishes, then jumps to 3.
            while (joined < pieces && finished[joined])
                total += parts[joined++].size();
            // Once the finished prefix is larger than limit, every worker stops taking new pieces.
            if (total > limit) over_limit = true;
            // Progress counts only the joined prefix, capped at the input size because the last
            // piece may be short.
            if (progress) progress(std::min(input.size(), joined * kPiece), input.size());
        }
    };
    const unsigned hardware = std::thread::hardware_concurrency();
    // Uses at most one thread per piece and at most 8 in all, or 1 when the core count is unknown.
    // 3 pieces on 16 cores give 3 threads.
    const size_t threads = std::min<size_t>(pieces, hardware == 0 ? 1 : std::min(hardware, 8u));
    std::vector<std::thread> pool;
    try {
        // Counting starts at 1 because the calling thread also runs work below.
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads then; this one does the rest.
    }
    work();
    for (std::thread& t : pool)
        t.join();
    // On a failed piece, out is left as it was.
    if (failed.load()) return false;
    out->data.clear();
    out->crc = 0;
    out->complete = false;
    // Over the limit, the call still returns true but with empty data and complete false; callers
    // tell the two cases apart by complete.
    if (over_limit.load()) return true;
    try {
        out->data.reserve(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < pieces; ++i) {
        out->data += parts[i];
        // Each piece is freed once it is appended, so the pieces and the joined result are not all
        // held at once.
        std::string().swap(parts[i]);
        // The true length of piece i. Only the last piece can be shorter than kPiece.
        const size_t length = std::min(input.size(), (i + 1) * kPiece) - i * kPiece;
        // crc32_combine extends the running CRC by piece i's CRC and length, giving the CRC of the
        // whole input without reading it again.
        crc = static_cast<uint32_t>(crc32_combine(crc, crcs[i], static_cast<z_off_t>(length)));
    }
    out->crc = crc;
    out->complete = true;
    return true;
}

namespace {

void PutLe32(std::string* out, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// p[3] is widened before the shift by 24, so a high byte of 0x80 or more does not overflow an int.
uint32_t GetLe32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool GzipCompress(std::string_view input, std::string* out, const ProgressFn& progress) {
    Deflated deflated;
    // Level 9 with no limit, so the result is always complete on success.
    if (!DeflateRaw(input, 9, &deflated, SIZE_MAX, progress)) return false;
    out->clear();
    // ID1 ID2 CM FLG MTIME(4) XFL(2: best compression) OS(3: Unix)
    static const char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 2, 3};
    out->append(kHeader, sizeof kHeader);
    out->append(deflated.data);
    // The gzip trailer is the CRC-32 and then the input length modulo 2^32, both little-endian.
    PutLe32(out, deflated.crc);
    PutLe32(out, static_cast<uint32_t>(input.size()));
    return true;
}

// Checks the two gzip magic bytes and compression method 8, deflate.
bool LooksLikeGzip(std::string_view data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0x1f &&
           static_cast<unsigned char>(data[1]) == 0x8b && data[2] == 8;
}

bool GzipDecompress(std::string_view data, ByteBuffer* out, std::string* error, size_t max_size) {
    // 18 bytes is the smallest possible gzip member: a 10-byte header and an 8-byte trailer.
    if (!LooksLikeGzip(data) || data.size() < 18) {
        *error = "is not a gzip file";
        return false;
    }
    // The trailer's length (modulo 2^32) sizes the output; a file that inflates
    // to more than that is damaged or not ours.
    const size_t expected =
        GetLe32(reinterpret_cast<const unsigned char*>(data.data() + data.size() - 4));
    // expected + 1 == 0 keeps the allocation size below from wrapping to zero.
    if (expected > max_size || expected + 1 == 0) {
        *error = "is too large once inflated";
        return false;
    }
    // One byte more than promised shows a stream that is longer.
    out->data.reset(new (std::nothrow) uint8_t[expected + 1]);
    out->size = 0;
    if (!out->data) {
        *error = "is too large to inflate in memory";
        return false;
    }
#ifdef SELFPATCH_HAVE_LIBDEFLATE
    // libdeflate inflates a whole member in memory two to three times as fast as
    // zlib, and checks its CRC-32 and length the same way.
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (!inflater) {
        *error = "cannot be inflated (no memory)";
        return false;
    }
    size_t consumed = 0, produced = 0;
    const libdeflate_result status = libdeflate_gzip_decompress_ex(
        inflater, data.data(), data.size(), out->data.get(), expected + 1, &consumed, &produced);
    libdeflate_free_decompressor(inflater);
    // The member must inflate to exactly the trailer's length and use every input byte, so
    // trailing data or a second member is rejected.
    const bool ok = status == LIBDEFLATE_SUCCESS && produced == expected && consumed == data.size();
    if (!ok) {
        *error = status == LIBDEFLATE_SUCCESS ? "is damaged (length mismatch or trailing data)"
                                              : "is damaged (inflate failed or CRC mismatch)";
        out->data.reset();
        return false;
    }
#else
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip wrapper and check its CRC and length.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = "cannot be inflated (zlib failed to start)";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // uInt holds at most 2^32 - 1, so avail_in is capped at that.
    z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
    z.next_out = out->data.get();
    z.avail_out = static_cast<uInt>(expected + 1);
    const int status = inflate(&z, Z_FINISH);
    // The same three checks as the libdeflate path: the stream ended, the length matched, and no
    // input was left over.
    const bool ok = status == Z_STREAM_END && z.total_out == expected && z.avail_in == 0;
    inflateEnd(&z);
    if (!ok) {
        *error = status == Z_STREAM_END ? "is damaged (length mismatch or trailing data)"
                                        : "is damaged (inflate failed or CRC mismatch)";
        out->data.reset();
        return false;
    }
#endif
    out->size = expected;
    return true;
}

// Wraps the buffer version, copies the result into a string, and clears out on failure.
bool GzipDecompress(std::string_view data, std::string* out, std::string* error, size_t max_size) {
    ByteBuffer buffer;
    if (!GzipDecompress(data, &buffer, error, max_size)) {
        out->clear();
        return false;
    }
    out->assign(buffer.view());
    return true;
}

}  // namespace sp::vendor
