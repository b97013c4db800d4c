// The patch generator: every patch it returns rebuilds the new file with the
// installer's ApplyPatch, whatever the data and its size.
#include "diff/diff.h"

#include <divsufsort.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include <cstdlib>
#include <random>

#include "diff/compress.h"
#include "diff/sampled_suffixes.h"
#include "patch/patch.h"

namespace sp::vendor {
namespace {

// Noise set by the seed: each char is the low byte of one mt19937 draw.
std::string Random(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(random());
    return s;
}

// Something like a program file: runs of instructions with addresses in them,
// tables of pointers, text and zero padding.
std::string Structured(size_t size, uint32_t seed) {
    // Each round picks one of four pieces: 64 entries of words; 32 four-byte values, 0x400000 plus
    // a multiple of 16 (at most 0x4FFFF0), in host byte order; 0 to 299 zero bytes; or 0 to 199
    // random bytes.
    std::mt19937 random(seed);
    std::string s;
    s.reserve(size);
    const std::string words[] = {"\x48\x8b\x45", "\x48\x89\xc7\xe8", "\x0f\x1f\x44\x00\x00",
                                 "\xc3",         "\x55\x48\x89\xe5", "open_file",
                                 "error: %s\n"};
    while (s.size() < size) {
        switch (random() % 4) {
            case 0:
                for (int i = 0; i < 64; ++i)
                    s += words[random() % 7];
                break;
            case 1:
                for (int i = 0; i < 32; ++i) {
                    const uint32_t address = 0x400000 + (random() % 65536) * 16;
                    s.append(reinterpret_cast<const char*>(&address), 4);
                }
                break;
            case 2:
                s.append(random() % 300, '\0');
                break;
            default:
                s += Random(random() % 200, random());
        }
    }
    // The last piece may run past size; the resize cuts it back.
    s.resize(size);
    return s;
}

// The new version of a structured file: some words moved by a constant (as
// when code moves), a block inserted, one deleted.
std::string Modified(const std::string& old, uint32_t seed, uint32_t spacing = 400) {
    std::mt19937 random(seed);
    std::string s = old;
    // Adds 16 to one byte every 4 to spacing+3 bytes, wrapping within the byte.
    for (size_t i = 0; i + 4 < s.size(); i += 4 + random() % spacing)
        s[i] = static_cast<char>(s[i] + 16);
    // For 1000000 bytes, 20001 random bytes go in at 333333, giving 1020001, then 25500 bytes go
    // at 680000, leaving 994501. Files of 1000 bytes or less get only the byte changes.
    if (s.size() > 1000) {
        s.insert(s.size() / 3, Random(s.size() / 50 + 1, seed));
        s.erase(s.size() * 2 / 3, s.size() / 40);
    }
    return s;
}

// Checks the header's sizes and the rebuild by CheckPatch. A fatal failure returns from this
// helper only, and patch_out is filled only when every assertion passed.
void ExpectRoundTrip(const std::string& old_data, const std::string& new_data, const char* what,
                     std::string* patch_out = nullptr) {
    std::string patch, error, rebuilt;
    ASSERT_TRUE(MakePatch(old_data, new_data, &patch, &error)) << what << ": " << error;
    PatchHeader header;
    ASSERT_TRUE(
        ReadPatchHeader(reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &header));
    EXPECT_EQ(header.old_size, static_cast<int64_t>(old_data.size())) << what;
    EXPECT_EQ(header.new_size, static_cast<int64_t>(new_data.size())) << what;
    ASSERT_TRUE(CheckPatch(patch, old_data, &rebuilt, &error)) << what << ": " << error;
    EXPECT_TRUE(rebuilt == new_data) << what;
    if (patch_out) *patch_out = std::move(patch);
}

// Sizes compared in these tests are of the level-9 raw deflate of the patch, not of the patch
// itself.
size_t DeflatedSize(const std::string& data) {
    Deflated d;
    EXPECT_TRUE(DeflateRaw(data, 9, &d));
    return d.data.size();
}

TEST(DiffTest, EdgeSizes) {
    ExpectRoundTrip("", "", "both empty");
    ExpectRoundTrip("", "x", "from empty");
    ExpectRoundTrip("x", "", "to empty");
    ExpectRoundTrip("a", "b", "one byte each");
    ExpectRoundTrip("a", "a", "one byte, same");
    ExpectRoundTrip(Random(1000, 1), "", "to empty, 1000 bytes");
    ExpectRoundTrip("", Random(1000, 2), "from empty, 1000 bytes");
}

TEST(DiffTest, ManySizesOfRandomAndStructuredData) {
    // Sizes lie on either side of 8, 16 and 256, and above 64 KiB; seeds size and size+1 give
    // different old and new noise.
    for (size_t size : {2, 3, 7, 8, 9, 15, 16, 17, 63, 100, 255, 256, 1000, 4096, 65537, 300000}) {
        SCOPED_TRACE(size);
        const std::string old_random = Random(size, static_cast<uint32_t>(size));
        ExpectRoundTrip(old_random, Random(size, static_cast<uint32_t>(size) + 1),
                        "different random");
        ExpectRoundTrip(old_random, old_random, "identical random");
        const std::string old_structured = Structured(size, static_cast<uint32_t>(size));
        ExpectRoundTrip(old_structured, Modified(old_structured, 5), "structured, modified");
        ExpectRoundTrip(old_structured, Structured(size * 2, 99), "structured, other and longer");
    }
}

TEST(DiffTest, IdenticalFilesGiveATinyPatch) {
    const std::string data = Structured(1 << 20, 3);
    std::string patch;
    ExpectRoundTrip(data, data, "identical", &patch);
    // A 1 MiB file against itself must cost under 2000 deflated bytes.
    EXPECT_LT(DeflatedSize(patch), 2000u);
}

TEST(DiffTest, InsertionsAndDeletionsInTheMiddleCostAboutWhatChanged) {
    // The 3000 inserted bytes are noise and cannot shrink, so the 6000-byte bound leaves about
    // 3000 for the rest. In "both", the 20000 bytes cut at 800000 are counted in the copy that
    // already has the insertion.
    const std::string old_data = Random(1 << 20, 11);
    std::string inserted = old_data;
    inserted.insert(500000, Random(3000, 12));
    std::string deleted = old_data;
    deleted.erase(300000, 5000);
    std::string both = inserted;
    both.erase(800000, 20000);
    for (const auto& [what, new_data] :
         {std::make_pair("inserted", inserted), std::make_pair("deleted", deleted),
          std::make_pair("both", both)}) {
        std::string patch;
        ExpectRoundTrip(old_data, new_data, what, &patch);
        EXPECT_LT(DeflatedSize(patch), 6000u) << what;
    }
}

TEST(DiffTest, CompletelyDifferentFilesCostTheNewFile) {
    const std::string old_data = Random(200000, 21), new_data = Random(200000, 22);
    std::string patch;
    ExpectRoundTrip(old_data, new_data, "different", &patch);
    // Noise against noise cannot do better than the new file, so the bound allows 1000 bytes over
    // its size.
    EXPECT_LT(DeflatedSize(patch), new_data.size() + 1000);
}

TEST(DiffTest, SamePatchWhateverTheNumberOfThreads) {
    const std::string old_data = Structured(24 << 20, 31);
    const std::string new_data = Modified(old_data, 32, 4000);
    std::string one, many, error;
    // The thread count is set through the environment before each call and removed after, so later
    // tests run without it. The two patches must be equal byte for byte.
    setenv("SELFPATCH_DIFF_THREADS", "1", 1);
    ASSERT_TRUE(MakePatch(old_data, new_data, &one, &error)) << error;
    setenv("SELFPATCH_DIFF_THREADS", "3", 1);
    ASSERT_TRUE(MakePatch(old_data, new_data, &many, &error)) << error;
    unsetenv("SELFPATCH_DIFF_THREADS");
    EXPECT_TRUE(one == many);
}

TEST(DiffTest, FilesOver64MiB) {
    const std::string old_data = Structured((size_t{65} << 20) + 4321, 41);
    const std::string new_data = Modified(old_data, 42, 8000);
    uint64_t last = 0, total = 0;
    bool monotonic = true;
    std::string patch, error, rebuilt;
    // The callback may run any number of times; done must never fall, and the last total it
    // reports must be the new file's size.
    ASSERT_TRUE(MakePatch(old_data, new_data, &patch, &error, [&](uint64_t done, uint64_t all) {
        monotonic = monotonic && done >= last;
        last = done;
        total = all;
    })) << error;
    EXPECT_TRUE(monotonic);
    EXPECT_EQ(total, new_data.size());
    ASSERT_TRUE(CheckPatch(patch, old_data, &rebuilt, &error)) << error;
    EXPECT_TRUE(rebuilt == new_data);
    EXPECT_LT(DeflatedSize(patch), new_data.size() / 4);
}

// The sampled suffixes come in the order of the full suffix array, on data with
// long runs and repeats (where prefix doubling needs many rounds) and without.
TEST(SampledSuffixesTest, OrderOfTheFullSuffixArray) {
    const std::string runs = std::string(5000, '\0') + "ab" + std::string(3001, '\0') +
                             std::string(4000, 'a') + "abababababab" + std::string(7, '\0');
    std::string periodic;
    // A 32-byte period whose last char breaks the 16-byte repeat; 625 rounds make exactly 20000
    // bytes.
    while (periodic.size() < 20000)
        periodic += "0123456789abcdef0123456789abcdeX";
    const std::string texts[] = {"",
                                 "a",
                                 "ab",
                                 "ba",
                                 "aaaaaaaaa",
                                 runs,
                                 periodic,
                                 Random(30001, 61),
                                 Structured(100003, 62)};
    for (const std::string& text : texts) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        const auto size = static_cast<int64_t>(text.size());
        // One entry more than the text, so data() is usable even for the empty text, where
        // divsufsort is not called.
        std::vector<int32_t> full(text.size() + 1);
        if (size > 0) {
            ASSERT_EQ(divsufsort(bytes, full.data(), static_cast<saidx_t>(size)), 0);
        }
        for (int step : {2, 4, 8}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " step " << step);
            std::vector<int32_t> want;
            // The wanted order is the full suffix array with only positions divisible by step
            // kept. For "ba" the full array is 1, 0, and step 2 keeps 0.
            for (int64_t r = 0; r < size; ++r) {
                const int32_t position = full[static_cast<size_t>(r)];
                if (position % step == 0) want.push_back(position);
            }
            std::unique_ptr<int32_t[]> order;
            // Starts at -1 so that a count that is never written fails the size check.
            int64_t count = -1;
            ASSERT_TRUE(SortSampledSuffixes(bytes, size, step, &order, &count));
            ASSERT_EQ(count, static_cast<int64_t>(want.size()));
            EXPECT_TRUE(std::equal(want.begin(), want.end(), order.get()));
        }
    }
}

