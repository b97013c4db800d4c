#include "patch/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/patch_builder.h"

namespace sp {
namespace {

using test::BuildPatch;
using test::Bytes;
using test::MakePatchParts;
using test::PatchParts;
using test::PatchTriple;

// --- PatchInt ---------------------------------------------------------------

struct PatchIntCase {
    Bytes bytes;
    int64_t value;
    bool canonical;  // WritePatchInt(value) gives these bytes
};

TEST(PatchIntTest, ReadsAndWritesSignAndMagnitude) {
    const PatchIntCase cases[] = {
        {{0x01, 0, 0, 0, 0, 0, 0, 0x80}, -1, true},
        {{0x00, 0, 0, 0, 0, 0, 0, 0x80}, 0, false},  // negative zero
        {{0x00, 0, 0, 0, 0, 0, 0, 0x00}, 0, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, INT64_MAX, true},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -INT64_MAX, true},
        {{0x2C, 0x01, 0, 0, 0, 0, 0, 0}, 300, true},
        {{0x2C, 0x01, 0, 0, 0, 0, 0, 0x80}, -300, true},
        {{0x00, 0, 0, 0x80, 0, 0, 0, 0}, int64_t{1} << 31, true},
        {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0807060504030201, true},
    };
    for (const PatchIntCase& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ReadPatchInt(c.bytes.data()), c.value);
        if (!c.canonical) continue;
        Bytes written(kPatchIntSize);
        WritePatchInt(c.value, written.data());
        EXPECT_EQ(written, c.bytes);
    }
}

// --- Applying ---------------------------------------------------------------

struct Applied {
    int32_t result;
    Bytes output;
};

// Applies `patch` the way the update engine does: the output is allocated from
// the header's NewSize, and only when the header is sound. Every buffer has its
// exact size, so that under AddressSanitizer any access past one is caught; when
// the header is refused there is no output buffer at all.
Applied Apply(const Bytes& patch, const Bytes& old_data) {
    PatchHeader header;
    Bytes output;
    if (ReadPatchHeader(patch.data(), patch.size(), &header)) {
        output.resize(static_cast<size_t>(header.new_size));
    }
    const Bytes old_exact(old_data.begin(), old_data.end());
    const int32_t result = ApplyPatch(
        {patch.data(), patch.size()}, old_exact.empty() ? nullptr : old_exact.data(),
        output.empty() ? nullptr : output.data(), static_cast<int32_t>(old_exact.size()));
    return {result, output};
}

PatchParts Parts(std::vector<PatchTriple> triples, Bytes diff, Bytes extra) {
    PatchParts parts;
    parts.triples = std::move(triples);
    parts.diff = std::move(diff);
    parts.extra = std::move(extra);
    return parts;
}

const Bytes kOldAbc = {0x41, 0x42, 0x43};

struct AcceptedCase {
    const char* name;
    PatchParts parts;
    Bytes old_data;
    Bytes want;
};

