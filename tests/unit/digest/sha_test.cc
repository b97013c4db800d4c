// The FIPS 180-4 vectors on both block-function paths (portable and
// the SHA instructions), and the two paths against each other on random data.
#include "digest/sha.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace sp {
namespace {

// Selects the digest for Hash and Name; SHA-384 and SHA-512 both run on Sha512State and differ
// only in their init call and in how many words are printed.
enum class Algo { kSha1, kSha256, kSha384, kSha512 };

// Gives the label used in failure messages; the default branch covers kSha512.
const char* Name(Algo algo) {
    switch (algo) {
        case Algo::kSha1:
            return "SHA-1";
        case Algo::kSha256:
            return "SHA-256";
        case Algo::kSha384:
            return "SHA-384";
        default:
            return "SHA-512";
    }
}

// Turns the first `count` state words into lowercase hex, each padded to 8 digits for 32-bit words
// and 16 for 64-bit words, so words in order give the digest text of the vectors (0xa9993e36
// becomes "a9993e36").
template <typename Word>
std::string Hex(const Word* words, int count) {
    std::string text;
    // Holds the 16 digits of a 64-bit word plus the terminating null.
    char digits[17];
    for (int i = 0; i < count; ++i) {
        if (sizeof(Word) == 4) {
            std::snprintf(digits, sizeof digits, "%08lx", static_cast<unsigned long>(words[i]));
        } else {
            std::snprintf(digits, sizeof digits, "%016llx",
                          static_cast<unsigned long long>(words[i]));
        }
        text += digits;
    }
    return text;
}

// Hashes `size` bytes, fed in pieces of the sizes in `pieces` (cycled), or in one
// piece when `pieces` is empty.
std::string Hash(Algo algo, const void* data, size_t size, const std::vector<size_t>& pieces = {}) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Is generic in both the update function and the state pointer, so one body feeds SHA-1,
    // SHA-256 and SHA-512 states alike.
    auto feed = [&](auto update, auto* state) {
        if (pieces.empty()) {
            update(state, p, size);
            return;
        }
        size_t done = 0;
        // Cycles through the piece sizes and clips the last one to what is left: size 10 with
        // pieces {4} gives 4, 4, 2. With size 0 nothing is fed here, while the one-piece path
        // above still calls update once with 0 bytes.
        for (size_t i = 0; done < size; ++i) {
            size_t n = pieces[i % pieces.size()];
            if (n > size - done) n = size - done;
            update(state, p + done, n);
            done += n;
        }
    };
    switch (algo) {
        case Algo::kSha1: {
            Sha1State s;
            Sha1Init(&s);
            feed(Sha1Update, &s);
            Sha1Final(&s);
            return Hex(s.h, 5);
        }
        case Algo::kSha256: {
            Sha256State s;
            Sha256Init(&s);
            feed(Sha256Update, &s);
            Sha256Final(&s);
            return Hex(s.h, 8);
        }
        // SHA-384 uses the SHA-512 state and update/final functions; only the first 6 words (384
        // bits) form its digest.
        case Algo::kSha384: {
            Sha512State s;
            Sha384Init(&s);
            feed(Sha512Update, &s);
            Sha512Final(&s);
            return Hex(s.h, 6);
        }
        default: {
            Sha512State s;
            Sha512Init(&s);
            feed(Sha512Update, &s);
            Sha512Final(&s);
            return Hex(s.h, 8);
        }
    }
}

std::string Hash(Algo algo, const std::string& data, const std::vector<size_t>& pieces = {}) {
    return Hash(algo, data.data(), data.size(), pieces);
}

// Takes the low 8 bits of each output of a generator seeded with `seed`, so the same seed always
// gives the same bytes and a failure can be reproduced.
std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes)
        b = static_cast<uint8_t>(rng());
    return bytes;
}

// Sizes just below, at and above the 64- and 128-byte block lengths, plus large and tiny ones, so
// partial blocks get buffered and completed across calls at many different fill levels.
const std::vector<size_t> kOddPieces = {1, 3, 7, 61, 63, 64, 65, 127, 128, 129, 1000, 4093, 2};

struct Vector {
    Algo algo;
    std::string message;
    const char* digest;
};

// 56 bytes: with the 0x80 byte and the 8-byte length this no longer fits one 64-byte block, so the
// padding spills into a second one.
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes, the same spill case for the 128-byte blocks of SHA-384/512 (112 + 1 + 16 > 128).
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
    "opqrsmnopqrstnopqrstu";
// Runs through many blocks; with 1000-byte pieces it also feeds updates that never end on a block
// boundary.
const std::string kMillionA(1000000, 'a');

