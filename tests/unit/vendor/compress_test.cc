// Deflate in pieces and the gzip wrapper of `selfpatch diff` and `apply`.
#include "compress.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

namespace sp::vendor {
namespace {

// This is raw deflate: negative window bits mean no header. The output has one byte more than
// expected, so a stream that makes too much cannot end within it and comes back "<broken>".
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

// In each 1000 bytes the first 600 are drawn from eight letters and the other 400 are random, so
// the data compresses only in part.
std::string Sample(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>(i % 1000 < 600 ? "abcdefgh"[random() % 8] : random() % 256);
    return s;
}

TEST(CompressTest, PiecesJoinIntoOneStream) {
    // Sizes fall on both sides of 4 MiB, with one past 9 MiB; the CRC must equal zlib's crc32 of
    // the whole input.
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
    // A limit of 1000 bytes on 10 MiB still returns true: stopping early shows only in complete.
    ASSERT_TRUE(DeflateRaw(input, 9, &d, 1000));
    EXPECT_FALSE(d.complete);
    ASSERT_TRUE(DeflateRaw(input, 9, &d, size_t{100} << 20));
    EXPECT_TRUE(d.complete);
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
    // The gzip trailer is the CRC-32 then the length, four bytes each: size-6 is inside the CRC
    // and size-4 is the length's first byte.
    bad_crc[gz.size() - 6] ^= 1;
    EXPECT_FALSE(GzipDecompress(bad_crc, &back, &error, SIZE_MAX));
    std::string bad_length = gz;
    bad_length[gz.size() - 4] ^= 1;
    EXPECT_FALSE(GzipDecompress(bad_length, &back, &error, SIZE_MAX));
    // Dropping nine bytes removes the whole trailer and one byte more.
    EXPECT_FALSE(GzipDecompress(gz.substr(0, gz.size() - 9), &back, &error, SIZE_MAX));
    // A cap of 100 bytes on 300000 bytes of output is refused.
    EXPECT_FALSE(GzipDecompress(gz, &back, &error, 100));
    EXPECT_FALSE(LooksLikeGzip("*TARNEL*"));

    ASSERT_TRUE(GzipCompress("", &gz));
    ASSERT_TRUE(GzipDecompress(gz, &back, &error, SIZE_MAX)) << error;
    EXPECT_EQ(back, "");
}

}  // namespace
}  // namespace sp::vendor
