// The digest service (result codes, contexts,
// FileDigest text, files read in 4096-byte chunks).
#include "digest/crypto_utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "digest/digest_for_testing.h"
#include "digest/sha.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace sp {
namespace {

using test::TempDir;

// Sentinel placed in outputs before a call that should fail; still finding it shows the call left
// the output untouched.
const std::string kUnchanged = "unchanged";

// Deterministic bytes per seed: the low byte of each mt19937 output.
std::string RandomText(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string text(size, '\0');
    for (auto& c : text)
        c = static_cast<char>(rng());
    return text;
}

// An id that names no algorithm (the ids around the known ones).
DigestAlgorithm Unknown(int32_t id) {
    return static_cast<DigestAlgorithm>(id);
}

int32_t Id(DigestAlgorithm algorithm) {
    return static_cast<int32_t>(algorithm);
}

// Digest of `data` through DigestBuffer; a status other than kOk is flagged as a failure, but
// `out` is still returned as it stands.
std::string BufferDigest(DigestAlgorithm algorithm, const std::string& data) {
    std::string out;
    EXPECT_EQ(DigestBuffer(algorithm, data.data(), static_cast<uint32_t>(data.size()), &out),
              DigestStatus::kOk);
    return out;
}

// Also true for the empty string, so callers check the length separately.
bool IsLowerHex(const std::string& text) {
    return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ------------------------------------------------------------ HexDigits

TEST(HexDigits, GivesExactlyTheDigitsAskedFor) {
    // Exactly `digits` lowercase hex digits of the low bits, zero-padded on the left; 31 with 8
    // digits is "0000001f", and 0 digits give an empty string.
    EXPECT_EQ(HexDigits(31, 8), "0000001f");
    EXPECT_EQ(HexDigits(0, 8), "00000000");
    EXPECT_EQ(HexDigits(0xabcdef, 4), "cdef");  // higher digits dropped
    EXPECT_EQ(HexDigits(0xFFFFFFFFFFFFFFFFull, 16), "ffffffffffffffff");
    EXPECT_EQ(HexDigits(0x0123456789ABCDEFull, 16), "0123456789abcdef");
    EXPECT_EQ(HexDigits(0xdeadbeef, 8), "deadbeef");
    EXPECT_EQ(HexDigits(0xA, 1), "a");
    EXPECT_EQ(HexDigits(0x12, 0), "");
}

// ------------------------------------------------------------ Sha1Hex

TEST(Sha1Hex, GivesTheFileDigestOfTheBytes) {
    // Both overloads must agree. The "a\0b" case passes an explicit length of 3, so a digest that
    // stopped at the NUL would differ.
    const struct {
        std::string data;
        const char* digest;
    } cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        EXPECT_EQ(Sha1Hex(c.data), c.digest);
        EXPECT_EQ(Sha1Hex(c.data.data(), c.data.size()), c.digest);
    }
    // A null pointer with size 0 is accepted and hashes no bytes.
    EXPECT_EQ(Sha1Hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// ------------------------------------------------------------ DigestBuffer

TEST(DigestBuffer, EmptyMessageGivesTheStandardDigests) {
    EXPECT_EQ(BufferDigest(DigestAlgorithm::kSha1, ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(BufferDigest(DigestAlgorithm::kSha256, ""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string out;
    // DigestBuffer likewise accepts a null pointer with length 0.
    EXPECT_EQ(DigestBuffer(DigestAlgorithm::kSha1, nullptr, 0, &out), DigestStatus::kOk);
    EXPECT_EQ(out, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(DigestBuffer, AbcInAllFourAlgorithms) {
    EXPECT_EQ(BufferDigest(DigestAlgorithm::kSha1, "abc"),
              "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(BufferDigest(DigestAlgorithm::kSha256, "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(BufferDigest(DigestAlgorithm::kSha384, "abc"),
              "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358"
              "baeca134c825a7");
    EXPECT_EQ(BufferDigest(DigestAlgorithm::kSha512, "abc"),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836"
              "ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(DigestBuffer, LengthsAndLowerCaseOnly) {
    // Expected lengths are two hex digits per digest byte: 20, 32, 48 and 64 bytes give 40, 64, 96
    // and 128.
    const struct {
        DigestAlgorithm id;
        size_t length;
    } cases[] = {{DigestAlgorithm::kSha1, 40},
                 {DigestAlgorithm::kSha256, 64},
                 {DigestAlgorithm::kSha384, 96},
                 {DigestAlgorithm::kSha512, 128}};
    for (const auto& c : cases) {
        for (uint32_t seed = 0; seed < 20; ++seed) {
            // Inputs of 0 to 703 bytes in steps of 37, one per seed, so the lengths cross block
            // boundaries.
            const std::string digest = BufferDigest(c.id, RandomText(seed * 37, seed));
            EXPECT_EQ(digest.size(), c.length) << Id(c.id);
            EXPECT_TRUE(IsLowerHex(digest)) << digest;
        }
    }
}

TEST(DigestBuffer, UnknownAlgorithmIsRefusedAndLeavesTheOutput) {
    // Each of these ids lies outside the known algorithms, and on refusal `out` keeps the
    // sentinel.
    for (int32_t id : {0, 268, 273, -269, 1000}) {
        std::string out = kUnchanged;
        EXPECT_EQ(DigestBuffer(Unknown(id), "abc", 3, &out), DigestStatus::kUnknownAlgorithm) << id;
        EXPECT_EQ(out, kUnchanged);
    }
}

// ------------------------------------------------------------ contexts

TEST(DigestContext, InitStoresTheAlgorithmAndCreatesTheState) {
    // A null context is refused before any algorithm check.
    EXPECT_EQ(DigestInit(nullptr, DigestAlgorithm::kSha1), DigestStatus::kNoContext);

    DigestContext context;
    EXPECT_FALSE(context.state);
    EXPECT_EQ(DigestInit(&context, DigestAlgorithm::kSha256), DigestStatus::kOk);
    EXPECT_TRUE(context.state);
    EXPECT_EQ(context.algorithm, DigestAlgorithm::kSha256);

    DigestContext unknown;
    EXPECT_EQ(DigestInit(&unknown, Unknown(273)), DigestStatus::kUnknownAlgorithm);
    // Init writes the algorithm field even when it then refuses the id, so that field alone does
    // not show a context was started.
    EXPECT_EQ(unknown.algorithm, Unknown(273));  // stored first
    EXPECT_FALSE(unknown.state);                 // nothing created
}

TEST(DigestContext, UpdateCodes) {
    EXPECT_EQ(DigestUpdate(nullptr, "a", 1), DigestStatus::kNoContext);

    DigestContext never_started;
    // A default context has no state, so Update reports kNotStarted.
    EXPECT_EQ(DigestUpdate(&never_started, "a", 1), DigestStatus::kNotStarted);

    DigestContext unknown;
    EXPECT_EQ(DigestInit(&unknown, Unknown(268)), DigestStatus::kUnknownAlgorithm);
    // Update checks for a state before checking the algorithm, so a context whose Init failed
    // gives kNotStarted, not kUnknownAlgorithm.
    EXPECT_EQ(DigestUpdate(&unknown, "a", 1), DigestStatus::kNotStarted);  // no State

    DigestContext changed;
    ASSERT_EQ(DigestInit(&changed, DigestAlgorithm::kSha1), DigestStatus::kOk);
    // Only with a state present does an unknown algorithm field reach Update's algorithm check.
    changed.algorithm = Unknown(268);
    EXPECT_EQ(DigestUpdate(&changed, "a", 1), DigestStatus::kUnknownAlgorithm);
}

TEST(DigestContext, FinalCodesAndRelease) {
    std::string out = kUnchanged;
    EXPECT_EQ(DigestFinal(nullptr, &out), DigestStatus::kNoContext);
    EXPECT_EQ(out, kUnchanged);

    DigestContext unknown;
    DigestInit(&unknown, Unknown(273));
    // Final, unlike Update, reports the unknown algorithm although no state exists, so its
    // algorithm check comes first.
    EXPECT_EQ(DigestFinal(&unknown, &out), DigestStatus::kUnknownAlgorithm);
    EXPECT_EQ(out, kUnchanged);

    DigestContext never_started;
    never_started.algorithm = DigestAlgorithm::kSha1;
    // A known algorithm without a state gives kNotStarted; none of these failures touch `out`.
    EXPECT_EQ(DigestFinal(&never_started, &out), DigestStatus::kNotStarted);
    EXPECT_EQ(out, kUnchanged);

    DigestContext context;
    ASSERT_EQ(DigestInit(&context, DigestAlgorithm::kSha1), DigestStatus::kOk);
    // Feeding "ab" then "c" must give the same digest as "abc" in one buffer.
    ASSERT_EQ(DigestUpdate(&context, "ab", 2), DigestStatus::kOk);
    ASSERT_EQ(DigestUpdate(&context, "c", 1), DigestStatus::kOk);
    EXPECT_EQ(DigestFinal(&context, &out), DigestStatus::kOk);
    EXPECT_EQ(out, "a9993e364706816aba3e25717850c26c9cd0d89d");
    // Final releases the state, after which Update and Final both report kNotStarted until Init
    // runs again.
    EXPECT_FALSE(context.state);  // released

    out = kUnchanged;
    EXPECT_EQ(DigestUpdate(&context, "a", 1), DigestStatus::kNotStarted);
    EXPECT_EQ(DigestFinal(&context, &out), DigestStatus::kNotStarted);
    EXPECT_EQ(out, kUnchanged);

    // A finished context can be started again.
    ASSERT_EQ(DigestInit(&context, DigestAlgorithm::kSha512), DigestStatus::kOk);
    EXPECT_EQ(DigestFinal(&context, &out), DigestStatus::kOk);
    // SHA-512 of no bytes, which has 128 hex digits.
    EXPECT_EQ(out.size(), 128u);
}

TEST(DigestContext, StateFollowsTheAlgorithmItWasMadeFor) {
    // Changing the algorithm field between Init and Final to another known id
    // does not mix up the states: the State finishes as what it was started as.
    DigestContext context;
    ASSERT_EQ(DigestInit(&context, DigestAlgorithm::kSha1), DigestStatus::kOk);
    context.algorithm = DigestAlgorithm::kSha512;
    std::string out;
    EXPECT_EQ(DigestFinal(&context, &out), DigestStatus::kOk);
    // The result is SHA-1 of no bytes, 40 digits, even though the field names SHA-512 when Final
    // runs.
    EXPECT_EQ(out, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// ------------------------------------------------------------ files

class DigestFileTest : public ::testing::Test {
  protected:
    // Each test gets its own temporary folder for the files it writes.
    TempDir dir_;
};

TEST_F(DigestFileTest, WholeFileMatchesTheBufferDigest) {
    // Sizes sit around the 64-byte block, the 4096-byte read chunk and its multiples, plus one
    // just over a mebibyte. This covers both partial last reads and files that end exactly on a
    // chunk.
    for (size_t size : {size_t{1}, size_t{3}, size_t{63}, size_t{64}, size_t{65}, size_t{4095},
                        size_t{4096}, size_t{4097}, size_t{8191}, size_t{8192}, size_t{8193},
                        size_t{12288}, size_t{100000}, (size_t{1} << 20) + 3}) {
        const std::string data = RandomText(size, static_cast<uint32_t>(size));
        const std::string path = dir_.Write("f" + std::to_string(size), data);
        for (DigestAlgorithm id : {DigestAlgorithm::kSha1, DigestAlgorithm::kSha256,
                                   DigestAlgorithm::kSha384, DigestAlgorithm::kSha512}) {
            // Each file digest must equal the buffer digest of the same bytes in all four
            // algorithms.
            std::string out = kUnchanged;
            EXPECT_EQ(DigestFile(id, path, &out), DigestStatus::kOk)
                << size << " bytes, id " << Id(id);
            EXPECT_EQ(out, BufferDigest(id, data)) << size << " bytes, id " << Id(id);
        }
    }
}

TEST_F(DigestFileTest, ExactMultipleOf4096IsDigestedWhole) {
    // Three whole chunks, so the last read ends exactly at the end of the file; the digest must
    // still match the whole buffer.
    const std::string data(4096 * 3, 'x');
    const std::string path = dir_.Write("three-chunks", data);
    std::string out;
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, path, &out), DigestStatus::kOk);
    EXPECT_EQ(out, BufferDigest(DigestAlgorithm::kSha1, data));
}

// An empty file is a file: its digest is the digest of no bytes.
TEST_F(DigestFileTest, EmptyFileHasTheDigestOfNothing) {
    const std::string path = dir_.Write("empty", "");
    for (DigestAlgorithm id : {DigestAlgorithm::kSha1, DigestAlgorithm::kSha256,
                               DigestAlgorithm::kSha384, DigestAlgorithm::kSha512}) {
        std::string out = kUnchanged;
        // An empty file gives kOk and each algorithm's digest of nothing, not a failure status.
        EXPECT_EQ(DigestFile(id, path, &out), DigestStatus::kOk);
        EXPECT_EQ(out, BufferDigest(id, ""));
    }
    std::string sha1;
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, path, &sha1), DigestStatus::kOk);
    EXPECT_EQ(sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(DigestFileTest, MissingFileOrFolderGivesFive) {
    std::string out = kUnchanged;
    // A missing path and a folder both fail to open, and `out` keeps the sentinel throughout.
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, dir_.File("missing"), &out),
              DigestStatus::kOpenFailed);
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, dir_.path().string(), &out),
              DigestStatus::kOpenFailed);
    EXPECT_EQ(out, kUnchanged);
    // The open failure comes before the algorithm is looked at.
    EXPECT_EQ(DigestFile(Unknown(268), dir_.File("missing"), &out), DigestStatus::kOpenFailed);
}

TEST_F(DigestFileTest, UnknownAlgorithmIsRefused) {
    const std::string path = dir_.Write("f", "content");
    // An existing file with an unknown id fails with kUnknownAlgorithm and leaves `out` alone.
    for (int32_t id : {268, 273}) {
        std::string out = kUnchanged;
        EXPECT_EQ(DigestFile(Unknown(id), path, &out), DigestStatus::kUnknownAlgorithm);
        EXPECT_EQ(out, kUnchanged);
    }
}

#ifdef _WIN32
// While another handle holds the file open for writing, DigestFile cannot open it; once that
// handle closes, the same call succeeds on the 7 bytes written.
TEST_F(DigestFileTest, FileOpenForWritingElsewhereGivesFive) {
    const std::string path = dir_.Write("busy", "content");
    platform::File writer = platform::CreateForWriting(path);
    ASSERT_TRUE(writer.IsOpen());
    ASSERT_EQ(platform::WriteFileSome(writer, "content", 7), 7);
    std::string out = kUnchanged;
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, path, &out), DigestStatus::kOpenFailed);
    EXPECT_EQ(out, kUnchanged);
    writer.Close();
    EXPECT_EQ(DigestFile(DigestAlgorithm::kSha1, path, &out), DigestStatus::kOk);
    EXPECT_EQ(out, BufferDigest(DigestAlgorithm::kSha1, "content"));
}
#endif

// The probe hook changes the file between the size probe and the reading.
std::string g_change_to;

// Replaces the file's whole contents with g_change_to; the hook receives only the path, so the new
// contents pass through the global.
void ChangeFile(const std::string& path) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << g_change_to;
}

class DigestFileChangeTest : public DigestFileTest {
  protected:
    // Clears the hook even when an ASSERT ends a test early, so later tests digest without it.
    void TearDown() override { SetDigestFileProbeHookForTesting(nullptr); }

    // Writes `before`, and the hook rewrites the file to `after` between the size probe and the
    // reading. Returns DigestFile's SHA-1 status.
    DigestStatus DigestChanging(const std::string& before, const std::string& after,
                                std::string* out) {
        const std::string path = dir_.Write("changing", before);
        g_change_to = after;
        SetDigestFileProbeHookForTesting(&ChangeFile);
        const DigestStatus code = DigestFile(DigestAlgorithm::kSha1, path, out);
        SetDigestFileProbeHookForTesting(nullptr);
        return code;
    }
};

TEST_F(DigestFileChangeTest, FileThatShrinksIsAReadFailure) {
    // Any shrink, by one byte or down to empty, gives kReadFailed and leaves `out` untouched.
    for (auto sizes : {std::pair<size_t, size_t>{5000, 3000}, {8192, 8191}, {4096, 0}, {10, 9}}) {
        const std::string data = RandomText(sizes.first, 1);
        std::string out = kUnchanged;
        EXPECT_EQ(DigestChanging(data, data.substr(0, sizes.second), &out),
                  DigestStatus::kReadFailed)
            << sizes.first << " -> " << sizes.second;
        EXPECT_EQ(out, kUnchanged);
    }
}

TEST_F(DigestFileChangeTest, FileThatGrowsIsDigestedOverItsFirstBytes) {
    // Growth is not an error: the digest covers only the probed count of leading bytes, e.g. a
    // 5000-byte file grown to 9000 digests its first 5000.
    for (auto sizes : {std::pair<size_t, size_t>{5000, 9000},
                       {4096, 4097},
                       {8192, 20000},
                       {1, 4096},
                       {100, 101}}) {
        const std::string data = RandomText(sizes.second, 2);
        const std::string first = data.substr(0, sizes.first);
        std::string out = kUnchanged;
        EXPECT_EQ(DigestChanging(first, data, &out), DigestStatus::kOk)
            << sizes.first << " -> " << sizes.second;
        EXPECT_EQ(out, BufferDigest(DigestAlgorithm::kSha1, first));
    }
}

TEST_F(DigestFileChangeTest, EmptyFileThatGrowsGivesTheEmptyDigest) {
    // The size probe saw 0 bytes; the first read returns bytes, none is needed,
    // and the range of length 0 is complete (the steps of DigestFileRange).
    std::string out = kUnchanged;
    EXPECT_EQ(DigestChanging("", "now there is content", &out), DigestStatus::kOk);
    EXPECT_EQ(out, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// DigestFileSize returns -1 for a missing path or a folder, else the byte count.
TEST_F(DigestFileTest, FileSize) {
    EXPECT_EQ(DigestFileSize(dir_.File("missing")), -1);
    EXPECT_EQ(DigestFileSize(dir_.path().string()), -1);
    EXPECT_EQ(DigestFileSize(dir_.Write("empty", "")), 0);
    EXPECT_EQ(DigestFileSize(dir_.Write("five", "12345")), 5);
    EXPECT_EQ(DigestFileSize(dir_.Write("big", std::string(70000, 'z'))), 70000);
}

// Digest of `range` fed through DigestFileRange, or "false" when it returns false.
std::string RangeDigest(const std::string& path, uint32_t first, uint32_t end) {
    // A fresh SHA-1 context per call, so each range is digested alone.
    DigestContext context;
    EXPECT_EQ(DigestInit(&context, DigestAlgorithm::kSha1), DigestStatus::kOk);
    // "false" can never equal a 40-digit hex digest, so it marks failure unambiguously in
    // comparisons.
    if (!DigestFileRange(&context, path, first, end)) return "false";
    std::string out;
    EXPECT_EQ(DigestFinal(&context, &out), DigestStatus::kOk);
    return out;
}

TEST_F(DigestFileTest, RangesInsideTheFile) {
    const std::string data = RandomText(10000, 3);
    const std::string path = dir_.Write("data", data);
    const struct {
        uint32_t first, end;
    } ranges[] = {{0, 10000},  {0, 1},       {0, 4096},     {0, 4097},     {0, 8192},   {1, 4097},
                  {100, 5000}, {4096, 8192}, {9999, 10000}, {5000, 10000}, {4095, 4097}};
    for (const auto& r : ranges) {
        EXPECT_EQ(RangeDigest(path, r.first, r.end),
                  BufferDigest(DigestAlgorithm::kSha1, data.substr(r.first, r.end - r.first)))
            << r.first << ".." << r.end;
    }
}

TEST_F(DigestFileTest, RangesThatFail) {
    const std::string data = RandomText(8192, 4);
    const std::string path = dir_.Write("data", data);
    EXPECT_EQ(RangeDigest(path, 0, 8193), "false");       // file ends first
    EXPECT_EQ(RangeDigest(path, 8000, 9000), "false");    // likewise
    // An empty range succeeds only if it starts inside the file: 8192..8192 at the end fails,
    // while 0..0 and 50..50 below succeed.
    EXPECT_EQ(RangeDigest(path, 8192, 8192), "false");    // empty range at the end
    EXPECT_EQ(RangeDigest(path, 9000, 9000), "false");    // empty range past the end
    EXPECT_EQ(RangeDigest(path, 20000, 30000), "false");  // beyond the end
    EXPECT_EQ(RangeDigest(path, 10, 5), "false");         // end before first
    EXPECT_EQ(RangeDigest(dir_.File("missing"), 0, 1), "false");
    // An empty file has no offset inside it, so even 0..0 fails.
    EXPECT_EQ(RangeDigest(dir_.Write("empty", ""), 0, 0), "false");

    // A null context and one never started are both refused.
    EXPECT_FALSE(DigestFileRange(nullptr, path, 0, 10));
    DigestContext never_started;
    EXPECT_FALSE(DigestFileRange(&never_started, path, 0, 10));
}

TEST_F(DigestFileTest, EmptyRangeBeforeTheEndFeedsNothing) {
    const std::string path = dir_.Write("data", RandomText(100, 5));
    // An empty range inside the file feeds nothing, leaving the digest of no bytes.
    EXPECT_EQ(RangeDigest(path, 0, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(RangeDigest(path, 50, 50), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(DigestFileTest, RangesAddToWhatTheContextHolds) {
    const std::string data = RandomText(9000, 6);
    const std::string path = dir_.Write("data", data);
    DigestContext context;
    ASSERT_EQ(DigestInit(&context, DigestAlgorithm::kSha256), DigestStatus::kOk);
    ASSERT_EQ(DigestUpdate(&context, "head", 4), DigestStatus::kOk);
    // Ranges append to what the context already holds, in call order, and may revisit earlier
    // bytes: here "head", then bytes 7..5007, then bytes 0..3.
    ASSERT_TRUE(DigestFileRange(&context, path, 7, 5007));
    ASSERT_TRUE(DigestFileRange(&context, path, 0, 3));
    std::string out;
    ASSERT_EQ(DigestFinal(&context, &out), DigestStatus::kOk);
    EXPECT_EQ(out, BufferDigest(DigestAlgorithm::kSha256,
                                "head" + data.substr(7, 5000) + data.substr(0, 3)));
}

TEST_F(DigestFileTest, BothShaPathsGiveTheSameFileDigest) {
    // 300017 bytes span many read chunks and end in a partial 64-byte block, so both SHA paths see
    // every case.
    const std::string data = RandomText(300000 + 17, 7);
    const std::string path = dir_.Write("data", data);
    std::string fast, portable;
    // ForcePortableSha switches between the two SHA paths; it is set back to false afterwards, so
    // later tests run with it off.
    ForcePortableSha(false);
    ASSERT_EQ(DigestFile(DigestAlgorithm::kSha1, path, &fast), DigestStatus::kOk);
    ForcePortableSha(true);
    ASSERT_EQ(DigestFile(DigestAlgorithm::kSha1, path, &portable), DigestStatus::kOk);
    ForcePortableSha(false);
    EXPECT_EQ(fast, portable);
}

}  // namespace
}  // namespace sp