// A sampled index (what large files get) still makes patches that rebuild the
// new file, and about as small. From 8 M sampled suffixes on (the 17 MiB file
// at step 2) the search is keyed by three bytes and told mostly from the bytes
// kept after them.
TEST(DiffTest, SampledIndexMakesSoundAndSmallPatches) {
    const struct {
        size_t size;
        std::vector<const char*> steps;  // the first is the full index
    } cases[] = {{size_t{3} << 20, {"1", "4", "8"}}, {size_t{17} << 20, {"1", "2"}}};
    for (const auto& c : cases) {
        const std::string old_data = Structured(c.size, 71);
        const std::string new_data = Modified(old_data, 72, 2000);
        // Reset for each case, so the first step of each size sets its own baseline.
        size_t full_size = 0;
        for (const char* step : c.steps) {
            SCOPED_TRACE(testing::Message() << c.size << " bytes, step " << step);
            setenv("SELFPATCH_DIFF_STEP", step, 1);
            std::string patch;
            ExpectRoundTrip(old_data, new_data, step, &patch);
            const size_t size = DeflatedSize(patch);
            if (full_size == 0) full_size = size;
            EXPECT_LT(size, full_size + full_size / 10);
        }
    }
    // Removed only after all cases, so each step's value is in force for its ExpectRoundTrip call.
    unsetenv("SELFPATCH_DIFF_STEP");
}

TEST(DiffTest, CheckPatchRefusesTheWrongOldFileAndDamage) {
    const std::string old_data = Structured(50000, 51), new_data = Modified(old_data, 52);
    std::string patch, error;
    ASSERT_TRUE(MakePatch(old_data, new_data, &patch, &error));
    // The new file given as the old one must not rebuild. Neither must a patch with its last byte
    // flipped, or one cut to 100 bytes.
    EXPECT_FALSE(CheckPatch(patch, new_data, nullptr, &error));
    std::string damaged = patch;
    damaged[damaged.size() - 1] ^= 1;
    EXPECT_FALSE(CheckPatch(damaged, old_data, nullptr, &error));
    EXPECT_FALSE(CheckPatch(patch.substr(0, 100), old_data, nullptr, &error));
}

}  // namespace
}  // namespace sp::vendor
