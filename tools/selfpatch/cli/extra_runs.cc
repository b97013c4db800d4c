/*
 * Finds where a patch's extra bytes land in the new file by applying the patch to made-up inputs:
 * a zero difference block, a zero old file and an extra block of ones, so every nonzero byte of
 * the result came from the extra block. RunFinder takes the new file in pieces through the sink
 * interface and records its nonzero stretches as runs, lengthening the last run when the next one
 * starts where it ended. JoinRuns then merges runs across small gaps. PlaceExtraRuns copies the
 * real extra bytes into those places, using up the extra block front to back in run order.
 */
#include "cli/extra_runs.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace sp::vendor {

namespace {

// Each made-up source hands out at most this many bytes (65536) per call.
constexpr int64_t kChunk = 64 << 10;
// One zero buffer serves ZeroBlock and ZeroOldFile alike.
const uint8_t kZeros[kChunk] = {};

// A block (or the old file) of one byte value, whatever its length.
struct Filled {
    uint8_t bytes[kChunk];
    explicit Filled(uint8_t value) { std::memset(bytes, value, sizeof bytes); }
};

class OnesBlock : public PatchBlockSource {
  public:
    int64_t Next(int64_t max, const uint8_t** data) override {
        // Filled once, on the first call, and reused by every later call.
        static const Filled ones(1);
        *data = ones.bytes;
        return std::min(max, kChunk);
    }
};

class ZeroOldFile : public OldFileSource {
  public:
    // The offset is ignored: every position of this old file reads as zero.
    int64_t View(int64_t, int64_t max, const uint8_t** data) override {
        *data = kZeros;
        return std::min(max, kChunk);
    }
};

// Tells whether the 64 bytes at `p` are all zero by ORing them as eight words; the memcpy lets `p`
// have any alignment.
bool AllZero64(const uint8_t* p) {
    uint64_t words[8];
    std::memcpy(words, p, sizeof words);
    uint64_t any = 0;
    for (uint64_t word : words)
        any |= word;
    return any == 0;
}

// Takes the new file in pieces and notes where its nonzero bytes are.
class RunFinder : public NewFileSink {
  public:
    explicit RunFinder(std::vector<ExtraRun>* runs) : runs_(runs) {}
    // The applier writes up to kRoom (256 KiB) bytes here and then reports how many through Fill.
    uint8_t* Room(int64_t* size) override {
        *size = kRoom;
        return room_.get();
    }
    // Run positions are absolute: with made_ at 1000 and bytes 5 to 7 of this piece nonzero, the
    // run added is {1005, 3}.
    bool Fill(int64_t count) override {
        const uint8_t* p = room_.get();
        int64_t i = 0;
        while (i < count) {
            // Zeros are by far the most: skipped a cache line at a time.
            if (count - i >= 64 && AllZero64(p + i)) {
                i += 64;
                continue;
            }
            if (p[i] == 0) {
                ++i;
                continue;
            }
            const int64_t start = i;
            while (i < count && p[i] != 0)
                ++i;
            Add(made_ + start, i - start);
        }
        made_ += count;
        return true;
    }

  private:
    static constexpr int64_t kRoom = 256 << 10;

    // A run that continues exactly where the last one ended, as when one run is split across two
    // Fill calls, lengthens it: {100, 20} followed by {120, 5} becomes {100, 25}.
    void Add(int64_t at, int64_t length) {
        if (!runs_->empty() && runs_->back().at + runs_->back().length == at)
            runs_->back().length += length;
        else
            runs_->push_back({at, length});
    }

    std::vector<ExtraRun>* runs_;
    std::unique_ptr<uint8_t[]> room_{new uint8_t[kRoom]};
    int64_t made_ = 0;
};

}  // namespace

// Hands out zeros, however much is asked, and never runs out.
int64_t ZeroBlock::Next(int64_t max, const uint8_t** data) {
    *data = kZeros;
    return std::min(max, kChunk);
}

bool FindExtraRuns(const PatchHeader& header, uint64_t length, PatchBlockSource* control,
                   std::vector<ExtraRun>* runs) {
    // Cleared first so that only this patch's runs are kept; after a failure the vector may hold
    // some runs.
    runs->clear();
    ZeroBlock diff;
    OnesBlock extra;
    ZeroOldFile old_file;
    RunFinder finder(runs);
    // Any old size does: the old file's bytes are zeros wherever they are read.
    const PatchSources sources{control, &diff, &extra, &old_file, INT32_MAX};
    // Only kApplied counts as success; any other outcome of the applier gives false.
    return ApplyPatchStreams(header, length, sources, &finder) == PatchOutcome::kApplied;
}

std::vector<ExtraRun> JoinRuns(const std::vector<ExtraRun>& runs, int64_t gap) {
    std::vector<ExtraRun> joined;
    for (const ExtraRun& run : runs) {
        // The gap is measured from the end of the last joined run, and the gap bytes become part
        // of the joined run: {0, 10} and {14, 6} with a gap of 4 give 14 - 10 = 4 <= 4, so {0,
        // 20}.
        if (!joined.empty() && run.at - (joined.back().at + joined.back().length) <= gap)
            joined.back().length = run.at + run.length - joined.back().at;
        else
            joined.push_back(run);
    }
    return joined;
}

bool PlaceExtraRuns(const std::vector<ExtraRun>& runs, const uint8_t* extra, int64_t extra_size,
                    uint8_t* out, int64_t new_size) {
    // Bytes of the extra block used so far; each run takes the next ones in order.
    int64_t taken = 0;
    for (const ExtraRun& run : runs) {
        // Each bound is compared by subtraction so that no sum can overflow. Runs before a failing
        // one have already been copied.
        if (run.at < 0 || run.length < 0 || run.at > new_size || run.length > new_size - run.at ||
            run.length > extra_size - taken)
            return false;
        std::memcpy(out + run.at, extra + taken, static_cast<size_t>(run.length));
        taken += run.length;
    }
    return true;
}

}  // namespace sp::vendor
