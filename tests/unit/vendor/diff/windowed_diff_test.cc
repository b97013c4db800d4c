// The windowed differ: the copies it reads from the other kinds' patches, the
// patch it makes from them (whatever the number of threads, the same bytes), and
// that the choice takes it for files far apart and only there.
#include "diff/windowed_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "diff/compress.h"
#include "diff/diff.h"
#include "diff/exe_diff.h"
#include "patch/patch.h"
#include "patch/windowed_patch.h"
#include "support/exe_fixture.h"
#include "support/patch_builder.h"
#include "support/windowed_fixture.h"

namespace sp::vendor {
namespace {

std::string Noise(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        c = static_cast<char>(seed);
    }
    return out;
}

TEST(WindowedDiffTest, CopiesFollowTheTriplesInsideTheOldFile) {
    // Copies from before the old file's start and past its end keep only
    // their part inside it.
    test::PatchParts parts;
    parts.old_size = 100;
    parts.triples = {{10, 5, -30}, {20, 0, 90}, {30, 2, 0}, {0, 3, 0}};
    parts.diff.assign(60, 0);
    parts.extra.assign(10, 'x');
    const test::Bytes bytes = test::BuildPatch(parts);
    std::vector<Copy> copies;
    int64_t extra = 0;
    ASSERT_TRUE(
        CopiesOfPatch(std::string(bytes.begin(), bytes.end()), parts.old_size, &copies, &extra));
    // new 0..10 from old 0..10; new 15..35 from old -20..0 (outside); new 35..65
    // from old 90..120, clipped to 90..100.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].new_at, 0u);
    EXPECT_EQ(copies[0].old_at, 0u);
    EXPECT_EQ(copies[0].length, 10u);
    EXPECT_EQ(copies[1].new_at, 35u);
    EXPECT_EQ(copies[1].old_at, 90u);
    EXPECT_EQ(copies[1].length, 10u);
    EXPECT_EQ(extra, 10);

    EXPECT_FALSE(CopiesOfPatch("not a patch at all", 100, &copies, &extra));

    // From the patch's head alone (its header and control block), the same;
    // a head that stops inside the control block is refused.
    const std::string whole(bytes.begin(), bytes.end());
    const size_t control_end = kPatchHeaderSize + parts.triples.size() * kPatchTripleSize;
    std::vector<Copy> from_head;
    int64_t head_extra = 0;
    ASSERT_TRUE(CopiesOfPatchHead(whole.substr(0, control_end), whole.size(), parts.old_size,
                                  &from_head, &head_extra));
    ASSERT_EQ(from_head.size(), copies.size());
    EXPECT_EQ(from_head[1].old_at, 90u);
    EXPECT_EQ(head_extra, extra);
    EXPECT_FALSE(CopiesOfPatchHead(whole.substr(0, control_end - 1), whole.size(), parts.old_size,
                                   &from_head, &head_extra));
    EXPECT_FALSE(CopiesOfPatchHead(whole.substr(0, 100), whole.size(), parts.old_size, &from_head,
                                   &head_extra));
}

TEST(WindowedDiffTest, ThePatchRebuildsTheFileAndIsTheSameOnAnyNumberOfThreads) {
    const std::string old_data = Noise(300000, 3);
    const std::string new_data = test::RecompiledVersion(old_data, 5);
    std::string bytes_patch, error;
    ASSERT_TRUE(MakePatch(old_data, new_data, &bytes_patch, &error)) << error;
    std::vector<Copy> copies;
    int64_t extra = 0;
    ASSERT_TRUE(CopiesOfPatch(bytes_patch, static_cast<int64_t>(old_data.size()), &copies, &extra));
    // Small chunks and dictionaries: several chunks, each seeing a part of the old file.
    const WindowedSizes sizes{131072, 262144};
    std::string patches[2];
    for (const int threads : {1, 2}) {
        std::string& patch = patches[threads - 1];
        ASSERT_TRUE(
            MakeWindowedPatch(old_data, new_data, copies, {}, threads, &patch, &error, sizes))
            << error;
        std::string rebuilt;
        ASSERT_TRUE(CheckAnyPatch(patch, old_data, &rebuilt, &error)) << error;
        EXPECT_TRUE(rebuilt == new_data);
    }
    EXPECT_TRUE(patches[0] == patches[1]);
    EXPECT_LT(patches[0].size(), StoredPatchSize(bytes_patch))
        << "the windowed patch should store the short stretches as copies";
    // Without copies, the dictionaries are empty: the patch still rebuilds.
    std::string alone;
    ASSERT_TRUE(MakeWindowedPatch(old_data, new_data, {}, {}, 2, &alone, &error, sizes)) << error;
    ASSERT_TRUE(CheckAnyPatch(alone, old_data, nullptr, &error)) << error;
}

// Where the executable-aware patch was the smaller, its transform goes into the
// windowed patch, whose dictionaries are then read from the projection.
TEST(WindowedDiffTest, AProgramsDictionariesComeFromItsProjection) {
    const test::ElfProgram base = test::ChainProgram(200);
    test::ElfProgram moved = base;
    moved.functions.insert(moved.functions.begin(), {"added", {"f3", "f7"}, 40});
    std::swap(moved.functions[20], moved.functions[120]);
    const std::string old_elf = test::MakeElf(base).file, new_elf = test::MakeElf(moved).file;
    // The large pairs' way too (the patch in hand only compressed, the old
    // file projected in its own buffer): the same patch, the buffers given back.
    std::string patches[2];
    for (const bool lean : {false, true}) {
        std::string old_buffer = old_elf, new_buffer = new_elf, error;
        std::string& patch = patches[lean];
        PatchKind kind;
        setenv("SELFPATCH_DIFF_KIND", "windowed", 1);
        if (lean) setenv("SELFPATCH_DIFF_LEAN", "1", 1);
        const bool made = MakeBestPatch(&old_buffer, &new_buffer, &patch, &kind, &error);
        unsetenv("SELFPATCH_DIFF_KIND");
        unsetenv("SELFPATCH_DIFF_LEAN");
        ASSERT_TRUE(made) << error;
        EXPECT_TRUE(old_buffer == old_elf && new_buffer == new_elf);
        EXPECT_EQ(kind, PatchKind::kWindowed);
        WindowedHeader header;
        ASSERT_TRUE(ReadWindowedPatchHeader(reinterpret_cast<const uint8_t*>(patch.data()),
                                            patch.size(), &header));
        EXPECT_GT(header.transform_size, 0);
        std::string rebuilt;
        ASSERT_TRUE(CheckAnyPatch(patch, old_elf, &rebuilt, &error)) << error;
        EXPECT_TRUE(rebuilt == new_elf);
    }
    EXPECT_TRUE(patches[0] == patches[1]);
}

// The old file in order, a few new bytes after every short stretch: far apart,
// but where a patch of triples does better (its copies all follow one another),
// so the windowed patch is made and given up.
std::string InOrderWithNewBytes(const std::string& old_data, uint64_t seed) {
    const std::string noise = Noise(old_data.size() / 3, seed);
    std::string out;
    for (size_t at = 0, used = 0; at + 40 < old_data.size(); used += 3) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        const size_t length = 10 + seed % 15;
        out.append(old_data, at, length);
        out.append(noise, used, 3);
        at += length + (seed >> 8) % 3;
    }
    return out;
}