TEST(ApplyPatchTest, BuildsTheNewFile) {
    PatchParts new_size_zero = Parts({{-5, -5, 0}}, {}, {});
    new_size_zero.new_size = 0;
    PatchParts surplus_triple = Parts({{3, 0, 0}}, {0, 0, 1}, {});
    for (int64_t field : {-1, -1, 0})
        test::AppendPatchInt(field, &surplus_triple.control_tail);

    const AcceptedCase cases[] = {
        {"difference only",
         Parts({{3, 0, 0}}, {0x00, 0x00, 0x01}, {}),
         kOldAbc,
         {0x41, 0x42, 0x44}},
        {"difference and extra",
         Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44}),
         kOldAbc,
         {0x41, 0x42, 0x44}},
        {"extra only", Parts({{0, 2, 0}}, {}, {0x07, 0x08}), kOldAbc, {0x07, 0x08}},
        {"NewSize 0 reads no triple", new_size_zero, kOldAbc, {}},
        {"triples after NewSize are not read", surplus_triple, kOldAbc, {0x41, 0x42, 0x44}},
        {"old range partly before the old file",
         Parts({{0, 1, -3}, {5, 0, 0}}, {0x80, 0x80, 0x80, 0x80, 0x80}, {0x11}),
         {0x90, 0x90, 0x90, 0x90},
         {0x11, 0x80, 0x80, 0x80, 0x10, 0x10}},
        {"old range partly past the old file",
         Parts({{4, 0, 0}}, {0x80, 0x80, 0x80, 0x80}, {}),
         {0x90, 0x90},
         {0x10, 0x10, 0x80, 0x80}},
        {"old range wholly past the old file",
         Parts({{0, 1, 1000}, {2, 0, 0}}, {0x05, 0x06}, {0x11}),
         kOldAbc,
         {0x11, 0x05, 0x06}},
        {"negative OldSeek reuses old bytes",
         Parts({{3, 0, -3}, {3, 0, 0}}, Bytes(6, 0), {}),
         kOldAbc,
         {0x41, 0x42, 0x43, 0x41, 0x42, 0x43}},
        {"empty old file", Parts({{3, 0, 0}}, {0x01, 0x02, 0x03}, {}), {}, {0x01, 0x02, 0x03}},
        {"unused extra bytes at the end",
         Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44, 0x99, 0x99}),
         kOldAbc,
         {0x41, 0x42, 0x44}},
        {"old position at both ends of the 32-bit range",
         Parts({{0, 1, INT32_MAX}, {0, 1, int64_t{INT32_MIN} - INT32_MAX}, {1, 0, 0}}, {0x09},
               {0x07, 0x08}),
         kOldAbc,
         {0x07, 0x08, 0x09}},
    };
    for (const AcceptedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Applied applied = Apply(BuildPatch(c.parts), c.old_data);
        EXPECT_EQ(applied.result, kPatchApplied);
        EXPECT_EQ(applied.output, c.want);
    }
}

TEST(ApplyPatchTest, NewSizeZeroWritesNothing) {
    PatchParts parts = Parts({{3, 0, 0}}, {0x00, 0x00, 0x01}, {});
    parts.new_size = 0;
    const Bytes patch = BuildPatch(parts);
    Bytes output(4, 0xEE);
    EXPECT_EQ(ApplyPatch({patch.data(), patch.size()}, kOldAbc.data(), output.data(), 3),
              kPatchApplied);
    EXPECT_EQ(output, Bytes(4, 0xEE));
}

TEST(ApplyPatchTest, OldSizeAndDigestsDoNotChangeTheOutput) {
    const Bytes want = {0x41, 0x42, 0x44};
    const int64_t old_sizes[] = {0, 3, -7, INT64_MAX};
    const std::string digests[] = {std::string(40, '0'), "a9993e364706816aba3e25717850c26c9cd0d89d",
                                   std::string(40, 'Z')};
    for (int64_t old_size : old_sizes) {
        for (const std::string& digest : digests) {
            SCOPED_TRACE(std::to_string(old_size) + " " + digest);
            PatchParts parts = Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44});
            parts.old_size = old_size;
            parts.old_digest = digest;
            parts.new_digest = digest;
            const Applied applied = Apply(BuildPatch(parts), kOldAbc);
            EXPECT_EQ(applied.result, kPatchApplied);
            EXPECT_EQ(applied.output, want);
        }
    }
}

TEST(PatchHeaderTest, ReadsTheFieldsAsStored) {
    PatchParts parts = Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44});
    parts.old_size = -12345;  // not checked: only the caller compares it
    parts.old_digest = "0123456789abcdef0123456789abcdef01234567";
    parts.new_digest = "89ABCDEF0123456789abcdef0123456789abcdef";
    const Bytes patch = BuildPatch(parts);

    PatchHeader header;
    ASSERT_TRUE(ReadPatchHeader(patch.data(), patch.size(), &header));
    EXPECT_EQ(header.control_size, 24);
    EXPECT_EQ(header.diff_size, 2);
    EXPECT_EQ(header.old_size, -12345);
    EXPECT_EQ(header.old_digest, parts.old_digest);
    EXPECT_EQ(header.new_size, 3);
    EXPECT_EQ(header.new_digest, parts.new_digest);
}

