/*
 * Tests the patch reader and applier: the eight-byte sign-and-magnitude integer codec, header
 * parsing, and applying a patch whose control block holds triples of DiffLength, ExtraLength and
 * OldSeek. Each triple adds DiffLength difference bytes to old bytes at the current old position
 * (old positions outside the old file add nothing), then copies ExtraLength extra bytes, then
 * moves the old position by OldSeek. The builder assembles patches from PatchParts, which each
 * test tunes or spoils one field at a time. ApplyPatch works on whole buffers. ApplyPatchStreams
 * pulls the same blocks through source and sink objects, and the streaming tests check that both
 * paths give the same output.
 */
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
    // Eight bytes as stored in a patch. The magnitude is little-endian in the low 63 bits and the
    // sign is the top bit of the last byte, as the rows show: 300 is 2C 01, and -300 sets 0x80 in
    // byte 7.
    Bytes bytes;
    int64_t value;
    bool canonical;  // WritePatchInt(value) gives these bytes
};

TEST(PatchIntTest, ReadsAndWritesSignAndMagnitude) {
    // Negative zero reads as 0 but is not written back, since WritePatchInt(0) yields zero bytes.
    // With a 63-bit magnitude, -INT64_MAX is the most negative value the format holds, so
    // INT64_MIN has no row.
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
        // Non-canonical rows test reading only, because writing their value would give different
        // bytes.
        if (!c.canonical) continue;
        Bytes written(kPatchIntSize);
        WritePatchInt(c.value, written.data());
        EXPECT_EQ(written, c.bytes);
    }
}

// --- Applying ---------------------------------------------------------------

struct Applied {
    // The outcome, kept next to an output that stays empty when the header is refused.
    PatchOutcome result;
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
        // A sound header keeps NewSize from 0 to 2^31 - 1, since the rejected cases refuse
        // negatives and 2^31. The cast therefore cannot lose bits.
        output.resize(static_cast<size_t>(header.new_size));
    }
    const Bytes old_exact(old_data.begin(), old_data.end());
    // Empty buffers are passed as nullptr. With an empty old file or NewSize 0, the applier gets
    // no pointer to read or write at all.
    const PatchOutcome result = ApplyPatch(
        {patch.data(), patch.size()}, old_exact.empty() ? nullptr : old_exact.data(),
        output.empty() ? nullptr : output.data(), static_cast<int32_t>(old_exact.size()));
    return {result, output};
}

// Sets only the triples and the two data blocks. Every other PatchParts field keeps the builder's
// default until a test overrides it.
PatchParts Parts(std::vector<PatchTriple> triples, Bytes diff, Bytes extra) {
    PatchParts parts;
    parts.triples = std::move(triples);
    parts.diff = std::move(diff);
    parts.extra = std::move(extra);
    return parts;
}

// The old file 41 42 43. Most cases add 1 to its last byte to get 41 42 44.
const Bytes kOldAbc = {0x41, 0x42, 0x43};

struct AcceptedCase {
    const char* name;
    PatchParts parts;
    Bytes old_data;
    Bytes want;
};

TEST(ApplyPatchTest, BuildsTheNewFile) {
    // The triple {-5, -5, 0} would be refused if it were read. With NewSize 0 it is never read, so
    // the patch is accepted with an empty output.
    PatchParts new_size_zero = Parts({{-5, -5, 0}}, {}, {});
    new_size_zero.new_size = 0;
    // A second triple {-1, -1, 0} follows the one that already makes all three bytes. The patch is
    // accepted only because reading stops once NewSize bytes are made.
    PatchParts surplus_triple = Parts({{3, 0, 0}}, {0, 0, 1}, {});
    for (int64_t field : {-1, -1, 0})
        test::AppendPatchInt(field, &surplus_triple.control_tail);

    // In "old range partly before the old file", the first triple emits 0x11 and seeks to old
    // position -3. The five difference bytes then meet old positions -3 to 1. Three come out as
    // 0x80 alone, and the last two as 0x90 + 0x80 = 0x10, because the addition wraps mod 256.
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
        // In the 32-bit case, the old position goes to INT32_MAX and then, by INT32_MIN -
        // INT32_MAX, to exactly INT32_MIN. Both are accepted, while one step further either way is
        // refused in RejectsUnsoundPatches.
        const Applied applied = Apply(BuildPatch(c.parts), c.old_data);
        EXPECT_EQ(applied.result, PatchOutcome::kApplied);
        EXPECT_EQ(applied.output, c.want);
    }
}

