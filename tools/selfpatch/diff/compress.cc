/*
 * Compresses and decompresses in three formats: raw deflate, made in pieces on several threads and
 * then joined; gzip files built on that deflate; and LZMA, both as raw streams from the LZMA SDK
 * encoder and as .lzma files of properties, an 8-byte size and the stream. The SDK reaches this
 * code only through small structs whose first member is the SDK's callback table, adapting memory,
 * a block source, a std::string and a progress function. Decoding of gzip and .lzma files checks
 * lengths, trailers and trailing bytes, and allocates its output up front when the size is stated.
 * PackEntry ties the parts together: it deflates, then tries LZMA under a cap that demands a set
 * saving, and chooses among stored, deflated and LZMA by size.
 */
#include "diff/compress.h"

#include <LzmaEnc.h>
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

#include "diff/lzma_preset_encoder.h"
#include "patch/lzma_decoder.h"
#include "platform/little_endian.h"

namespace sp::vendor {

namespace {

// Pieces of 4 MiB: a 10 MiB input makes (10 + 4 - 1) / 4 = 3 pieces, covering 0-4, 4-8 and 8-10
// MiB. Each piece's length also fits zlib's 32-bit uInt counts.
constexpr size_t kPiece = size_t{4} << 20;
// This is the furthest deflate can reach back, so priming a piece with this many bytes lets its
// matches cross into the piece before, as a single stream's could.
constexpr size_t kWindow = 32768;

// Deflates one piece: primed with the window before it, ended with a sync
// flush (an empty stored block, byte-aligned) unless it is the last piece.
bool DeflatePiece(std::string_view input, size_t begin, size_t end, int level, bool last,
                  std::string* out) {
    // Negative window bits make zlib write raw deflate, so a piece carries no header or trailer of
    // its own.
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    bool ok = true;
    if (begin > 0) {
        // For the second piece, begin is 4194304 and the dictionary is bytes 4161536 to 4194304; a
        // piece less than 32 KiB from the start takes everything before it.
        const size_t from = begin > kWindow ? begin - kWindow : 0;
        ok = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(input.data() + from),
                                  static_cast<uInt>(begin - from)) == Z_OK;
    }
    if (ok) {
        try {
            // The buffer is sized once from deflateBound plus a margin, so a single deflate call
            // takes the whole piece; a partial call fails the checks below rather than looping.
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
        // The sync flush ends a middle piece on a byte boundary without a final-block bit, so the
        // next piece's bytes can follow directly; only the last piece sets the final bit.
        const int status = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        // A middle piece must have consumed all its input, and the last piece must have reached
        // the stream end.
        ok = last ? status == Z_STREAM_END : (status == Z_OK && z.avail_in == 0);
        // Trims the string to the bytes actually written.
        out->resize(z.total_out);
    }
    deflateEnd(&z);
    return ok;
}

}  // namespace

// Workers take piece indices from a shared counter and deflate and checksum each piece into its
// own slot. Under the mutex they then extend the finished prefix, whose size is compared with
// `limit` and reported as progress. After all threads join, the parts are concatenated in order
// and their CRCs combined, so the output does not depend on which thread did which piece. On
// failure `out` is left as it was.
bool DeflateRaw(std::string_view input, int level, Deflated* out, size_t limit,
                const ProgressFn& progress) {
    // An empty input still makes one piece, which the Z_FINISH call ends with a final empty block,
    // so the result is a valid stream.
    const size_t pieces = std::max<size_t>(1, (input.size() + kPiece - 1) / kPiece);
    std::vector<std::string> parts(pieces);
    std::vector<uint32_t> crcs(pieces, 0);
    std::vector<char> finished(pieces, 0);  // guarded by `mutex`
    std::mutex mutex;
    // `joined` counts the finished pieces from the start with no gap, and `total` holds their
    // deflated bytes. Pieces finished out of order wait in `finished` until the gap closes, so the
    // limit is judged on a prefix of the final stream.
    size_t joined = 0, total = 0;  // guarded by `mutex`: the finished prefix
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false}, over_limit{false};
    const auto work = [&] {
        for (;;) {
            // Once a piece fails or the limit is passed, each worker stops before taking another
            // piece; pieces already being deflated still finish.
            if (failed.load() || over_limit.load()) return;
            const size_t i = next.fetch_add(1);
            if (i >= pieces) return;
            const size_t begin = i * kPiece, end = std::min(input.size(), begin + kPiece);
            // Each worker writes only parts[i] and crcs[i] for the index it took, so these writes
            // need no lock.
            if (!DeflatePiece(input, begin, end, level, i + 1 == pieces, &parts[i])) {
                failed = true;
                return;
            }
            crcs[i] =
                static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(input.data() + begin),
                                            static_cast<uInt>(end - begin)));
            std::lock_guard<std::mutex> lock(mutex);
            finished[i] = 1;
            while (joined < pieces && finished[joined])
                total += parts[joined++].size();
            // `total` covers only a prefix, so it is a lower bound on the final size: passing the
            // limit proves the whole stream is longer.
            if (total > limit) over_limit = true;
            // Called under the lock with a prefix that only grows, so reports arrive one at a time
            // and never go back. The last piece is clamped to the input size.
            if (progress) progress(std::min(input.size(), joined * kPiece), input.size());
        }
    };
    const unsigned hardware = std::thread::hardware_concurrency();
    // At most eight threads, and never more than there are pieces: with 16 hardware threads and 3
    // pieces, 3 threads run. A zero from hardware_concurrency, meaning unknown, gives one thread.
    const size_t threads = std::min<size_t>(pieces, hardware == 0 ? 1 : std::min(hardware, 8u));
    std::vector<std::thread> pool;
    try {
        // Starts at 1 because the calling thread is the first worker.
        for (size_t t = 1; t < threads; ++t)
            pool.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads then; this one does the rest.
    }
    // The calling thread works too, so every piece gets done even if no thread could be started.
    work();
    for (std::thread& t : pool)
        t.join();
    if (failed.load()) return false;
    out->data.clear();
    out->crc = 0;
    out->complete = false;
    // Over the limit, this returns true with empty data and `complete` false; only a failure
    // returns false.
    if (over_limit.load()) return true;
    try {
        // Reserving the full size first makes a lack of memory show here, before any part is
        // moved.
        out->data.reserve(total);
    } catch (const std::bad_alloc&) {
        return false;
    }
    uint32_t crc = 0;
    for (size_t i = 0; i < pieces; ++i) {
        out->data += parts[i];
        // Each part is freed once copied, so the joined stream and the parts not yet copied
        // together stay near one copy of the output.
        std::string().swap(parts[i]);
        // Every piece is kPiece long except the last; for 10 MiB the last is 10 MiB - 8 MiB = 2
        // MiB.
        const size_t length = std::min(input.size(), (i + 1) * kPiece) - i * kPiece;
        // crc32_combine joins the running CRC of the earlier bytes with the next piece's CRC,
        // given that piece's length, which yields the CRC-32 of the whole input.
        crc = static_cast<uint32_t>(crc32_combine(crc, crcs[i], static_cast<z_off_t>(length)));
    }
    out->crc = crc;
    out->complete = true;
    return true;
}

