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

// Bytes that compress poorly on their own but copy well from each other.
std::string Noise(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        c = static_cast<char>(seed);
    }
    return out;
}

// The old file's stretches, reordered, each with a few bytes changed, and new
// bytes between some of them.
std::string FarVersionOf(const std::string& old_file) {
    std::string out;
    const size_t stretch = 1500;
    for (size_t k = old_file.size() / stretch; k-- > 0;) {
        std::string piece = old_file.substr(k * stretch, stretch);
        for (size_t i = 7; i < piece.size(); i += 97)
            piece[i] = static_cast<char>(piece[i] ^ 0x5A);
        out += piece;
        if (k % 3 == 0) out += Noise(40, k + 1);
    }
    return out;
}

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
    const std::string old_file = Noise(60000, 7);
    const std::string far = FarVersionOf(old_file);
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
        const std::string patch = test::WindowedPatchFile(c.old_file, c.new_file, c.plan);
        std::string rebuilt;
        ASSERT_EQ(Apply(patch, c.old_file, &rebuilt), PatchOutcome::kApplied) << c.what;
        EXPECT_TRUE(rebuilt == c.new_file) << c.what;

        const auto* bytes = reinterpret_cast<const uint8_t*>(patch.data());
        WindowedHeader header;
        ASSERT_TRUE(ReadWindowedPatchHeader(bytes, patch.size(), &header)) << c.what;
        for (const int64_t step : {1, 3, 4096}) {
            test::DribbleBlock chunks(bytes + WindowedChunksAt(header), step);
            test::DribbleFile old_source(c.old_file, step);
            const lzma::DecoderHandle decoder = CreateWindowedDecoder(header);
            ASSERT_TRUE(decoder);
            test::StringSink sink;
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
    const test::ProjectedPrograms programs = test::ProgramsThroughProjection(1024, 4096);
    const std::string patch =
        test::WindowedPatchFile(programs.old_file, programs.new_file, programs.plan);
    std::string rebuilt;
    ASSERT_EQ(Apply(patch, programs.old_file, &rebuilt), PatchOutcome::kApplied);
    EXPECT_TRUE(rebuilt == programs.new_file);
    // Another old file than the transform was made for (its references differ).
    const test::ElfLayout other = test::MakeElf(test::ChainProgram(41));
    EXPECT_EQ(Apply(patch, other.file, &rebuilt), PatchOutcome::kRejected);
}

TEST(WindowedPatchTest, ADamagedPatchIsRefusedAtItsPlace) {
    const std::string old_file = Noise(30000, 11);
    const std::string new_file = FarVersionOf(old_file);
    const test::WindowedPlan plan{8192, 10000};
    const std::string good = test::WindowedPatchFile(old_file, new_file, plan);
    const size_t chunks = kWindowedHeaderSize;
    const size_t stream = test::FirstWindowedStreamAt(good, old_file.size(), plan);
    const auto with_int = [&](size_t at, int64_t value) {
        std::string patch = good;
        WritePatchInt(value, reinterpret_cast<uint8_t*>(&patch[at]));
        return patch;
    };
    const auto with_byte = [&](size_t at, uint8_t value) {
        std::string patch = good;
        patch[at] = static_cast<char>(value);
        return patch;
    };
    // The first chunk's piece count, gap and length replaced by `lead`.
    const auto with_lead = [&](const std::string& lead) {
        size_t at = chunks + 2;  // count 1, gap 0
        while (static_cast<uint8_t>(good[at]) & 0x80)
            ++at;
        return good.substr(0, chunks) + lead + good.substr(at + 1);
    };
    const struct {
        const char* what;
        std::string patch;
        std::string old_file;
    } cases[] = {
        {"cut inside the header", good.substr(0, 100), old_file},
        {"cut before the properties end", good.substr(0, kWindowedHeaderSize - 1), old_file},
        {"a chunk size of 0", with_int(kPatchControlSizeAt, 0), old_file},
        {"a negative dictionary limit", with_int(kPatchDiffSizeAt, -1), old_file},
        {"a window past what the applier takes",
         with_int(kPatchDiffSizeAt, kWindowedMaxWindow - plan.chunk + 1), old_file},
        {"a transform too short to be one", with_int(kPatchHeaderSize, 5), old_file},
        {"a transform past the patch", with_int(kPatchHeaderSize, 0x7FFFFFFF), old_file},
        {"a new size past the format's", with_int(kPatchNewSizeAt, kPatchMaxSize + 1), old_file},
        {"properties the decoder refuses", with_byte(kPatchHeaderSize + kPatchIntSize, 0xFF),
         old_file},
        {"a dictionary past its limit", with_int(kPatchDiffSizeAt, 9999), old_file},
        {"a piece past the old file", good, old_file.substr(0, 9999)},
        {"an empty piece", with_lead(std::string("\x01\x00\x00", 3)), old_file},
        {"a piece count past the patch", with_lead("\xFF\xFF\xFF\xFF\x0F"), old_file},
        {"a piece count of more than 32 bits", with_lead("\xFF\xFF\xFF\xFF\x1F"), old_file},
        {"a varint that never ends", with_lead("\x01\x80\x80\x80\x80\x80\x80"), old_file},
        {"cut inside the first stream", good.substr(0, stream + 10), old_file},
        {"cut after the last chunk's stream size", good.substr(0, good.size() - 3), old_file},
        {"a byte after the last chunk", good + '\0', old_file},
        {"a new size one byte longer", with_int(kPatchNewSizeAt, int64_t(new_file.size()) + 1),
         old_file},
        {"a new size one byte shorter", with_int(kPatchNewSizeAt, int64_t(new_file.size()) - 1),
         old_file},
        {"a chunk size one byte shorter", with_int(kPatchControlSizeAt, plan.chunk - 1), old_file},
    };
    for (const auto& c : cases) {
        std::string rebuilt;
        EXPECT_EQ(Apply(c.patch, c.old_file, &rebuilt), PatchOutcome::kRejected) << c.what;
    }
    // A changed byte of a stream is refused, or makes another file, which the
    // digest then tells.
    for (size_t at = stream; at < good.size(); at += 331) {
        std::string rebuilt;
        const PatchOutcome outcome = Apply(with_byte(at, good[at] ^ 0x10), old_file, &rebuilt);
        EXPECT_TRUE(outcome == PatchOutcome::kRejected || rebuilt != new_file) << at;
    }
}

}  // namespace
}  // namespace sp