// The fields alone: a header that ReadPatchHeader refuses still reads as stored,
// as long as all of it is there.
TEST(PatchHeaderTest, FieldsReadAsStoredWheneverTheWholeHeaderIsThere) {
    PatchParts parts = Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44});
    parts.magic = "*NOPE*!!";
    parts.control_size = -24;
    parts.diff_size = INT64_MAX;
    parts.old_size = 7;
    parts.new_size = int64_t{1} << 31;
    parts.new_digest = "89ABCDEF0123456789abcdef0123456789abcdef";
    parts.truncate_to = kPatchHeaderSize;  // the header and nothing else
    const Bytes patch = BuildPatch(parts);

    PatchHeader header;
    EXPECT_FALSE(ReadPatchHeader(patch.data(), patch.size(), &header));
    ASSERT_TRUE(ReadPatchHeaderFields(patch.data(), patch.size(), &header));
    EXPECT_EQ(header.control_size, -24);
    EXPECT_EQ(header.diff_size, INT64_MAX);
    EXPECT_EQ(header.old_size, 7);
    EXPECT_EQ(header.old_digest, std::string(kPatchDigestLength, '0'));
    EXPECT_EQ(header.new_size, int64_t{1} << 31);
    EXPECT_EQ(header.new_digest, parts.new_digest);

    // Short of the whole header nothing is read: not one byte past `length`.
    for (size_t length : {size_t{0}, size_t{1}, kPatchHeaderSize - 1}) {
        const Bytes cut(patch.begin(), patch.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_FALSE(ReadPatchHeaderFields(cut.data(), cut.size(), &header)) << length;
    }
    EXPECT_FALSE(ReadPatchHeaderFields(nullptr, kPatchHeaderSize, &header));
}

// Each case spoils one thing of a valid patch that turns 41 42 43 into 41 42 44
// with one triple (DiffLength 2, ExtraLength 1) and 27 bytes of blocks.
struct RejectedCase {
    const char* name;
    std::function<void(PatchParts*)> spoil;
    bool header_sound;  // what ReadPatchHeader says
};

TEST(ApplyPatchTest, RejectsUnsoundPatches) {
    const auto triples = [](std::vector<PatchTriple> t) {
        return [t](PatchParts* p) { p->triples = t; };
    };
    const RejectedCase cases[] = {
        // The header.
        {"magic differs in one byte", [](PatchParts* p) { p->magic = "*TARNEL!"; }, false},
        {"magic in lower case", [](PatchParts* p) { p->magic = "*tarnel*"; }, false},
        {"shorter than the header", [](PatchParts* p) { p->truncate_to = 119; }, false},
        {"empty patch", [](PatchParts* p) { p->truncate_to = 0; }, false},
        {"negative ControlSize", [](PatchParts* p) { p->control_size = -24; }, false},
        {"negative DiffSize", [](PatchParts* p) { p->diff_size = -2; }, false},
        {"negative NewSize", [](PatchParts* p) { p->new_size = -3; }, false},
        {"NewSize of 2 GiB", [](PatchParts* p) { p->new_size = int64_t{1} << 31; }, false},
        {"NewSize beyond 32 bits", [](PatchParts* p) { p->new_size = INT64_MAX; }, false},
        {"control block past the patch", [](PatchParts* p) { p->control_size = 28; }, false},
        {"ControlSize near 2^63", [](PatchParts* p) { p->control_size = INT64_MAX; }, false},
        {"difference block past the patch", [](PatchParts* p) { p->diff_size = 4; }, false},
        {"DiffSize near 2^63", [](PatchParts* p) { p->diff_size = INT64_MAX; }, false},
        // The control block.
        {"control block ends inside a triple", [](PatchParts* p) { p->control_size = 16; }, true},
        {"control block ends before NewSize", [](PatchParts* p) { p->new_size = 4; }, true},
        {"triple without progress",
         [](PatchParts* p) {
             p->triples = {{0, 0, 1}, {2, 1, 0}};
             p->new_size = 3;
         },
         true},
        {"negative DiffLength",
         [](PatchParts* p) {
             p->triples = {{-1, 1, 0}, {2, 1, 0}};
             p->new_size = 3;
         },
         true},
        {"negative ExtraLength",
         [](PatchParts* p) {
             p->triples = {{2, -1, 0}, {0, 1, 0}};
             p->new_size = 3;
         },
         true},
        // The copies.
        {"DiffLength one past NewSize",
         [](PatchParts* p) {
             p->triples = {{3, 0, 0}};
             p->diff = {0x00, 0x00, 0x01};
             p->new_size = 2;
         },
         true},
        {"ExtraLength one past NewSize",
         [](PatchParts* p) {
             p->triples = {{2, 1, 0}};
             p->new_size = 2;
         },
         true},
        {"DiffLength past the difference block", triples({{3, 0, 0}}), true},
        {"ExtraLength past the end of the patch", triples({{2, 2, 0}}), true},
        {"second triple past the extra block", triples({{2, 1, 0}, {0, 1, 0}}), true},
        // The old position.
        {"OldSeek above 2^31 - 1", triples({{2, 0, INT32_MAX - 1}, {0, 1, 0}}), true},
        {"OldSeek below -2^31", triples({{2, 0, int64_t{INT32_MIN} - 3}, {0, 1, 0}}), true},
        {"OldSeek near 2^63", triples({{2, 0, INT64_MAX}, {0, 1, 0}}), true},
        {"OldSeek near -2^63", triples({{2, 0, -INT64_MAX}, {0, 1, 0}}), true},
        {"difference run past 2^31 - 1", triples({{0, 1, INT32_MAX - 1}, {2, 0, 0}}), true},
    };
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        PatchParts parts = Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44});
        c.spoil(&parts);
        const Bytes patch = BuildPatch(parts);
        PatchHeader header;
        EXPECT_EQ(ReadPatchHeader(patch.data(), patch.size(), &header), c.header_sound);
        EXPECT_EQ(Apply(patch, kOldAbc).result, kPatchRejected);
    }
}