namespace {

using platform::AppendLe32;
using platform::LoadLe32;

}  // namespace

// Wraps the raw deflate stream in gzip's 10-byte header and an 8-byte trailer of CRC-32 and input
// size, both little-endian.
bool GzipCompress(std::string_view input, std::string* out, const ProgressFn& progress) {
    Deflated deflated;
    if (!DeflateRaw(input, 9, &deflated, SIZE_MAX, progress)) return false;
    out->clear();
    // ID1 ID2 CM FLG MTIME(4) XFL(2: best compression) OS(3: Unix)
    static const char kHeader[10] = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 2, 3};
    out->append(kHeader, sizeof kHeader);
    out->append(deflated.data);
    AppendLe32(deflated.crc, out);
    // The gzip size field holds the length modulo 2^32, so inputs of 4 GiB or more wrap here.
    AppendLe32(static_cast<uint32_t>(input.size()), out);
    return true;
}

// Needs three bytes: the two signature bytes and compression method 8 (deflate). The flags and
// everything after them are not checked.
bool LooksLikeGzip(std::string_view data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0x1f &&
           static_cast<unsigned char>(data[1]) == 0x8b && data[2] == 8;
}

bool GzipDecompress(std::string_view data, ByteBuffer* out, std::string* error, size_t max_size) {
    // 18 bytes is the fixed 10-byte header plus the 8-byte trailer.
    if (!LooksLikeGzip(data) || data.size() < 18) {
        *error = "is not a gzip file";
        return false;
    }
    // The trailer's length (modulo 2^32) sizes the output; a file that inflates
    // to more than that is damaged or not ours.
    const size_t expected =
        LoadLe32(reinterpret_cast<const uint8_t*>(data.data() + data.size() - 4));
    // Where size_t is 32 bits, a stated 0xFFFFFFFF would make expected + 1 wrap to zero, so it is
    // refused.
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
    // `consumed` and `produced` let the check below reject a stream that inflates to another
    // length or is followed by more bytes, such as a second member.
    size_t consumed = 0, produced = 0;
    const libdeflate_result status = libdeflate_gzip_decompress_ex(
        inflater, data.data(), data.size(), out->data.get(), expected + 1, &consumed, &produced);
    libdeflate_free_decompressor(inflater);
    // The buffer holds expected + 1 bytes, so a stream longer than promised cannot produce exactly
    // `expected` bytes and fails here rather than being cut short.
    const bool ok = status == LIBDEFLATE_SUCCESS && produced == expected && consumed == data.size();
    if (!ok) {
        *error = status == LIBDEFLATE_SUCCESS ? "is damaged (length mismatch or trailing data)"
                                              : "is damaged (inflate failed or CRC mismatch)";
        out->data.reset();
        return false;
    }
#else
    z_stream z{};
    // Adding 16 to the window bits tells zlib to expect and check a gzip wrapper, including its
    // CRC-32 and length.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) {
        *error = "cannot be inflated (zlib failed to start)";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(std::min<size_t>(data.size(), UINT32_MAX));
    z.next_out = out->data.get();
    z.avail_out = static_cast<uInt>(expected + 1);
    // One Z_FINISH call is made with all the input and output. Z_STREAM_END comes once the first
    // member's trailer is checked, so any input left over means trailing data.
    const int status = inflate(&z, Z_FINISH);
    const bool ok = status == Z_STREAM_END && z.total_out == expected && z.avail_in == 0;
    inflateEnd(&z);
    if (!ok) {
        *error = status == Z_STREAM_END ? "is damaged (length mismatch or trailing data)"
                                        : "is damaged (inflate failed or CRC mismatch)";
        out->data.reset();
        return false;
    }
#endif
    // The size is set only on success; on every failure the buffer is released and the size stays
    // zero.
    out->size = expected;
    return true;
}