TEST(ApplyPatchTest, NewSizeZeroWritesNothing) {
    PatchParts parts = Parts({{3, 0, 0}}, {0x00, 0x00, 0x01}, {});
    parts.new_size = 0;
    const Bytes patch = BuildPatch(parts);
    // The output is filled with 0xEE and is one byte longer than the triple would write. It comes
    // back untouched, so NewSize 0 overrides the control block and no byte is written.
    Bytes output(4, 0xEE);
    EXPECT_EQ(ApplyPatch({patch.data(), patch.size()}, kOldAbc.data(), output.data(), 3),
              PatchOutcome::kApplied);
    EXPECT_EQ(output, Bytes(4, 0xEE));
}

TEST(ApplyPatchTest, OldSizeAndDigestsDoNotChangeTheOutput) {
    const Bytes want = {0x41, 0x42, 0x44};
    // Negative, zero and INT64_MAX OldSize values, and digests with non-hex characters, all still
    // apply. ApplyPatch leaves both kinds of field unchecked.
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
            EXPECT_EQ(applied.result, PatchOutcome::kApplied);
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
    // One triple of three eight-byte integers gives ControlSize 24. DiffSize counts the two
    // difference bytes, and NewSize is the 2 + 1 bytes made.
    EXPECT_EQ(header.control_size, 24);
    EXPECT_EQ(header.diff_size, 2);
    EXPECT_EQ(header.old_size, -12345);
    // Digests come back exactly as written, upper case included, with no normalising.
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
    // The wrong magic, the negative ControlSize and the 2 GiB NewSize each make ReadPatchHeader
    // refuse this header. ReadPatchHeaderFields still returns every field without judging the
    // values.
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
        // Each cut is copied into a buffer of exactly `length` bytes, so a read past it falls
        // outside the allocation.
        const Bytes cut(patch.begin(), patch.begin() + static_cast<ptrdiff_t>(length));
        EXPECT_FALSE(ReadPatchHeaderFields(cut.data(), cut.size(), &header)) << length;
    }
    // A null pointer is refused even with a length that would be enough.
    EXPECT_FALSE(ReadPatchHeaderFields(nullptr, kPatchHeaderSize, &header));
}

// Each case spoils one thing of a valid patch that turns 41 42 43 into 41 42 44
// with one triple (DiffLength 2, ExtraLength 1) and 27 bytes of blocks.
struct RejectedCase {
    const char* name;
    // Changes one thing in the valid PatchParts before the patch is built.
    std::function<void(PatchParts*)> spoil;
    bool header_sound;  // what ReadPatchHeader says
};