// Random patches made from random old and new content along random triples must
// rebuild the new content exactly: this exercises the split of a difference run
// into parts inside and outside the old file, at every alignment, and (for the
// large output) the path taken for outputs larger than the caches.
TEST(ApplyPatchTest, RandomPatchesRebuildTheNewContent) {
    std::mt19937 random(20240611);
    const auto below = [&random](int64_t n) {
        return static_cast<int64_t>(random() % static_cast<uint64_t>(n));
    };
    const auto random_bytes = [&random](size_t size) {
        Bytes bytes(size);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
        return bytes;
    };
    struct Shape {
        int64_t max_old, min_new, max_new, max_run, rounds;
    };
    const Shape shapes[] = {{300, 1, 600, 150, 300},
                            {20 << 20, 16 << 20, (16 << 20) + 4099, 6 << 20, 2}};
    for (const Shape& shape : shapes) {
        for (int64_t round = 0; round < shape.rounds; ++round) {
            const Bytes old_data = random_bytes(static_cast<size_t>(below(shape.max_old + 1)));
            const int64_t new_size = shape.min_new + below(shape.max_new - shape.min_new + 1);
            const Bytes new_data = random_bytes(static_cast<size_t>(new_size));
            const auto old_size = static_cast<int64_t>(old_data.size());
            std::vector<PatchTriple> triples;
            for (int64_t made = 0; made < new_size;) {
                PatchTriple t;
                t.diff_length = std::min(below(shape.max_run), new_size - made);
                t.extra_length =
                    std::min(below(shape.max_run / 8 + 2), new_size - made - t.diff_length);
                if (t.diff_length + t.extra_length == 0) t.diff_length = 1;
                // Jumps to anywhere from well before to well past the old file.
                t.old_seek = below(old_size + 2 * shape.max_run) - old_size / 2 - shape.max_run;
                made += t.diff_length + t.extra_length;
                triples.push_back(t);
            }
            SCOPED_TRACE(testing::Message() << "old " << old_size << " new " << new_size
                                            << " triples " << triples.size());
            const Applied applied =
                Apply(BuildPatch(MakePatchParts(old_data, new_data, triples)), old_data);
            ASSERT_EQ(applied.result, kPatchApplied);
            ASSERT_TRUE(applied.output == new_data);
        }
    }
}

}  // namespace
}  // namespace sp
