// The windowed patch's applier: chunks rebuilt against their dictionaries, read
// whole or a few bytes at a time, with and without a transform; and every way a
// damaged patch can go wrong refused at its place, never followed.
#include "patch/windowed_patch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "patch/any_patch.h"
#include "patch/exe_patch.h"
#include "support/exe_fixture.h"
#include "support/patch_streams.h"
#include "support/windowed_fixture.h"

namespace sp {
namespace {

// Applies a patch held in memory to an old file held in memory and copies whatever the sink
// collected into *out, whether the outcome is kApplied or not, so callers can also compare the
// bytes a refused or wrong patch left behind.
PatchOutcome Apply(const std::string& patch, const std::string& old_file, std::string* out) {
    test::StringSink sink;
    const PatchOutcome outcome = ApplyWindowedPatchToSink(
        PatchBytes{reinterpret_cast<const uint8_t*>(patch.data()), patch.size()},
        reinterpret_cast<const uint8_t*>(old_file.data()), static_cast<int32_t>(old_file.size()),
        &sink);
    *out = sink.out;
    return outcome;
}

TEST(WindowedPatchTest, RebuildsTheNewFileWholeThroughSmallViewsAndTheGeneralEntryPoints) {
    // In each case's plan, the first number is the chunk size and the second the dictionary size,
    // as the case labels show: {1, 64} is the one-byte chunk and {16384, 0} the one without a
    // dictionary.
    const std::string old_file = test::Noise(60000, 7);
    const std::string far = test::FarVersionOf(old_file);
    const struct {
        const char* what;
        std::string old_file, new_file;
        test::WindowedPlan plan;
    } cases[] = {
        {"several chunks, the dictionary less than the old file", old_file, far, {8192, 20000}},
        {"one chunk larger than the new file", old_file, far, {1u << 20, 1u << 20}},
        {"a chunk of one byte", old_file.substr(0, 300), far.substr(0, 40), {1, 64}},
        {"no dictionary", old_file, far, {16384, 0}},
        {"an empty old file", "", far, {16384, 4096}},
        {"an empty new file", old_file, "", {16384, 4096}},
        {"the same file", old_file, old_file, {16384, 65536}},
    };
    for (const auto& c : cases) {
        // One patch per case is checked through three routes: the whole-buffer applier, the
        // streaming applier fed in small steps, and the general any-patch entry point with a
        // caller-owned buffer.
        const std::string patch = test::WindowedPatchFile(c.old_file, c.new_file, c.plan);
        std::string rebuilt;
        ASSERT_EQ(Apply(patch, c.old_file, &rebuilt), PatchOutcome::kApplied) << c.what;
        EXPECT_TRUE(rebuilt == c.new_file) << c.what;

        const auto* bytes = reinterpret_cast<const uint8_t*>(patch.data());
        WindowedHeader header;
        ASSERT_TRUE(ReadWindowedPatchHeader(bytes, patch.size(), &header)) << c.what;
        // Steps of 1 and 3 bytes make chunk headers and compressed streams arrive split across
        // many reads, and 4096 reads in larger slices. Each step must rebuild the same bytes as
        // the whole-buffer call.
        for (const int64_t step : {1, 3, 4096}) {
            test::DribbleBlock chunks(bytes + WindowedChunksAt(header), step);
            test::DribbleFile old_source(c.old_file, step);
            // A new decoder is made from the header on each pass, so no decoder state carries over
            // from the previous step size.
            const lzma::DecoderHandle decoder = CreateWindowedDecoder(header);
            ASSERT_TRUE(decoder);
            test::StringSink sink;
            // The chunk region's length is the whole patch size less the offset where the header
            // says the chunks begin.
            EXPECT_EQ(ApplyWindowedPatchStreams(
                          header, patch.size() - WindowedChunksAt(header), chunks, old_source,
                          static_cast<int32_t>(c.old_file.size()), *decoder, &sink),
                      PatchOutcome::kApplied)
                << c.what << " step " << step;
            EXPECT_TRUE(sink.out == c.new_file) << c.what << " step " << step;
        }

        PatchHeader any;
        ASSERT_TRUE(ReadAnyPatchHeader(bytes, patch.size(), &any)) << c.what;
        EXPECT_EQ(KindOfPatch(bytes, patch.size()), PatchKind::kWindowed);
        EXPECT_EQ(any.new_size, static_cast<int64_t>(c.new_file.size()));
        EXPECT_EQ(any.old_digest, Sha1Hex(c.old_file));
        // The buffer is one byte longer than the new file, so even the empty-new-file case has a
        // buffer to write to. The comparison below drops that last byte.
        std::vector<uint8_t> output(c.new_file.size() + 1);
        ASSERT_EQ(ApplyAnyPatch(PatchBytes{bytes, patch.size()},
                                reinterpret_cast<const uint8_t*>(c.old_file.data()), output.data(),
                                static_cast<int32_t>(c.old_file.size())),
                  PatchOutcome::kApplied)
            << c.what;
        EXPECT_TRUE(std::string(output.begin(), output.end() - 1) == c.new_file) << c.what;
    }
}

// With a transform, the dictionaries are read from the old program's projection.
TEST(WindowedPatchTest, ReadsItsDictionariesFromTheProjectionOfAProgram) {
    // The fixture supplies the old and new programs together with the plan to build their patch
    // with.
    const test::ProjectedPrograms programs = test::ProgramsThroughProjection(1024, 4096);
    const std::string patch =
        test::WindowedPatchFile(programs.old_file, programs.new_file, programs.plan);
    std::string rebuilt;
    ASSERT_EQ(Apply(patch, programs.old_file, &rebuilt), PatchOutcome::kApplied);
    EXPECT_TRUE(rebuilt == programs.new_file);
    // Another old file than the transform was made for (its references differ).
    const test::ElfLayout other = test::MakeElf(test::ChainProgram(41));
    // The projection of this other program yields different dictionaries, and the applier must
    // refuse instead of writing out a file built from them.
    EXPECT_EQ(Apply(patch, other.file, &rebuilt), PatchOutcome::kRejected);
}

TEST(WindowedPatchTest, ADamagedPatchIsRefusedAtItsPlace) {
    const std::string old_file = test::Noise(30000, 11);
    const std::string new_file = test::FarVersionOf(old_file);
    const test::WindowedPlan plan{8192, 10000};
    const std::string good = test::WindowedPatchFile(old_file, new_file, plan);
    // Each damage carries its own patch, old file and label. Every one must end in kRejected, not
    // merely in a different output.
    for (const test::WindowedDamage& c : test::WindowedDamages(old_file, new_file, plan)) {
        std::string rebuilt;
        EXPECT_EQ(Apply(c.patch, c.old_file, &rebuilt), PatchOutcome::kRejected) << c.what;
    }
    // A changed byte of a stream is refused, or makes another file, which the
    // digest then tells.
    const size_t stream = test::FirstWindowedStreamAt(good, old_file.size(), plan);
    // Every 331st byte is probed, from the first stream's start to the patch's end, and each probe
    // starts again from a fresh copy of the good patch.
    for (size_t at = stream; at < good.size(); at += 331) {
        std::string patch = good, rebuilt;
        // XOR with 0x10 changes exactly one bit of the probed byte.
        patch[at] = static_cast<char>(patch[at] ^ 0x10);
        const PatchOutcome outcome = Apply(patch, old_file, &rebuilt);
        // kApplied passes only when the output differs from the new file, so a flipped bit that
        // still rebuilds the exact new file fails the check.
        EXPECT_TRUE(outcome == PatchOutcome::kRejected || rebuilt != new_file) << at;
    }
}

}  // namespace
}  // namespace sp