TEST(ApplyPatchTest, RejectsUnsoundPatches) {
    // Wraps a triple list in a spoiler that replaces the triples only. The two-byte difference
    // block and the one-byte extra block stay as they are.
    const auto triples = [](std::vector<PatchTriple> t) {
        return [t](PatchParts* p) { p->triples = t; };
    };
    // ReadPatchHeader itself refuses the header cases. The rest pass it and are refused only while
    // applying: when a triple is incomplete or makes no progress, when a copy runs past NewSize or
    // past its block, or when the old position leaves the signed 32-bit range.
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
        {"control block ends inside the first triple", [](PatchParts* p) { p->control_size = 16; },
         false},
        {"NewSize beyond what the blocks can make", [](PatchParts* p) { p->new_size = 4; }, false},
        {"NewSize of 2 GiB - 1 from three bytes of blocks",
         [](PatchParts* p) { p->new_size = INT32_MAX; }, false},
        {"control block ends inside a later triple",
         [](PatchParts* p) {
             // The control block is 24 + 16 bytes. The first triple makes one byte, and the second
             // is cut after two of its three integers.
             p->triples = {{1, 0, 0}};
             p->control_tail = Bytes(16, 0);
             p->new_size = 3;
         },
         true},
        {"control block ends before NewSize",
         [](PatchParts* p) {
             // One triple makes one byte while NewSize asks for three, so the control block runs
             // out first.
             p->triples = {{1, 0, 0}};
             p->new_size = 3;
         },
         true},
        {"triple without progress",
         [](PatchParts* p) {
             // {0, 0, 1} makes no byte. It is refused even though the next triple would finish the
             // file.
             p->triples = {{0, 0, 1}, {2, 1, 0}};
             p->new_size = 3;
         },
         true},
        {"negative DiffLength",
         [](PatchParts* p) {
             // The lengths still sum to NewSize 3 (-1 + 1 + 2 + 1), so only the negative length
             // causes the refusal.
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
             // Copies are not cut short to fit NewSize. A run that would write past it fails the
             // whole patch.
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
        {"ExtraLength past the end of the patch", triples({{1, 2, 0}}), true},
        {"second triple past the extra block", triples({{1, 1, 0}, {0, 1, 0}}), true},
        // The old position.
        {"OldSeek above 2^31 - 1", triples({{2, 0, INT32_MAX - 1}, {0, 1, 0}}), true},
        {"OldSeek below -2^31", triples({{2, 0, int64_t{INT32_MIN} - 3}, {0, 1, 0}}), true},
        {"OldSeek near 2^63", triples({{2, 0, INT64_MAX}, {0, 1, 0}}), true},
        {"OldSeek near -2^63", triples({{2, 0, -INT64_MAX}, {0, 1, 0}}), true},
        {"difference run past 2^31 - 1", triples({{0, 1, INT32_MAX - 1}, {2, 0, 0}}), true},
    };
    // In "OldSeek above 2^31 - 1", the two difference bytes bring the old position to 2, and
    // INT32_MAX - 1 then lifts it to 2^31. That is one past the largest accepted position. The
    // "below" case lands one under INT32_MIN the same way.
    for (const RejectedCase& c : cases) {
        SCOPED_TRACE(c.name);
        PatchParts parts = Parts({{2, 1, 0}}, {0x00, 0x00}, {0x44});
        c.spoil(&parts);
        const Bytes patch = BuildPatch(parts);
        PatchHeader header;
        EXPECT_EQ(ReadPatchHeader(patch.data(), patch.size(), &header), c.header_sound);
        // Where the header is refused, Apply passes a null output. ApplyPatch has to refuse before
        // it writes anything.
        EXPECT_EQ(Apply(patch, kOldAbc).result, PatchOutcome::kRejected);
    }
}

// Random patches made from random old and new content along random triples must
// rebuild the new content exactly: this exercises the split of a difference run
// into parts inside and outside the old file, at every alignment, and (for the
// large output) the path taken for outputs larger than the caches.
TEST(ApplyPatchTest, RandomPatchesRebuildTheNewContent) {
    // A fixed seed makes a failing round repeat exactly.
    std::mt19937 random(20240611);
    // Draws from 0 to n - 1, so n must be positive. Every call keeps it so, for example max_old +
    // 1 and max_run / 8 + 2.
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
    // A small shape runs many rounds. A large shape runs two rounds: old data up to 20 MiB, new
    // data of 16 MiB plus up to 4099 bytes, and runs up to 6 MiB.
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
                // If both draws are zero, one difference byte keeps the triple making progress. A
                // byte is always left to make, since made < new_size.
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
            ASSERT_EQ(applied.result, PatchOutcome::kApplied);
            // ASSERT_TRUE on == is used instead of ASSERT_EQ, so a mismatch between multi-megabyte
            // buffers is reported without printing their contents.
            ASSERT_TRUE(applied.output == new_data);
        }
    }
}

// --- The applier over sources ---------------------------------------------

// Sources and a sink that hand out pieces of random sizes (from 1 byte on), and
// can fail at a chosen call: the applier must make the same new file from any
// cut of its inputs, and stop with the right outcome when one of them fails.
class Pieces {
  public:
    explicit Pieces(uint32_t seed) : random_(seed) {}
    // Gives pieces of 1 to 23 bytes, never above max, and returns 0 when max is 0. All inputs
    // share one Pieces, so the cut sizes depend on the order of the applier's calls yet stay fixed
    // for a given seed.
    int64_t Cut(int64_t max) {
        return std::min<int64_t>(max, 1 + static_cast<int64_t>(random_() % 23));
    }

  private:
    std::mt19937 random_;
};

