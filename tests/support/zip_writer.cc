/*
 * Builds ZIP files byte by byte for fixtures. MakeZip writes the prefix, then for each entry a
 * local header, its body and an optional data descriptor. The body is stored, raw deflate, LZMA or
 * an explicit override. The values each header carried are recorded in a Written, and a second
 * pass repeats them in the central directory. The end record then points at that directory, with
 * offsets counted from the file start or from the prefix's end, as the layout asks. TestBytes and
 * FakeProgram supply deterministic contents.
 */
#include "support/zip_writer.h"
#include "platform/little_endian.h"

#include <LzmaEnc.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace sp::test {

// The cast keeps only the low 16 bits, e.g. 0x12345 is written as 0x2345.
void Put16(std::string* out, uint32_t v) {
    platform::AppendLe16(static_cast<uint16_t>(v), out);
}

void Put32(std::string* out, uint32_t v) {
    platform::AppendLe32(v, out);
}

namespace {

// Raw deflate: negative window bits leave out the zlib header and trailer, as ZIP bodies need. The
// buffer is sized by deflateBound so one Z_FINISH call can finish, and total_out trims it to the
// bytes written.
std::string Deflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

void* Allocate(void*, size_t size) {
    return std::malloc(size);
}
void Free(void*, void* address) {
    std::free(address);
}

// What one entry's local header carried, kept so the central directory repeats the same, possibly
// damaged, values along with the entry's offset.
struct Written {
    uint32_t offset;
    uint16_t flags;
    uint16_t method;
    uint16_t version_needed;
    uint32_t crc;
    uint32_t compressed_size;
    uint32_t uncompressed_size;
};

}  // namespace

std::string LzmaBody(const std::string& data, bool end_marker, uint32_t dictionary) {
    ISzAlloc alloc = {Allocate, Free};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 3;  // the fast way: fixtures need LZMA's format, not its best
    props.dictSize = dictionary;
    props.numThreads = 1;
    // Room for the four leading bytes, the properties, and the data plus half again plus 256; if
    // the stream still does not fit, LzmaEncode fails and an empty string is returned.
    std::string out(4 + LZMA_PROPS_SIZE + data.size() + data.size() / 2 + 256, '\0');
    out[0] = 9;
    out[1] = 22;
    // Bytes 2 and 3 hold the properties' size as a little-endian 16-bit value; byte 3 stays zero
    // from the fill.
    out[2] = LZMA_PROPS_SIZE;
    // `size` goes in as the room left for the stream and comes back as the stream's length, which
    // sets the final size below.
    SizeT size = out.size() - 4 - LZMA_PROPS_SIZE, props_size = LZMA_PROPS_SIZE;
    auto* at = reinterpret_cast<Byte*>(&out[0]);
    if (LzmaEncode(at + 4 + LZMA_PROPS_SIZE, &size, reinterpret_cast<const Byte*>(data.data()),
                   data.size(), &props, at + 4, &props_size, end_marker ? 1 : 0, nullptr, &alloc,
                   &alloc) != SZ_OK)
        return std::string();
    out.resize(4 + LZMA_PROPS_SIZE + size);
    return out;
}

std::string UnixTimeExtra(uint32_t seconds) {
    std::string out;
    Put16(&out, 0x5455);
    // Data size 5 covers the flags byte and the 4-byte time.
    Put16(&out, 5);
    out += '\x01';  // the last-write time follows
    Put32(&out, seconds);
    return out;
}

