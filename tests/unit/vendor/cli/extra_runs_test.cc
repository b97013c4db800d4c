// A byte patch applied without its extra block and mended afterwards by the
// runs that ExtraRuns finds gives the new file that the whole patch gives.
#include "cli/extra_runs.h"

#include <gtest/gtest.h>

#include <random>

#include "patch/memory_streams.h"
#include "support/patch_builder.h"

namespace sp::vendor {
namespace {

using test::Bytes;
using test::PatchTriple;

// One seed always gives the same bytes, each the low eight bits of one mt19937 draw.
Bytes Random(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// The new file of `patch` made without its extra block, then mended; false when
// a step refuses.
bool MendedApply(const Bytes& patch, const Bytes& old_data, Bytes* out) {
    PatchHeader header;
    // A header that does not read ends the attempt before its sizes are used to place the pointers
    // below.
    if (!ReadPatchHeader(patch.data(), patch.size(), &header)) return false;
    const uint8_t* control = patch.data() + kPatchHeaderSize;
    const uint8_t* diff = control + header.control_size;
    const uint8_t* extra = diff + header.diff_size;
    // Two readers start on the same control bytes: FindExtraRuns reads through one, and the
    // applier gets the other from the first triple.
    MemoryBlock runs_control(control), control_block(control), diff_block(diff);
    std::vector<ExtraRun> runs;
    if (!FindExtraRuns(header, patch.size(), &runs_control, &runs)) return false;
    // The applier takes its extra bytes from no_extra, not from the patch's extra block;
    // PlaceExtraRuns writes the patch's own extra bytes afterwards.
    ZeroBlock no_extra;
    MemoryOldFile old_file(old_data.data());
    // Filled with 0xEE so that a byte written by neither step stays 0xEE and fails the comparison
    // with the whole patch's result.
    out->assign(static_cast<size_t>(header.new_size), 0xEE);
    MemoryOutput sink(out->data(), header.new_size);
    const PatchSources sources{&control_block, &diff_block, &no_extra, &old_file,
                               static_cast<int32_t>(old_data.size())};
    // Runs are placed only after the applier succeeds; PatchExtraSize bounds how many extra bytes
    // may be read.
    return ApplyPatchStreams(header, patch.size(), sources, &sink) == PatchOutcome::kApplied &&
           PlaceExtraRuns(runs, extra, PatchExtraSize(header, patch.size()), out->data(),
                          header.new_size);
}

TEST(ExtraRunsTest, MendedApplyGivesTheWholePatchsResult) {
    // Larger than the finder's room (256 KiB), so that runs cross its pieces.
    const Bytes old_data = Random(600000, 1);
    // A case's new file is its triples' diff and extra lengths laid end to end. In "runs side by
    // side" the extras fill 100..117 in three touching runs, plus byte 168, of 169 bytes. In
    // "across the finder's pieces" the extra bytes at 262140..262159 straddle 262144.
    const struct {
        const char* what;
        std::vector<PatchTriple> triples;
        bool zero_extra;  // the extra block's bytes are zeros
    } cases[] = {
        {"no extra bytes", {{1000, 0, 0}, {2000, 0, 500}}, false},
        {"extra bytes only", {{0, 700, 0}}, false},
        {"first and last", {{0, 10, 0}, {5000, 0, 0}, {0, 20, 0}}, false},
        {"runs side by side", {{100, 5, 0}, {0, 6, 0}, {0, 7, 3}, {50, 1, -10}}, false},
        {"zeros in the extra block", {{100, 64, 0}, {100, 200, 0}}, true},
        {"across the finder's pieces", {{262140, 20, 0}, {300000, 300, -40000}}, false},
        {"old positions outside", {{30, 4, -100}, {200, 8, 700000}, {64, 2, 0}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t new_size = 0;
        for (const PatchTriple& t : c.triples)
            new_size += t.diff_length + t.extra_length;
        const Bytes new_data = Random(static_cast<size_t>(new_size), 2);
        test::PatchParts parts = test::MakePatchParts(old_data, new_data, c.triples);
        if (c.zero_extra) {
            // New bytes that are zeros where they come from the extra block.
            Bytes zeroed = new_data;
            int64_t at = 0;
            for (const PatchTriple& t : c.triples) {
                at += t.diff_length;
                // In the zeros case the extras cover 100..163 and 264..463 of 464 bytes.
                std::fill(zeroed.begin() + at, zeroed.begin() + at + t.extra_length, 0);
                at += t.extra_length;
            }
            parts = test::MakePatchParts(old_data, zeroed, c.triples);
        }
        const Bytes patch = test::BuildPatch(parts);
        // The applier gets one byte past new_size; the resize drops it before the comparison.
        Bytes whole(static_cast<size_t>(new_size) + 1), mended;
        ASSERT_EQ(ApplyPatch({patch.data(), patch.size()}, old_data.data(), whole.data(),
                             static_cast<int32_t>(old_data.size())),
                  PatchOutcome::kApplied);
        whole.resize(static_cast<size_t>(new_size));
        ASSERT_TRUE(MendedApply(patch, old_data, &mended));
        EXPECT_TRUE(mended == whole);
    }
}

TEST(ExtraRunsTest, RefusesWhatTheApplierRefuses) {
    const Bytes old_data = Random(1000, 3);
    test::PatchParts negative;
    negative.triples = {{10, -1, 0}};
    negative.diff = Bytes(10);
    negative.new_size = 10;
    test::PatchParts beyond_extra = test::MakePatchParts(old_data, Random(30, 4), {{10, 20, 0}});
    // The triple asks for 20 extra bytes; the block keeps 19.
    beyond_extra.extra.resize(19);
    test::PatchParts short_control = test::MakePatchParts(old_data, Random(30, 5), {{10, 20, 0}});
    short_control.new_size = 40;  // the triples end before it
    for (const test::PatchParts* parts : {&negative, &beyond_extra, &short_control}) {
        Bytes out;
        // Any refusing step passes: the header read, FindExtraRuns, the applier or PlaceExtraRuns.
        EXPECT_FALSE(MendedApply(test::BuildPatch(*parts), old_data, &out));
    }
}

TEST(ExtraRunsTest, JoinsRunsWithLittleBetween) {
    // Gap limit 4: {0,2} ends at 2 and {6,2} starts 4 later, so they join into length 8. {20,1} is
    // 12 past 8 and starts a new run, and {21,3} touches it, giving length 4.
    const std::vector<ExtraRun> joined = JoinRuns({{0, 2}, {6, 2}, {20, 1}, {21, 3}}, 4);
    ASSERT_EQ(joined.size(), 2u);
    EXPECT_EQ(joined[0].at, 0);
    EXPECT_EQ(joined[0].length, 8);
    EXPECT_EQ(joined[1].at, 20);
    EXPECT_EQ(joined[1].length, 4);
}

TEST(ExtraRunsTest, PlacingStaysInsideItsBuffers) {
    const uint8_t extra[4] = {1, 2, 3, 4};
    uint8_t out[8] = {};
    // Extra bytes go out in order: {0,2} puts 1,2 at out[0..1] and {6,2} puts 3,4 at out[6..7].
    EXPECT_TRUE(PlaceExtraRuns({{0, 2}, {6, 2}}, extra, 4, out, 8));
    EXPECT_EQ(out[7], 4);
    EXPECT_FALSE(PlaceExtraRuns({{0, 2}, {6, 3}}, extra, 4, out, 8));  // past the new file
    EXPECT_FALSE(PlaceExtraRuns({{0, 3}, {4, 2}}, extra, 4, out, 8));  // past the extra block
    EXPECT_FALSE(PlaceExtraRuns({{-1, 1}}, extra, 4, out, 8));
}

}  // namespace
}  // namespace sp::vendor