class PiecesBlock : public PatchBlockSource {
  public:
    PiecesBlock(const uint8_t* data, Pieces* pieces, int fail_at)
        : data_(data), pieces_(pieces), fail_at_(fail_at) {}
    int64_t Next(int64_t max, const uint8_t** data) override {
        // Calls count from 1, so fail_at 0 never fires. Returning -1 reports the failure to the
        // applier.
        if (++calls_ == fail_at_) return -1;
        // The bytes handed out lie alone in a buffer of their own, so that under
        // AddressSanitizer a read past them is caught.
        const int64_t n = pieces_->Cut(max);
        // piece_ is overwritten on each call, so a pointer from an earlier call no longer holds
        // its bytes.
        piece_.assign(data_, data_ + n);
        data_ += n;
        *data = piece_.data();
        return n;
    }

  private:
    // The read position in the block. It moves forward only, by the bytes handed out.
    const uint8_t* data_;
    Pieces* pieces_;
    int fail_at_;
    int calls_ = 0;
    Bytes piece_;
};

class PiecesOldFile : public OldFileSource {
  public:
    PiecesOldFile(const Bytes& old_data, Pieces* pieces, int fail_at)
        : old_(old_data), pieces_(pieces), fail_at_(fail_at) {}
    int64_t View(int64_t position, int64_t max, const uint8_t** data) override {
        if (++calls_ == fail_at_) return -1;
        // These checks fail the test for any View of a range reaching outside the old file. The
        // applier has to deal with out-of-range old positions itself.
        EXPECT_GE(position, 0);
        EXPECT_LE(position + max, static_cast<int64_t>(old_.size()));
        const int64_t n = pieces_->Cut(max);
        piece_.assign(old_.begin() + position, old_.begin() + position + n);
        *data = piece_.data();
        return n;
    }

  private:
    // A reference, so the Bytes passed in must outlive this object, as old_data does in
    // ApplyInPieces.
    const Bytes& old_;
    Pieces* pieces_;
    int fail_at_;
    int calls_ = 0;
    Bytes piece_;
};

class PiecesSink : public NewFileSink {
  public:
    PiecesSink(Pieces* pieces, int fail_at) : pieces_(pieces), fail_at_(fail_at) {}
    // Offers 1 to 23 zeroed bytes of room per call. Returning nullptr on the chosen call is the
    // sink's only way to fail, since Fill always succeeds.
    uint8_t* Room(int64_t* size) override {
        if (++calls_ == fail_at_) return nullptr;
        room_.assign(static_cast<size_t>(pieces_->Cut(INT64_MAX)), 0);
        *size = static_cast<int64_t>(room_.size());
        return room_.data();
    }
    bool Fill(int64_t count) override {
        EXPECT_LE(count, static_cast<int64_t>(room_.size()));
        // Appends the first count bytes of the latest room to made.
        made.insert(made.end(), room_.begin(), room_.begin() + count);
        return true;
    }
    // The bytes accepted so far, in order. After a kApplied outcome, this is the whole new file.
    Bytes made;

  private:
    Pieces* pieces_;
    int fail_at_;
    int calls_ = 0;
    Bytes room_;
};

// Which call of which input fails (0: none).
struct FailAt {
    // Call counts are 1-based for each input.
    int control = 0, diff = 0, extra = 0, old_file = 0, sink = 0;
};

struct Streamed {
    PatchOutcome outcome;
    Bytes made;
};

// Splits the patch by the header's sizes: control right after the header, the difference block
// after ControlSize bytes, and the extra block after DiffSize more. These offsets rely on a sound
// header, which the EXPECT checks.
Streamed ApplyInPieces(const Bytes& patch, const Bytes& old_data, uint32_t seed, FailAt fail = {}) {
    PatchHeader header;
    EXPECT_TRUE(ReadPatchHeader(patch.data(), patch.size(), &header));
    Pieces pieces(seed);
    const uint8_t* control = patch.data() + kPatchHeaderSize;
    const uint8_t* diff = control + header.control_size;
    PiecesBlock control_block(control, &pieces, fail.control);
    PiecesBlock diff_block(diff, &pieces, fail.diff);
    PiecesBlock extra_block(diff + header.diff_size, &pieces, fail.extra);
    PiecesOldFile old_file(old_data, &pieces, fail.old_file);
    PiecesSink sink(&pieces, fail.sink);
    // The last field is the old file's size as a 32-bit count, as in Apply.
    const PatchSources sources{&control_block, &diff_block, &extra_block, &old_file,
                               static_cast<int32_t>(old_data.size())};
    const PatchOutcome outcome = ApplyPatchStreams(header, patch.size(), sources, &sink);
    return {outcome, sink.made};
}