// Inflates into a ByteBuffer and copies the result into the string; on failure the string is
// emptied.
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

namespace sp::vendor {

namespace {

// Uses the non-throwing new, so a failed allocation reaches the SDK as a null pointer rather than
// as an exception through C code.
void* LzmaAllocate(void*, size_t size) {
    return ::operator new(size, std::nothrow);
}
void LzmaFree(void*, void* address) {
    ::operator delete(address);
}
// One allocator, holding no state, is shared by every encoder call.
ISzAlloc lzma_allocator = {LzmaAllocate, LzmaFree};

// The SDK's streams: `vt` first, so that the SDK's pointer is the object's.
struct MemoryInput {
    ISeqInStream vt;
    const char* data;
    size_t left;
};
// Copies up to the requested amount and advances. Once `left` is zero it reports zero bytes, which
// the encoder takes as the end of input.
SRes ReadMemory(void* p, void* buffer, size_t* size) {
    auto* in = static_cast<MemoryInput*>(p);
    const size_t take = std::min(*size, in->left);
    std::memcpy(buffer, in->data, take);
    in->data += take;
    in->left -= take;
    *size = take;
    return SZ_OK;
}

// A stream made as it is read, `left` bytes of it.
struct BlockInput {
    ISeqInStream vt;
    PatchBlockSource* source;
    uint64_t left;
    bool failed;
};
// Fills the buffer from `source` in as many calls as needed, never asking for more than `left`
// allows, so the encoder sees exactly `left` bytes and then zero.
SRes ReadBlocks(void* p, void* buffer, size_t* size) {
    auto* in = static_cast<BlockInput*>(p);
    const auto want = static_cast<size_t>(std::min<uint64_t>(*size, in->left));
    size_t done = 0;
    while (done < want) {
        const uint8_t* data;
        const int64_t n = in->source->Next(static_cast<int64_t>(want - done), &data);
        // A source that gives nothing, or more than was asked for, counts as failed. `failed`
        // records this so LzmaRawFrom can report the failure whatever LzmaRawOf returns.
        if (n <= 0 || static_cast<uint64_t>(n) > want - done) {
            in->failed = true;
            *size = 0;
            return SZ_ERROR_READ;
        }
        std::memcpy(static_cast<uint8_t*>(buffer) + done, data, static_cast<size_t>(n));
        done += static_cast<size_t>(n);
    }
    in->left -= done;
    *size = done;
    return SZ_OK;
}

// Collects the encoder's output in a string up to a byte limit. Refusing a write makes the encoder
// stop, and the flags tell the caller why.
struct StringOutput {
    ISeqOutStream vt;
    std::string* out;
    size_t limit;
    // Optional. When set, the smaller of it and `limit` applies, and it is read afresh on each
    // write, so it can be lowered while encoding runs.
    const std::atomic<size_t>* moving_limit;
    bool over_limit = false;
    bool no_memory = false;
};
size_t WriteString(void* p, const void* buffer, size_t size) {
    auto* o = static_cast<StringOutput*>(p);
    const size_t limit =
        o->moving_limit != nullptr ? std::min(o->limit, o->moving_limit->load()) : o->limit;
    // The room left is the limit minus what is already written, never below zero: with a limit of
    // 100, 90 bytes held and 20 offered, 20 > 10 marks it over the limit.
    if (size > limit - std::min(limit, o->out->size())) {
        o->over_limit = true;
        // Writing fewer bytes than offered is how an SDK output stream signals an error, which
        // ends the encode.
        return 0;
    }
    try {
        o->out->append(static_cast<const char*>(buffer), size);
    } catch (const std::bad_alloc&) {
        o->no_memory = true;
        return 0;
    }
    return size;
}

struct Progress {
    ICompressProgress vt;
    const ProgressFn* fn;
    uint64_t total;
};
// Only the input position is reported, clamped to the stated total.
SRes ReportProgress(void* p, UInt64 in_size, UInt64) {
    auto* progress = static_cast<Progress*>(p);
    (*progress->fn)(std::min<uint64_t>(in_size, progress->total), progress->total);
    return SZ_OK;
}

using platform::AppendLe64;

// A .lzma file header: the properties followed by the decoded size as 8 little-endian bytes.
constexpr size_t kLzmaFileHeaderSize = lzma::kPropertiesSize + 8;
// A size field of all ones marks a file whose size is not stated and whose stream ends with an end
// marker.
constexpr uint64_t kUnknownSize = ~uint64_t{0};

}  // namespace

namespace {

// The settings of every LZMA stream this tool writes, but for the dictionary.
void SetLzmaProps(CLzmaEncProps* props, uint32_t dictionary, size_t input_size, bool end_marker) {
    // The literal and position bits (lc 3, lp 0, pb 2) are fixed, which LzmaRawAfterPreset relies
    // on when it builds the properties byte by hand.
    LzmaEncProps_Init(props);
    props->level = 9;
    props->dictSize = dictionary;
    // reduceSize lets the encoder use a smaller dictionary when the input is smaller than
    // dictSize. Sizes over 4 GiB are clamped to the UInt32 range.
    props->reduceSize = static_cast<UInt32>(std::min<size_t>(input_size, UINT32_MAX));
    props->lc = 3;
    props->lp = 0;
    props->pb = 2;
    props->algo = 1;
    props->fb = 64;
    props->btMode = 1;
    props->numHashBytes = 4;
    props->numThreads = 1;
    // Without an end marker the decoder must learn the size elsewhere, such as from a .lzma file's
    // size field.
    props->writeEndMark = end_marker ? 1 : 0;
}

}  // namespace

namespace {

// LzmaRaw of the `size` bytes `in` reads.
bool LzmaRawOf(ISeqInStream* in, uint64_t size, bool end_marker, LzmaCompressed* out, size_t limit,
               const ProgressFn& progress, const std::atomic<size_t>* moving_limit) {
    // The output is reset first, so every return path leaves `complete` false unless the encode
    // finished within the limit.
    out->properties.clear();
    out->data.clear();
    out->complete = false;
    CLzmaEncProps props;
    SetLzmaProps(&props, kLzmaDictionary, static_cast<size_t>(size), end_marker);
    const CLzmaEncHandle encoder = LzmaEnc_Create(&lzma_allocator);
    if (!encoder) return false;
    // The properties are written before encoding but kept only if the encode succeeds.
    Byte properties[LZMA_PROPS_SIZE];
    SizeT properties_size = sizeof properties;
    SRes status = LzmaEnc_SetProps(encoder, &props);
    if (status == SZ_OK) status = LzmaEnc_WriteProperties(encoder, properties, &properties_size);
    StringOutput writer{{WriteString}, &out->data, limit, moving_limit};
    Progress told{{ReportProgress}, &progress, size};
    if (status == SZ_OK)
        status = LzmaEnc_Encode(encoder, &writer.vt, in, progress ? &told.vt : nullptr,
                                &lzma_allocator, &lzma_allocator);
    LzmaEnc_Destroy(encoder, &lzma_allocator, &lzma_allocator);
    // Checked before the status because the refused write makes the encoder fail; this case is a
    // normal result of true with `complete` false, not an error.
    if (writer.over_limit) {
        out->data.clear();
        return true;
    }
    if (status != SZ_OK || writer.no_memory) return false;
    out->properties.assign(reinterpret_cast<const char*>(properties), properties_size);
    out->complete = true;
    return true;
}

}  // namespace

bool LzmaRaw(std::string_view input, bool end_marker, LzmaCompressed* out, size_t limit,
             const ProgressFn& progress, const std::atomic<size_t>* moving_limit) {
    MemoryInput in{{ReadMemory}, input.data(), input.size()};
    return LzmaRawOf(&in.vt, input.size(), end_marker, out, limit, progress, moving_limit);
}

bool LzmaRawFrom(PatchBlockSource& input, uint64_t size, bool end_marker, LzmaCompressed* out,
                 size_t limit) {
    // Reports no progress and takes no moving limit; a failed block source makes the result false.
    BlockInput in{{ReadBlocks}, &input, size, false};
    return LzmaRawOf(&in.vt, size, end_marker, out, limit, {}, nullptr) && !in.failed;
}

bool LzmaRawAfterPreset(std::string_view data, size_t preset, uint32_t window,
                        LzmaCompressed* out) {
    out->properties.clear();
    out->data.clear();
    out->complete = false;
    // The encoder's dictionary need only hold the data (less memory for a small
    // chunk); the decoder's is the window, which the properties name. (Hash
    // chains in place of the binary trees took 128 MiB off a large pair's
    // encoder and a sixth off its time, but made chromium's patch 4.7% larger.)
    CLzmaEncProps props;
    SetLzmaProps(&props, window, data.size(), false);
    const CLzmaEncHandle encoder = LzmaEnc_Create(&lzma_allocator);
    if (!encoder) return false;
    StringOutput writer{{WriteString}, &out->data, SIZE_MAX, nullptr};
    SRes status = LzmaEnc_SetProps(encoder, &props);
    if (status == SZ_OK)
        status = LzmaEnc_EncodeAfterPreset(encoder, &writer.vt,
                                           reinterpret_cast<const Byte*>(data.data()), preset,
                                           data.size(), nullptr, &lzma_allocator, &lzma_allocator);
    LzmaEnc_Destroy(encoder, &lzma_allocator, &lzma_allocator);
    if (status != SZ_OK || writer.no_memory) return false;
    uint8_t properties[lzma::kPropertiesSize];
    // The LZMA properties byte: with pb 2, lp 0 and lc 3 it is (2 * 5 + 0) * 9 + 3 = 93. It is
    // followed by the window as the dictionary size the decoder will use.
    properties[0] = static_cast<uint8_t>((props.pb * 5 + props.lp) * 9 + props.lc);
    platform::StoreLe32(window, properties + 1);
    out->properties.assign(reinterpret_cast<const char*>(properties), sizeof properties);
    out->complete = true;
    return true;
}

// Builds a .lzma file from a raw stream: its properties, then `size` as 8 bytes, then the data.
// The reserve turns a lack of memory into a false return.
bool LzmaFileOf(const LzmaCompressed& stream, uint64_t size, std::string* out) {
    out->clear();
    try {
        out->reserve(kLzmaFileHeaderSize + stream.data.size());
    } catch (const std::bad_alloc&) {
        return false;
    }
    *out = stream.properties;
    AppendLe64(size, out);
    out->append(stream.data);
    return true;
}

bool LzmaFileCompress(std::string_view input, std::string* out, const ProgressFn& progress) {
    LzmaCompressed compressed;
    return LzmaRaw(input, false, &compressed, SIZE_MAX, progress) &&
           LzmaFileOf(compressed, input.size(), out);
}

bool LooksLikeLzmaFile(std::string_view data) {
    // Checks the header only: valid properties and a size that is either unknown or below 2^63.
    // The stream itself is not examined.
    if (data.size() < kLzmaFileHeaderSize) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    lzma::Properties properties;
    if (!lzma::ReadProperties(p, &properties)) return false;
    const uint64_t size = platform::LoadLe64(p + lzma::kPropertiesSize);
    return size == kUnknownSize || size < (uint64_t{1} << 63);
}

bool LzmaFileStatedSize(std::string_view data, uint64_t* size) {
    // Writes the size field even when it holds the unknown marker, and returns false then.
    if (!LooksLikeLzmaFile(data)) return false;
    *size =
        platform::LoadLe64(reinterpret_cast<const uint8_t*>(data.data()) + lzma::kPropertiesSize);
    return *size != kUnknownSize;
}

namespace {

// A decoder for the .lzma file `data` (LooksLikeLzmaFile), whose window is
// bounded by what it can make: the stated size, or else `max_size`.
lzma::DecoderHandle LzmaFileDecoder(std::string_view data, uint64_t max_size) {
    const auto* p = reinterpret_cast<const uint8_t*>(data.data());
    lzma::Properties properties;
    // The result is not checked: callers pass only data that LooksLikeLzmaFile accepts.
    lzma::ReadProperties(p, &properties);
    uint64_t size = max_size;
    // LzmaFileStatedSize writes the all-ones marker when the size is unknown, so max_size must be
    // set again here.
    if (!LzmaFileStatedSize(data, &size)) size = max_size;
    // A match never reaches further back than what was already made (see
    // lzma_decoder.h), so a small stream costs little whatever its properties say.
    const uint32_t window = static_cast<uint32_t>(
        std::max<uint64_t>(1, std::min<uint64_t>(properties.dictionary_size, size)));
    return lzma::CreateDecoder(p, window);
}

}  // namespace

namespace {

// LzmaFileDecodeInto, stopped once `stop_at` bytes are made: then `out` need
// hold only those, and nothing after them is checked.
bool DecodeStated(std::string_view data, uint8_t* out, size_t size, size_t stop_at,
                  const std::function<bool(size_t)>& made, std::string* error) {
    // Decoding goes in 1 MiB steps so `made` can follow progress and stop the decode: for 3 MiB it
    // is called with 1, 2 and then 3 MiB.
    constexpr size_t kStep = size_t{1} << 20;
    uint64_t stated = 0;
    // The stated size must equal `size`, so files without a stated size are refused here.
    if (!LzmaFileStatedSize(data, &stated) || stated != size) {
        *error = "is not a .lzma file of the size expected";
        return false;
    }
    lzma::DecoderHandle decoder = LzmaFileDecoder(data, size);
    if (!decoder) {
        *error = "cannot be decoded (no memory)";
        return false;
    }
    const uint8_t* input = reinterpret_cast<const uint8_t*>(data.data()) + kLzmaFileHeaderSize;
    size_t input_left = data.size() - kLzmaFileHeaderSize;
    size_t at = 0;
    bool ended = false;
    while (at < stop_at) {
        size_t taken = input_left, got = std::min(kStep, stop_at - at);
        const lzma::Status status = lzma::Decode(*decoder, input, &taken, out + at, &got);
        input += taken;
        input_left -= taken;
        at += got;
        if (status == lzma::Status::kDataError) {
            *error = "is damaged (LZMA data error)";
            return false;
        }
        // When `made` returns false, the decode stops with an error.
        if (made && got > 0 && !made(at)) {
            *error = "was not decoded to its end";
            return false;
        }
        ended = status == lzma::Status::kEnded;
        if (ended || (taken == 0 && got == 0)) break;  // an end marker, or the input ran out
    }
    if (at < stop_at) {
        *error = "is damaged (the stream ends before its size)";
        return false;
    }
    // A prefix stops here: the rest of the stream is neither decoded nor checked.
    if (stop_at < size) return true;
    // When no end marker was seen, CheckEnd must confirm that the stream ends right at the stated
    // size.
    if (!ended) {
        size_t taken = input_left;
        if (lzma::CheckEnd(*decoder, input, &taken) != lzma::EndStatus::kEnded) {
            *error = "is damaged (the stream goes on past its size)";
            return false;
        }
        input_left -= taken;
    }
    // Any input past the end of the stream is refused.
    if (input_left != 0) {
        *error = "is damaged (data after the end of its stream)";
        return false;
    }
    return true;
}

}  // namespace

bool LzmaFileDecodeInto(std::string_view data, uint8_t* out, size_t size,
                        const std::function<bool(size_t)>& made, std::string* error) {
    return DecodeStated(data, out, size, size, made, error);
}

// Decodes only the first `prefix` bytes, from a file whose stated size is at least `prefix`, into
// `out` resized to that length.
bool LzmaFileDecodePrefix(std::string_view data, size_t prefix, std::string* out,
                          std::string* error) {
    uint64_t size = 0;
    if (!LzmaFileStatedSize(data, &size) || size < prefix) {
        *error = "is not a .lzma file of the size expected";
        return false;
    }
    try {
        out->resize(prefix);
    } catch (const std::bad_alloc&) {
        *error = "cannot be decoded (no memory)";
        return false;
    }
    // Passing the stated size as `size` makes DecodeStated's size check pass, while `prefix` is
    // where decoding stops.
    return DecodeStated(data, reinterpret_cast<uint8_t*>(out->data()), static_cast<size_t>(size),
                        prefix, {}, error);
}

bool LzmaFileDecompress(std::string_view data, ByteBuffer* out, std::string* error,
                        size_t max_size) {
    out->data.reset();
    out->size = 0;
    if (!LooksLikeLzmaFile(data)) {
        *error = "is not a .lzma file";
        return false;
    }
    uint64_t size = 0;
    if (LzmaFileStatedSize(data, &size)) {
        // Decoded straight into the result.
        if (size > max_size) {
            *error = "is too large once decoded";
            return false;
        }
        // Allocates at least one byte, so an empty file still gets a buffer.
        out->data.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
        if (!out->data) {
            *error = "is too large to decode in memory";
            return false;
        }
        if (!LzmaFileDecodeInto(data, out->data.get(), static_cast<size_t>(size), {}, error)) {
            out->data.reset();
            return false;
        }
        out->size = static_cast<size_t>(size);
        return true;
    }
    // Of unknown size: made in growing steps up to its end marker.
    lzma::DecoderHandle decoder = LzmaFileDecoder(data, max_size);
    if (!decoder) {
        *error = "cannot be decoded (no memory)";
        return false;
    }
    const uint8_t* input = reinterpret_cast<const uint8_t*>(data.data()) + kLzmaFileHeaderSize;
    size_t input_left = data.size() - kLzmaFileHeaderSize;
    std::vector<uint8_t> made;
    bool ended = false;
    try {
        size_t at = 0;
        for (;;) {
            made.resize(std::min(max_size, at + (size_t{1} << 20)));
            size_t taken = input_left, got = made.size() - at;
            const lzma::Status status =
                lzma::Decode(*decoder, input, &taken, made.data() + at, &got);
            input += taken;
            input_left -= taken;
            at += got;
            if (status == lzma::Status::kDataError) {
                *error = "is damaged (LZMA data error)";
                return false;
            }
            if (status == lzma::Status::kEnded) {
                ended = true;
                break;
            }
            // Reaching max_size before the end marker means the output would be larger, which is
            // reported below.
            if (at == max_size) break;
            if (taken == 0 && got == 0) break;  // the input ran out
        }
        if (!ended) {
            *error = at == max_size ? "is too large once decoded"
                                    : "is damaged (the stream ends without its end marker)";
            return false;
        }
        // Trims the unused space of the last step.
        made.resize(at);
    } catch (const std::bad_alloc&) {
        *error = "is too large to decode in memory";
        return false;
    }
    if (input_left != 0) {
        *error = "is damaged (data after the end of its stream)";
        return false;
    }
    // Copies into a buffer of exactly the decoded size (at least one byte), so the vector can be
    // freed.
    out->data.reset(new (std::nothrow) uint8_t[made.empty() ? 1 : made.size()]);
    if (!out->data) {
        *error = "is too large to decode in memory";
        return false;
    }
    if (!made.empty()) std::memcpy(out->data.get(), made.data(), made.size());
    out->size = made.size();
    return true;
}

// The least LZMA must save over deflate: 1% of the deflated size, but at least 4096 bytes. For
// 1,000,000 bytes that is 10,000; for 200,000 bytes it is 4096.
size_t LzmaSavingNeeded(size_t deflated_size) {
    return std::max<size_t>(4096, deflated_size / 100);
}

bool PackEntry(std::string_view content, bool deflate_only, PackedEntry* out, size_t limit,
               const ProgressFn& progress, Deflated* given) {
    out->data.clear();
    out->complete = false;
    // The progress shown: deflate's, then LZMA's (which takes far longer) from
    // a quarter on.
    const auto part = [&progress](uint64_t from, uint64_t share) {
        if (!progress) return ProgressFn();
        return ProgressFn([&progress, from, share](uint64_t done, uint64_t total) {
            progress(total == 0 ? from : from + done * share / total, 100);
        });
    };
    Deflated own;
    // A caller's deflate result is used as given, neither redone nor checked against `limit`. When
    // it is chosen, the swap below moves its data out.
    Deflated& deflated = given ? *given : own;
    if (!given && !DeflateRaw(content, 9, &deflated, limit, deflate_only ? progress : part(0, 25)))
        return false;
    // The best so far: deflated, or stored when deflating does not make it smaller.
    size_t best = SIZE_MAX;
    // An incomplete deflate only means it passed `limit`.
    if (deflated.complete && deflated.data.size() < content.size()) {
        out->method = Method::kDeflated;
        best = deflated.data.size();
    } else if (content.size() <= limit) {
        out->method = Method::kStored;
        best = content.size();
    }
    // LZMA must beat the deflated size (or the limit, when deflate did not
    // finish) by the saving needed, and the best so far.
    const size_t deflated_size = deflated.complete ? deflated.data.size() : limit;
    const size_t saving = LzmaSavingNeeded(deflated_size);
    const size_t header = 4 + lzma::kPropertiesSize;
    size_t cap = deflated_size > saving ? deflated_size - saving : 0;
    // For a 1,000,000-byte deflate of a 3,000,000-byte input, cap is 1,000,000 - 10,000 = 990,000,
    // which is below best - 1, so the whole LZMA entry must be at most 990,000 bytes.
    if (best != SIZE_MAX) cap = std::min(cap, best == 0 ? 0 : best - 1);
    if (!deflate_only && cap > header) {
        LzmaCompressed lzma;
        // The limit leaves room for the entry's header, so the header and the stream together stay
        // within cap.
        if (!LzmaRaw(content, true, &lzma, cap - header, part(25, 75))) return false;
        // An LZMA stream that finished within its limit is smaller than both the cap and any other
        // choice, so it wins outright.
        if (lzma.complete) {
            out->method = Method::kLzma;
            // The SDK's version (9.22), the size of the properties, the properties.
            out->data = std::string("\x09\x16\x05\x00", 4) + lzma.properties + lzma.data;
            out->complete = true;
            return true;
        }
    }
    // Nothing fit within the limit: this returns true with `complete` false and no data.
    if (best == SIZE_MAX) return true;
    if (out->method == Method::kDeflated)
        out->data.swap(deflated.data);
    else
        out->data.assign(content);
    out->complete = true;
    return true;
}

}  // namespace sp::vendor