std::string MakeZip(const std::vector<ZipEntry>& entries, const ZipLayout& layout) {
    std::string out = layout.prefix;
    // With kFromArchiveStart, every offset is reduced by the prefix length; e.g. a 4096-byte
    // prefix gives the first entry offset 0 rather than 4096.
    const uint32_t base =
        layout.offsets == Offsets::kFromFileStart ? 0 : static_cast<uint32_t>(layout.prefix.size());
    std::vector<Written> written;
    for (const ZipEntry& e : entries) {
        // An explicit `body` takes precedence over `lzma`, which takes precedence over `deflate`;
        // otherwise the data is stored as is.
        const std::string body = e.body   ? *e.body
                                 : e.lzma ? LzmaBody(e.data, e.lzma_end_marker, e.lzma_dictionary)
                                 : e.deflate ? Deflate(e.data)
                                             : e.data;
        Written w;
        w.offset = static_cast<uint32_t>(out.size()) - base;
        // Bit 3 marks a data descriptor and bit 1 an LZMA end marker, and extra_flags is ORed in
        // as given.
        w.flags = static_cast<uint16_t>((e.data_descriptor ? 0x0008 : 0) |
                                        (e.lzma && e.lzma_end_marker ? 0x0002 : 0) | e.extra_flags);
        w.method = e.method.value_or(e.lzma ? 14 : e.deflate ? 8 : 0);
        w.version_needed = e.lzma ? 63 : e.deflate ? 20 : 10;
        // The CRC is computed over the uncompressed data, not the body, unless overridden.
        w.crc = e.crc.value_or(static_cast<uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
        w.compressed_size = e.compressed_size.value_or(static_cast<uint32_t>(body.size()));
        w.uncompressed_size = e.uncompressed_size.value_or(static_cast<uint32_t>(e.data.size()));
        written.push_back(w);

        Put32(&out, 0x04034b50);
        Put16(&out, w.version_needed);
        Put16(&out, w.flags);
        Put16(&out, w.method);
        Put32(&out, e.dos_date_time);
        // With a data descriptor, the local header holds zeros for the CRC and both sizes, and the
        // real or overridden values follow the body.
        Put32(&out, e.data_descriptor ? 0 : w.crc);
        Put32(&out, e.data_descriptor ? 0 : w.compressed_size);
        Put32(&out, e.data_descriptor ? 0 : w.uncompressed_size);
        Put16(&out, static_cast<uint32_t>(e.name.size()));
        Put16(&out, static_cast<uint32_t>(e.extra.size()));
        out += e.name;
        out += e.extra;
        out += body;
        if (e.data_descriptor) {
            Put32(&out, 0x08074b50);
            Put32(&out, w.crc);
            Put32(&out, w.compressed_size);
            Put32(&out, w.uncompressed_size);
        }
    }
    // Central directory records come in entry order with the local headers' values, plus each
    // recorded offset.
    const uint32_t directory_offset = static_cast<uint32_t>(out.size()) - base;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& e = entries[i];
        const Written& w = written[i];
        Put32(&out, 0x02014b50);
        Put16(&out, e.version_made_by);
        Put16(&out, w.version_needed);
        Put16(&out, w.flags);
        Put16(&out, w.method);
        Put32(&out, e.dos_date_time);
        Put32(&out, w.crc);
        Put32(&out, w.compressed_size);
        Put32(&out, w.uncompressed_size);
        Put16(&out, static_cast<uint32_t>(e.name.size()));
        Put16(&out, static_cast<uint32_t>(e.extra.size()));
        Put16(&out, 0);  // comment
        Put16(&out, 0);  // disk
        Put16(&out, 0);  // internal attributes
        Put32(&out, e.external_attributes);
        Put32(&out, w.offset);
        out += e.name;
        out += e.extra;
    }
    // The end record holds both disk numbers as 0, the entry count twice, and the directory size
    // and offset relative to the same base. Then comes the comment, whose length Put16 truncates
    // to 16 bits.
    const uint32_t directory_size = static_cast<uint32_t>(out.size()) - base - directory_offset;
    Put32(&out, 0x06054b50);
    Put16(&out, 0);
    Put16(&out, 0);
    Put16(&out, static_cast<uint32_t>(entries.size()));
    Put16(&out, static_cast<uint32_t>(entries.size()));
    Put32(&out, directory_size);
    Put32(&out, directory_offset);
    Put16(&out, static_cast<uint32_t>(layout.comment.size()));
    out += layout.comment;
    return out;
}

std::string TestBytes(size_t size, uint32_t seed, bool compressible) {
    static const char* const kWords[] = {"update ",  "package ", "folder ", "entry ",
                                         "version ", "file\r\n", "patch ",  "0x1F "};
    std::string out;
    out.reserve(size);
    // Mixes the seed so nearby seeds start far apart, then steps a linear congruential generator
    // and reads its top byte.
    uint32_t x = seed * 2654435761u + 1;
    while (out.size() < size) {
        x = x * 1664525u + 1013904223u;
        if (compressible) {
            // The top three bits pick one of the eight words; the final resize may cut the last
            // word short.
            out += kWords[(x >> 24) & 7];
        } else {
            out.push_back(static_cast<char>(x >> 24));
        }
    }
    out.resize(size);
    return out;
}

std::string FakeProgram(size_t size) {
    // The result is `size` + 2 bytes long.
    std::string out = "MZ" + TestBytes(size, 7, false);
    // Signatures of every ZIP record, with plausible fields after them.
    static const char kSignatures[][5] = {"PK\x03\x04", "PK\x01\x02", "PK\x05\x06", "PK\x06\x07"};
    // Every 997 bytes from offset 64, while 30 bytes still fit after, the four signatures are
    // written in turn. For size 4096 they land at 64, 1061, 2058, 3055 and 4052, the last cycling
    // back to the first.
    for (size_t at = 64, i = 0; at + 30 < out.size(); at += 997, ++i) {
        std::memcpy(&out[at], kSignatures[i % 4], 4);
    }
    return out;
}

}  // namespace sp::test