TEST(WindowedDiffTest, TheChoiceTakesItForFilesFarApartOnly) {
    const std::string old_data = Noise(1500000, 9);
    std::string near = old_data;
    for (size_t i = 0; i < near.size(); i += 5000)
        near[i] = static_cast<char>(near[i] + 1);
    const struct {
        const char* what;
        std::string new_data;
        PatchKind kind;
    } cases[] = {
        {"far apart", test::RecompiledVersion(old_data, 7), PatchKind::kWindowed},
        {"near", near, PatchKind::kBytes},
        {"far apart, in order", InOrderWithNewBytes(old_data, 8), PatchKind::kBytes},
    };
    for (const auto& c : cases) {
        // The large pairs' way too (one thread): the same patch.
        std::string patches[2];
        for (const bool lean : {false, true}) {
            if (lean) setenv("SELFPATCH_DIFF_LEAN", "1", 1);
            std::string old_buffer = old_data, new_buffer = c.new_data, error;
            PatchKind kind;
            const bool made =
                MakeBestPatch(&old_buffer, &new_buffer, &patches[lean], &kind, &error);
            unsetenv("SELFPATCH_DIFF_LEAN");
            ASSERT_TRUE(made) << c.what << ": " << error;
            EXPECT_EQ(kind, c.kind) << c.what;
            std::string rebuilt;
            ASSERT_TRUE(CheckAnyPatch(patches[lean], old_data, &rebuilt, &error)) << error;
            EXPECT_TRUE(rebuilt == c.new_data) << c.what;
        }
        EXPECT_TRUE(patches[0] == patches[1]) << c.what;
    }
}

}  // namespace
}  // namespace sp::vendor
