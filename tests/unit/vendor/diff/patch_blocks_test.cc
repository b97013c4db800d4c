// A patch made from its triples as it is read: the same bytes as the patch
// written whole, whatever sizes the reader asks for, proven by the installer's
// streaming applier, and compressed as the whole patch would be.
#include "diff/patch_blocks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diff/compress.h"
#include "diff/diff.h"
#include "digest/crypto_utils.h"
#include "patch/memory_streams.h"
#include "patch/patch.h"

namespace sp::vendor {
namespace {

// An old file and a new one made from it: stretches copied with a few bytes
// changed, others moved, new bytes between them.
std::string Related(const std::string& old_data, uint32_t seed) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < old_data.size()) {
        const size_t at = random() % (old_data.size() - 600);
        std::string piece = old_data.substr(at, 100 + random() % 500);
        for (size_t i = 0; i < piece.size(); i += 37 + random() % 50)
            piece[i] = static_cast<char>(piece[i] ^ 0x5a);
        out += piece;
        for (int i = random() % 20; i > 0; --i)
            out += static_cast<char>(random());
    }
    return out;
}

std::string Random(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// Reads `stream` whole, asking for `step` bytes at a time.
std::string ReadAll(TriplePatchStream& stream, int64_t step) {
    std::string out;
    const uint8_t* data;
    for (int64_t n; (n = stream.Next(step, &data)) > 0;) {
        EXPECT_LE(n, step);
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    }
    return out;
}

TEST(PatchBlocksTest, TheStreamIsThePatchWrittenWholeForAnyReadSize) {
    const std::string old_data = Random(300000, 1);
    const std::string new_data = Related(old_data, 2);
    std::string patch, error;
    ASSERT_TRUE(MakePatch(old_data, new_data, &patch, &error)) << error;
    std::vector<Triple> triples;
    ASSERT_TRUE(MatchFiles(old_data, new_data, 0, &triples, &error)) << error;
    const std::string head = TriplePatchHeader(
        BlockSizesOf(triples), static_cast<int64_t>(old_data.size()), Sha1Hex(old_data), new_data);
    for (const int64_t step :
         {int64_t{1}, int64_t{7}, int64_t{24}, int64_t{4099}, int64_t{1} << 20}) {
        MemoryOldFile old_side(reinterpret_cast<const uint8_t*>(old_data.data()));
        TriplePatchStream stream(head, triples, old_side, static_cast<int64_t>(old_data.size()),
                                 new_data);
        EXPECT_EQ(stream.size(), patch.size()) << step;
        EXPECT_TRUE(ReadAll(stream, step) == patch) << "read " << step << " at a time";
    }
}

// Triples whose copies reach outside the old file read zeros there, as the
// applier does: the difference bytes are then the new bytes themselves.
TEST(PatchBlocksTest, CopiesOutsideTheOldFileDifferFromZeros) {
    const std::string old_data = "ABCDEFGH";
    const std::string new_data = "abcdefghijklmnop";
    const struct {
        const char* what;
        std::vector<Triple> triples;
    } cases[] = {
        // Old bytes 0..3 for new 0..3, then from -6 (before the start).
        {"before the start", {{4, 0, -10}, {4, 8, 0}}},
        // Old bytes 0..1, then from 6: two old bytes and two past the end.
        {"past the end", {{2, 0, 4}, {4, 10, 0}}},
    };
    for (const auto& c : cases) {
        MemoryOldFile old_side(reinterpret_cast<const uint8_t*>(old_data.data()));
        TripleBlock diff(PatchBlockKind::kDiff, c.triples, old_side,
                         static_cast<int64_t>(old_data.size()), new_data);
        std::string bytes;
        const uint8_t* data;
        for (int64_t n; (n = diff.Next(3, &data)) > 0;)
            bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        std::string expected;
        int64_t new_pos = 0, old_pos = 0;
        for (const Triple& t : c.triples) {
            for (int64_t i = 0; i < t.diff_length; ++i) {
                const int64_t o = old_pos + i;
                const char old_byte =
                    o >= 0 && o < static_cast<int64_t>(old_data.size()) ? old_data[o] : 0;
                expected += static_cast<char>(new_data[new_pos + i] - old_byte);
            }
            new_pos += t.diff_length + t.extra_length;
            old_pos += t.diff_length + t.old_seek;
        }
        EXPECT_EQ(bytes, expected) << c.what;
    }
}

TEST(PatchBlocksTest, TheProofTakesTheRightTriplesOnly) {
    const std::string old_data = Random(200000, 3);
    const std::string new_data = Related(old_data, 4);
    std::string error;
    std::vector<Triple> triples;
    ASSERT_TRUE(MatchFiles(old_data, new_data, 0, &triples, &error)) << error;
    const auto* old_bytes = reinterpret_cast<const uint8_t*>(old_data.data());
    const auto old_size = static_cast<int64_t>(old_data.size());
    const TripleBlockSizes sizes = BlockSizesOf(triples);
    const std::string head = TriplePatchHeader(sizes, old_size, Sha1Hex(old_data), new_data);
    const uint64_t length =
        head.size() + static_cast<uint64_t>(sizes.control + sizes.diff + sizes.extra);
    PatchHeader header;
    ASSERT_TRUE(ReadPatchHeader(reinterpret_cast<const uint8_t*>(head.data()), length, &header));
    MemoryOldFile applier_old(old_bytes);
    const StreamApplier apply = [&](const PatchSources& blocks, NewFileSink* sink) {
        PatchSources sources = blocks;
        sources.old_file = &applier_old;
        sources.old_size = static_cast<int32_t>(old_size);
        return ApplyPatchStreams(header, length, sources, sink);
    };
    MemoryOldFile old_side(old_bytes);
    EXPECT_TRUE(
        ProveTriples(triples, old_side, old_size, new_data, header.new_digest, apply, &error))
        << error;
    // Another new file's digest: the rebuilt file is not it.
    EXPECT_FALSE(
        ProveTriples(triples, old_side, old_size, new_data, Sha1Hex(old_data), apply, &error));
    EXPECT_NE(error.find("SHA-1"), std::string::npos) << error;
    // A triple the applier refuses (it copies and adds nothing).
    std::vector<Triple> refused = triples;
    refused.insert(refused.begin(), Triple{0, 0, 0});
    EXPECT_FALSE(
        ProveTriples(refused, old_side, old_size, new_data, header.new_digest, apply, &error));
    EXPECT_NE(error.find("rejected"), std::string::npos) << error;
}

TEST(PatchBlocksTest, CompressedAsItIsReadItIsThePatchCompressedWhole) {
    const std::string old_data = Random(250000, 5);
    const std::string new_data = Related(old_data, 6);
    std::string patch, error;
    ASSERT_TRUE(MakePatch(old_data, new_data, &patch, &error)) << error;
    std::vector<Triple> triples;
    ASSERT_TRUE(MatchFiles(old_data, new_data, 0, &triples, &error)) << error;
    const auto old_size = static_cast<int64_t>(old_data.size());
    const std::string head =
        TriplePatchHeader(BlockSizesOf(triples), old_size, Sha1Hex(old_data), new_data);
    MemoryOldFile old_side(reinterpret_cast<const uint8_t*>(old_data.data()));
    LzmaCompressed whole, streamed, stopped;
    ASSERT_TRUE(LzmaRaw(patch, false, &whole));
    {
        TriplePatchStream stream(head, triples, old_side, old_size, new_data);
        ASSERT_TRUE(LzmaRawFrom(stream, stream.size(), false, &streamed));
    }
    EXPECT_TRUE(streamed.complete);
    EXPECT_TRUE(streamed.data == whole.data && streamed.properties == whole.properties);
    // Stopped once longer than a limit, as LzmaRaw is.
    TriplePatchStream stream(head, triples, old_side, old_size, new_data);
    ASSERT_TRUE(LzmaRawFrom(stream, stream.size(), false, &stopped, whole.data.size() / 2));
    EXPECT_FALSE(stopped.complete);
}

// A stream that fails part way: the compressor says so.
class FailingSource : public PatchBlockSource {
  public:
    int64_t Next(int64_t max, const uint8_t** data) override {
        if (given_ >= 100000) return -1;
        *data = bytes_;
        const int64_t n = std::min<int64_t>(max, sizeof bytes_);
        given_ += n;
        return n;
    }

  private:
    uint8_t bytes_[4096] = {};
    int64_t given_ = 0;
};

TEST(PatchBlocksTest, AStreamThatFailsIsNoCompressedPatch) {
    FailingSource source;
    LzmaCompressed out;
    EXPECT_FALSE(LzmaRawFrom(source, 200000, false, &out));
}

}  // namespace
}  // namespace sp::vendor