TEST(ApplyPatchStreamsTest, AnyCutOfTheInputsMakesTheSameFile) {
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes old_data(random() % 200), new_data(1 + random() % 400);
        for (uint8_t& b : old_data)
            b = static_cast<uint8_t>(random());
        for (uint8_t& b : new_data)
            b = static_cast<uint8_t>(random());
        std::vector<PatchTriple> triples;
        const auto new_size = static_cast<int64_t>(new_data.size());
        for (int64_t made = 0; made < new_size;) {
            PatchTriple t;
            t.diff_length = std::min<int64_t>(random() % 60, new_size - made);
            t.extra_length = std::min<int64_t>(random() % 10, new_size - made - t.diff_length);
            // Unlike the other random test, a zero pair here gets one extra byte, so triples of a
            // single extra byte also appear.
            if (t.diff_length + t.extra_length == 0) t.extra_length = 1;
            // Seeks from -200 to 199, relative to the position after the difference run.
            t.old_seek = static_cast<int64_t>(random() % 400) - 200;
            made += t.diff_length + t.extra_length;
            triples.push_back(t);
        }
        const Bytes patch = BuildPatch(MakePatchParts(old_data, new_data, triples));
        // The round number seeds the cuts, so each round uses a different cut pattern that replays
        // exactly.
        const Streamed streamed = ApplyInPieces(patch, old_data, static_cast<uint32_t>(round));
        ASSERT_EQ(streamed.outcome, PatchOutcome::kApplied) << round;
        ASSERT_EQ(streamed.made, new_data) << round;
        // Also checked against the whole-buffer path, which must agree byte for byte.
        ASSERT_EQ(streamed.made, Apply(patch, old_data).output) << round;
    }
}

TEST(ApplyPatchStreamsTest, AFailingInputStopsItWithItsOutcome) {
    // Three triples, each reading the old file, the difference and the extra block.
    Bytes old_data(100), new_data(90);
    for (size_t i = 0; i < old_data.size(); ++i)
        old_data[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0; i < new_data.size(); ++i)
        new_data[i] = static_cast<uint8_t>(i * 13);
    // The first triple reads old bytes 0 to 19 and seeks to 25. The second reads 25 to 44 and
    // seeks back to 15, and the third reads 15 to 34. All stay inside the 100-byte old file, so
    // every triple reads the old file.
    const Bytes patch =
        BuildPatch(MakePatchParts(old_data, new_data, {{20, 10, 5}, {20, 10, -30}, {20, 10, 0}}));
    // Pieces are at most 23 bytes. The 72-byte control block therefore takes at least four calls,
    // the 60 difference bytes and 60 old bytes at least three each, and the 30 extra bytes at
    // least two. Each chosen failing call of these inputs is thus reached.
    const struct {
        const char* what;
        FailAt fail;
        PatchOutcome outcome;
    } cases[] = {
        {"control block at once", {1, 0, 0, 0, 0}, PatchOutcome::kBlockUnreadable},
        {"control block later", {4, 0, 0, 0, 0}, PatchOutcome::kBlockUnreadable},
        {"difference block", {0, 2, 0, 0, 0}, PatchOutcome::kBlockUnreadable},
        {"extra block", {0, 0, 2, 0, 0}, PatchOutcome::kBlockUnreadable},
        {"old file", {0, 0, 0, 3, 0}, PatchOutcome::kOldUnreadable},
        {"sink", {0, 0, 0, 0, 5}, PatchOutcome::kSinkFailed},
        {"nothing", {}, PatchOutcome::kApplied},
    };
    for (const auto& c : cases) {
        // Seed 3 fixes the cuts for every case, so only the failing call differs between cases.
        const Streamed streamed = ApplyInPieces(patch, old_data, 3, c.fail);
        EXPECT_EQ(streamed.outcome, c.outcome) << c.what;
        // The output is compared only when nothing fails, since after a failure the sink may hold
        // part of the file.
        if (c.outcome == PatchOutcome::kApplied) {
            EXPECT_EQ(streamed.made, new_data);
        }
    }
}

}  // namespace
}  // namespace sp