std::vector<Vector> NistVectors() {
    return {
        {Algo::kSha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {Algo::kSha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Algo::kSha1, k448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {Algo::kSha1, k896, "a49b2446a02c645bf419f995b67091253a04a259"},
        {Algo::kSha1, kMillionA, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {Algo::kSha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {Algo::kSha256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Algo::kSha256, k448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {Algo::kSha256, k896, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Algo::kSha256, kMillionA,
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {Algo::kSha384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
         "4898b95b"},
        {Algo::kSha384, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7"},
        {Algo::kSha384, k448,
         "3391fdddfc8dc7393707a65b1b4709397cf8b1d162af05abfe8f450de5f36bc6b0455a8520bc4e6f5fe95b1f"
         "e3c8452b"},
        {Algo::kSha384, k896,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa"
         "91746039"},
        {Algo::kSha384, kMillionA,
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd8"
         "7f3d8985"},
        {Algo::kSha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e"},
        {Algo::kSha512, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
        {Algo::kSha512, k448,
         "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea"
         "57789ca031ad85c7a71dd70354ec631238ca3445"},
        {Algo::kSha512, k896,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99de"
         "c4b5433ac7d329eeb6dd26545e96e55b874be909"},
        {Algo::kSha512, kMillionA,
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
         "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    };
}

// Runs each test once with the portable block functions and once with the SHA
// instructions (skipped where the processor lacks them).
class ShaPathTest : public ::testing::TestWithParam<bool> {
  protected:
    // A true parameter means portable. The skip comes before any switch, and the asserts check
    // that the dispatch actually changed for SHA-1 and SHA-256, the two digests checked here for
    // an instruction path.
    void SetUp() override {
        const bool portable = GetParam();
        if (!portable && !CpuHasShaInstructions()) {
            GTEST_SKIP() << "this processor has no SHA instructions";
        }
        ForcePortableSha(portable);
        const ShaImplementation want =
            portable ? ShaImplementation::kPortable : ShaImplementation::kShaInstructions;
        ASSERT_EQ(ActiveSha1Implementation(), want);
        ASSERT_EQ(ActiveSha256Implementation(), want);
    }
    // Puts back the automatic choice so later tests do not inherit the portable path.
    void TearDown() override { ForcePortableSha(false); }
};

TEST_P(ShaPathTest, NistVectorsInOnePiece) {
    for (const Vector& v : NistVectors()) {
        EXPECT_EQ(Hash(v.algo, v.message), v.digest)
            << Name(v.algo) << " of " << v.message.size() << " bytes";
    }
}

TEST_P(ShaPathTest, NistVectorsInOddPieces) {
    for (const Vector& v : NistVectors()) {
        EXPECT_EQ(Hash(v.algo, v.message, kOddPieces), v.digest)
            << Name(v.algo) << " of " << v.message.size() << " bytes";
        // A piece list of {1} feeds the message one byte at a time, the most buffering possible.
        EXPECT_EQ(Hash(v.algo, v.message, {1}), v.digest)
            << Name(v.algo) << " of " << v.message.size() << " bytes, byte by byte";
    }
}

// A million divides evenly by 1000, so every update is exactly 1000 bytes and no short last piece
// is fed.
TEST_P(ShaPathTest, MillionAInThousandPieces) {
    const std::vector<size_t> thousand = {1000};
    EXPECT_EQ(Hash(Algo::kSha1, kMillionA, thousand), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    EXPECT_EQ(Hash(Algo::kSha256, kMillionA, thousand),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(ShaPathTest, PiecesGiveTheSameDigestAsOnePiece) {
    // 1 MiB + 4097 bytes, which is not a multiple of either block length.
    const std::vector<uint8_t> data = RandomBytes((1 << 20) + 4097, 7);
    for (Algo algo : {Algo::kSha1, Algo::kSha256, Algo::kSha384, Algo::kSha512}) {
        // 55 and 111 are the largest messages whose padding fits one 64- or 128-byte block (55 + 1
        // + 8 = 64); 56 and 112 need one more block; 64 and 128 are exact blocks.
        for (size_t size : {size_t{0}, size_t{55}, size_t{56}, size_t{64}, size_t{111}, size_t{112},
                            size_t{128}, size_t{300}, data.size()}) {
            const std::string whole = Hash(algo, data.data(), size);
            EXPECT_EQ(Hash(algo, data.data(), size, kOddPieces), whole)
                << Name(algo) << " of " << size << " bytes";
            // The same bytes at an odd address.
            std::vector<uint8_t> shifted(size + 1);
            std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(size),
                      shifted.begin() + 1);
            EXPECT_EQ(Hash(algo, shifted.data() + 1, size, {13, 77, 200}), whole)
                << Name(algo) << " of " << size << " bytes at an odd address";
        }
    }
}

// The name generator gives the two instances readable names instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(Paths, ShaPathTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Portable" : "ShaInstructions");
                         });

// Digests of both paths; compares them.
void ExpectPathsAgree(Algo algo, const std::vector<uint8_t>& data, size_t size,
                      const std::vector<size_t>& pieces) {
    // Ends with the automatic choice selected; the pieced digest is only taken on the instruction
    // path and compared with the single portable digest.
    ForcePortableSha(true);
    const std::string portable = Hash(algo, data.data(), size);
    ForcePortableSha(false);
    const std::string fast = Hash(algo, data.data(), size);
    const std::string fast_pieces = Hash(algo, data.data(), size, pieces);
    EXPECT_EQ(fast, portable) << Name(algo) << " of " << size << " bytes";
    EXPECT_EQ(fast_pieces, portable) << Name(algo) << " of " << size << " bytes in pieces";
}

class ShaCrossTest : public ::testing::Test {
  protected:
    // Without the instructions both runs would use the portable path and the comparison would
    // prove nothing, so the whole fixture is skipped.
    void SetUp() override {
        if (!CpuHasShaInstructions()) GTEST_SKIP() << "this processor has no SHA instructions";
    }
    void TearDown() override { ForcePortableSha(false); }
};

TEST_F(ShaCrossTest, EveryLengthUpTo300) {
    const std::vector<uint8_t> data = RandomBytes(300, 1);
    // Every length from 0 to 300 hits each remainder modulo 64 across almost five blocks,
    // including each padding case.
    for (size_t size = 0; size <= 300; ++size) {
        ExpectPathsAgree(Algo::kSha1, data, size, {5, 17, 64});
        ExpectPathsAgree(Algo::kSha256, data, size, {5, 17, 64});
    }
}

TEST_F(ShaCrossTest, LargeOddSizes) {
    // 3 MiB + 100 bytes, so the largest size below (3 MiB + 77) stays inside the buffer.
    const std::vector<uint8_t> data = RandomBytes((3 << 20) + 100, 2);
    for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{1} << 20) + 63,
                        (size_t{1} << 20) + 65, (size_t{1} << 20) + 4097, (size_t{3} << 20) + 77}) {
        ExpectPathsAgree(Algo::kSha1, data, size, kOddPieces);
        ExpectPathsAgree(Algo::kSha256, data, size, kOddPieces);
    }
}

TEST_F(ShaCrossTest, BlockFunctionsAgreeFromAnyState) {
    const std::vector<uint8_t> data = RandomBytes(64 * 40 + 1, 3);
    std::mt19937 rng(4);
    // Calls the block functions directly, bypassing the padding and the buffer. Zero blocks must
    // leave the state unchanged on both paths.
    for (size_t blocks : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{17}, size_t{40}}) {
        // Offset 1 gives unaligned input; the buffer's extra byte keeps 40 blocks at offset 1
        // within bounds.
        for (size_t offset : {size_t{0}, size_t{1}}) {
            uint32_t h1[5], h1_ni[5], h256[8], h256_ni[8];
            // Random starting words, not the standard initial values, so the two paths must agree
            // from any state, not only from the start of a message.
            for (auto& w : h1)
                w = static_cast<uint32_t>(rng());
            for (auto& w : h256)
                w = static_cast<uint32_t>(rng());
            std::copy(std::begin(h1), std::end(h1), h1_ni);
            std::copy(std::begin(h256), std::end(h256), h256_ni);
            Sha1BlocksPortable(h1, data.data() + offset, blocks);
            Sha1BlocksShaNi(h1_ni, data.data() + offset, blocks);
            Sha256BlocksPortable(h256, data.data() + offset, blocks);
            Sha256BlocksShaNi(h256_ni, data.data() + offset, blocks);
            EXPECT_EQ(Hex(h1_ni, 5), Hex(h1, 5)) << blocks << " blocks at offset " << offset;
            EXPECT_EQ(Hex(h256_ni, 8), Hex(h256, 8)) << blocks << " blocks at offset " << offset;
        }
    }
}

// Checks the automatic choice, that forcing the portable path overrides it for both digests, and
// that the choice returns once the override is cleared.
TEST(ShaDispatch, UsesTheShaInstructionsWhenThereAreAny) {
    ForcePortableSha(false);
    const ShaImplementation best = CpuHasShaInstructions() ? ShaImplementation::kShaInstructions
                                                           : ShaImplementation::kPortable;
    EXPECT_EQ(ActiveSha1Implementation(), best);
    EXPECT_EQ(ActiveSha256Implementation(), best);
    ForcePortableSha(true);
    EXPECT_EQ(ActiveSha1Implementation(), ShaImplementation::kPortable);
    EXPECT_EQ(ActiveSha256Implementation(), ShaImplementation::kPortable);
    ForcePortableSha(false);
    EXPECT_EQ(ActiveSha1Implementation(), best);
}

// After Final the digest is read straight from `h`; these are the first and last words of the
// SHA-1 digest of "abc" in the vector table.
TEST(ShaState, FinalLeavesTheDigestWordsInTheState) {
    Sha1State s;
    Sha1Init(&s);
    Sha1Update(&s, "abc", 3);
    Sha1Final(&s);
    EXPECT_EQ(s.h[0], 0xa9993e36u);
    EXPECT_EQ(s.h[4], 0x9cd0d89du);
}

}  // namespace
}  // namespace sp
