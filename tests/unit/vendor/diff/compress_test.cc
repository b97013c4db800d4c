// Deflate in pieces, the gzip and .lzma files of `selfpatch diff` and `apply`,
// and the packing of package entries.
#include "diff/compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <random>

namespace sp::vendor {
namespace {

std::string Inflate(const std::string& raw, size_t size) {
    std::string out(size + 1, '\0');
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return status == Z_STREAM_END ? out : "<broken>";
}

std::string Sample(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i % 1000 < 600 ? "abcdefgh"[random() % 8] : random() % 256);
    return s;
}

TEST(CompressTest, PiecesJoinIntoOneStream) {
    for (size_t size : {size_t{0}, size_t{1}, size_t{100}, (size_t{4} << 20) - 1, size_t{4} << 20,
                        (size_t{9} << 20) + 12345}) {
        const std::string input = Sample(size, static_cast<unsigned>(size));
        Deflated d;
        ASSERT_TRUE(DeflateRaw(input, 9, &d));
        ASSERT_TRUE(d.complete);
        EXPECT_EQ(Inflate(d.data, size), input) << size;
        EXPECT_EQ(d.crc,
                  crc32(0, reinterpret_cast<const Bytef*>(input.data()), static_cast<uInt>(size)));
    }
}

TEST(CompressTest, StopsOnceOverTheLimit) {
    const std::string input = Sample(size_t{10} << 20, 7);
    Deflated d;
    ASSERT_TRUE(DeflateRaw(input, 9, &d, 1000));
    EXPECT_FALSE(d.complete);
    ASSERT_TRUE(DeflateRaw(input, 9, &d, size_t{100} << 20));
    EXPECT_TRUE(d.complete);

    // LZMA against a limit that another thread may lower while it runs: given
    // up once past it, whole where the limit stays above what it makes.
    const std::string lzma_input = input.substr(0, size_t{2} << 20);
    LzmaCompressed whole, cut;
    ASSERT_TRUE(LzmaRaw(lzma_input, false, &whole));
    const std::atomic<size_t> above{whole.data.size()}, below{whole.data.size() / 2};
    ASSERT_TRUE(LzmaRaw(lzma_input, false, &cut, SIZE_MAX, {}, &above));
    EXPECT_TRUE(cut.complete);
    EXPECT_TRUE(cut.data == whole.data);
    ASSERT_TRUE(LzmaRaw(lzma_input, false, &cut, SIZE_MAX, {}, &below));
    EXPECT_FALSE(cut.complete);
}

TEST(CompressTest, GzipRoundTripAndDamage) {
    const std::string input = Sample(300000, 3);
    std::string gz, back, error;
    ASSERT_TRUE(GzipCompress(input, &gz));
    EXPECT_TRUE(LooksLikeGzip(gz));
    ASSERT_TRUE(GzipDecompress(gz, &back, &error, SIZE_MAX)) << error;
    EXPECT_EQ(back, input);

    std::string damaged = gz;
    damaged[gz.size() / 2] ^= 0x55;
    EXPECT_FALSE(GzipDecompress(damaged, &back, &error, SIZE_MAX));
    std::string bad_crc = gz;
    bad_crc[gz.size() - 6] ^= 1;
    EXPECT_FALSE(GzipDecompress(bad_crc, &back, &error, SIZE_MAX));
    std::string bad_length = gz;
    bad_length[gz.size() - 4] ^= 1;
    EXPECT_FALSE(GzipDecompress(bad_length, &back, &error, SIZE_MAX));
    EXPECT_FALSE(GzipDecompress(gz.substr(0, gz.size() - 9), &back, &error, SIZE_MAX));
    EXPECT_FALSE(GzipDecompress(gz, &back, &error, 100));
    EXPECT_FALSE(LooksLikeGzip("*TARNEL*"));

    ASSERT_TRUE(GzipCompress("", &gz));
    ASSERT_TRUE(GzipDecompress(gz, &back, &error, SIZE_MAX)) << error;
    EXPECT_EQ(back, "");
}

// A .lzma file: 5 property bytes, the size (8 bytes), the stream; read back
// whole, and refused when damaged, short, longer than its size, followed by
// other data, or larger than allowed. A file of unknown size (as xz writes
// one) ends at its end marker.
TEST(CompressTest, LzmaFileRoundTripAndDamage) {
    const std::string input = Sample(300000, 4);
    std::string file, error;
    ByteBuffer back;
    ASSERT_TRUE(LzmaFileCompress(input, &file));
    ASSERT_TRUE(LooksLikeLzmaFile(file));
    ASSERT_TRUE(LzmaFileDecompress(file, &back, &error, SIZE_MAX)) << error;
    EXPECT_TRUE(back.view() == input);

    LzmaCompressed marked;
    ASSERT_TRUE(LzmaRaw(input, true, &marked));
    const std::string unknown_size = marked.properties + std::string(8, '\xff') + marked.data;
    ASSERT_TRUE(LzmaFileDecompress(unknown_size, &back, &error, SIZE_MAX)) << error;
    EXPECT_TRUE(back.view() == input);
    EXPECT_FALSE(LzmaFileDecompress(unknown_size, &back, &error, 1000));
    EXPECT_FALSE(LzmaFileDecompress(unknown_size.substr(0, unknown_size.size() - 10), &back, &error,
                                    SIZE_MAX));

    std::string damaged = file;
    damaged[file.size() / 2] ^= 0x55;
    std::string longer = file, shorter = file;
    longer[5] = static_cast<char>(longer[5] + 1);    // one byte more than the stream makes
    shorter[5] = static_cast<char>(shorter[5] - 1);  // the stream goes on past the size
    for (const std::string& bad :
         {damaged, longer, shorter, file.substr(0, file.size() - 20), file + "trailing data"}) {
        EXPECT_FALSE(LzmaFileDecompress(bad, &back, &error, SIZE_MAX));
        EXPECT_EQ(back.data, nullptr);
    }
    EXPECT_FALSE(LzmaFileDecompress(file, &back, &error, input.size() - 1));
    EXPECT_FALSE(LooksLikeLzmaFile("*TARNEL*" + std::string(20, '\0')));  // a raw patch

    ASSERT_TRUE(LzmaFileCompress("", &file));
    ASSERT_TRUE(LzmaFileDecompress(file, &back, &error, SIZE_MAX)) << error;
    EXPECT_EQ(back.size, 0u);
}

// A .lzma file's first bytes alone: those bytes, whatever the steps of the
// decoder; past the stated size, or where the file ends before them, refused.
TEST(CompressTest, LzmaFilePrefix) {
    const std::string input = Sample(3000000, 5);
    std::string file, prefix, error;
    ASSERT_TRUE(LzmaFileCompress(input, &file));
    for (const size_t n :
         {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 7, input.size()}) {
        ASSERT_TRUE(LzmaFileDecodePrefix(file, n, &prefix, &error)) << n << ": " << error;
        EXPECT_TRUE(prefix == input.substr(0, n)) << n;
    }
    EXPECT_FALSE(LzmaFileDecodePrefix(file, input.size() + 1, &prefix, &error));
    EXPECT_FALSE(
        LzmaFileDecodePrefix(file.substr(0, file.size() / 4), input.size() / 2, &prefix, &error));
}

// An entry takes the smallest of stored, deflated and LZMA, LZMA only with the
// saving it needs; with a limit, packing stops once every way is larger.
TEST(CompressTest, PackEntryChoosesTheSmallestWay) {
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "row " + std::to_string(i) + " = " + std::to_string(i * 7919 % 1000) + "\n";
    std::mt19937 random(6);
    std::string random_bytes(50000, '\0');
    for (char& c : random_bytes)
        c = static_cast<char>(random());
    PackedEntry packed;
    ASSERT_TRUE(PackEntry(text, false, &packed));
    EXPECT_EQ(packed.method, Method::kLzma);
    Deflated deflated;
    ASSERT_TRUE(DeflateRaw(text, 9, &deflated));
    EXPECT_LE(packed.data.size() + LzmaSavingNeeded(deflated.data.size()), deflated.data.size());
    ASSERT_TRUE(PackEntry(text, true, &packed));
    EXPECT_EQ(packed.method, Method::kDeflated);
    EXPECT_TRUE(packed.data == deflated.data);
    ASSERT_TRUE(PackEntry(random_bytes, false, &packed));
    EXPECT_EQ(packed.method, Method::kStored);
    EXPECT_TRUE(packed.data == random_bytes);
    ASSERT_TRUE(PackEntry(text.substr(0, 2000), false, &packed));
    EXPECT_EQ(packed.method, Method::kDeflated);
    ASSERT_TRUE(PackEntry(text, false, &packed, 1000));
    EXPECT_FALSE(packed.complete);
    EXPECT_TRUE(packed.data.empty());
}

}  // namespace
}  // namespace sp::vendor
