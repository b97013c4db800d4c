#include "diff/diff.h"

#include <divsufsort.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "diff/compress.h"
#include "diff/digest_sink.h"
#include "diff/patch_blocks.h"
#include "diff/sampled_suffixes.h"
#include "digest/crypto_utils.h"
#include "patch/memory_streams.h"
#include "patch/patch.h"

namespace sp::vendor {

namespace {

// What the suffixes and both files may take together: with the rest of the
// index, the triples and the tool, the differ stays within kMemoryBudget.
constexpr int64_t kMemoryBound = int64_t{880} << 20;
constexpr int64_t kMemoryBudget = int64_t{1} << 30;
// Sampled indexes of this many suffixes or more get a table of three-byte keys
// (kWideKeyTable bytes); every other index a table of two-byte keys.
constexpr int64_t kWideKeySuffixes = int64_t{1} << 23;
constexpr int64_t kWideKeyTable = int64_t{4} << 24;

// The threads the differ works on. SELFPATCH_DIFF_THREADS fixes the count (the
// patch is the same for any).
int ScanThreads() {
    if (const char* forced = std::getenv("SELFPATCH_DIFF_THREADS")) {
        const int n = std::atoi(forced);
        if (n >= 1) return std::min(n, 64);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(std::min(n, 8u));
}

// One control triple as the applier reads it.

// Number of equal leading bytes of `a` and `b`, at most `limit`.
inline int64_t CommonPrefix(const uint8_t* a, const uint8_t* b, int64_t limit) {
    int64_t i = 0;
    for (; i + 8 <= limit; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return i + (__builtin_ctzll(x ^ y) >> 3);
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

// The suffix array of the old file with a table of where each two-byte prefix
// begins in it, answering "the longest prefix of this text that occurs in the
// old file, and where".
class SuffixIndex {
  public:
    // Indexes every suffix (`step` 1, libdivsufsort) or every `step`-th one
    // (sampled_suffixes.h). `room` is the memory that the index may still take
    // beyond the suffixes themselves, for a copy of the four bytes that follow
    // each suffix's key (see Probe). False when memory cannot be had.
    bool Build(const uint8_t* old_data, int64_t old_size, int step, int64_t room) {
        old_ = old_data;
        size_ = old_size;
        count_ = 0;
        if (size_ == 0) return true;
        if (step > 1) {
            if (!SortSampledSuffixes(old_, size_, step, &sa_, &count_)) return false;
        } else {
            sa_.reset(new (std::nothrow) int32_t[static_cast<size_t>(size_)]);
            if (!sa_) return false;
            if (divsufsort(old_, sa_.get(), static_cast<saidx_t>(size_)) != 0) return false;
            count_ = size_;
        }
        // bucket_[k] = first suffix whose leading `key_bytes_` bytes, as a number,
        // are k or more. A suffix shorter than that counts as if zeros followed it,
        // which keeps the keys in the order of the suffixes (a shorter suffix sorts
        // first). Large sampled indexes get three bytes: the search then starts
        // among a few suffixes instead of hundreds, which saves most of its cache
        // misses. A full index keeps two: with both files it already takes six
        // bytes per old byte, and a smaller old file is searched fast enough.
        key_bytes_ = step > 1 && count_ >= kWideKeySuffixes ? 3 : 2;
        const size_t keys = size_t{1} << (8 * key_bytes_);
        bucket_.assign(keys + 1, 0);
        for (int64_t r = 0; r < count_; ++r)
            ++bucket_[KeyAt(sa_[r]) + 1];
        for (size_t k = 1; k <= keys; ++k)
            bucket_[k] += bucket_[k - 1];
        if (key_bytes_ == 3 && 4 * count_ <= room) {
            following_.reset(new (std::nothrow) uint32_t[static_cast<size_t>(count_)]);
            if (following_) CopyFollowingBytes();
        }
        return true;
    }

    void Release() {
        sa_.reset();
        following_.reset();
        std::vector<int32_t>().swap(bucket_);
    }

    // The length of the longest prefix of `text` (of `length` bytes) that occurs
    // in the old file, with one old position where it does in `*pos`.
    int64_t Search(const uint8_t* text, int64_t length, int64_t* pos, int32_t* rank) const {
        *pos = 0;
        *rank = -1;
        if (size_ == 0 || length == 0) return 0;
        // The longest key of `text` whose bucket holds suffixes: every suffix
        // there shares that many bytes with it (fewer only where the suffix ends).
        for (int bytes = std::min<int64_t>(key_bytes_, length); bytes >= 1; --bytes) {
            uint32_t key = 0;
            for (int i = 0; i < key_bytes_; ++i)
                key = (key << 8) | (i < bytes ? text[i] : 0);
            const uint32_t span = uint32_t{1} << (8 * (key_bytes_ - bytes));
            const int32_t lo = bucket_[key], hi = bucket_[key + span] - 1;
            if (lo > hi) continue;
            if (bytes < key_bytes_) {
                // No suffix shares a longer key: the last of the range (the longest
                // of its suffixes) shares `bytes` bytes, or the text's own length.
                *rank = hi;
                *pos = sa_[hi];
                return MatchAt(hi, text, length, 0);
            }
            return Narrow(text, length, lo, hi, bytes, pos, rank);
        }
        return 0;
    }

  private:
    int64_t MatchAt(int32_t index, const uint8_t* text, int64_t length, int64_t skip) const {
        const int64_t start = sa_[index];
        const int64_t limit = std::min(size_ - start, length);
        skip = std::min(skip, limit);
        return skip + CommonPrefix(old_ + start + skip, text + skip, limit - skip);
    }

    uint32_t KeyAt(int64_t position) const {
        uint32_t key = 0;
        for (int i = 0; i < key_bytes_; ++i)
            key = (key << 8) | (position + i < size_ ? old_[position + i] : 0);
        return key;
    }

    // Bytes 3 to 6 of the text at `p` (of `available` bytes), most significant
    // first: what `following_` holds for a suffix.
    static uint32_t Following(const uint8_t* p, int64_t available) {
        uint32_t value = 0;
        for (int64_t i = 3; i < 7; ++i)
            value = (value << 8) | (i < available ? p[i] : 0);
        return value;
    }

    void CopyFollowingBytes() {
        const int threads = ScanThreads();
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([this, t, threads] {
                for (int64_t r = count_ * t / threads; r < count_ * (t + 1) / threads; ++r)
                    following_[r] = Following(old_ + sa_[r], size_ - sa_[r]);
            });
        for (std::thread& thread : pool)
            thread.join();
    }

    // How many bytes the suffix of rank `index` shares with `text`, all of whose
    // suffixes in the range searched share its three-byte key, at least `skip`
    // known; and whether the suffix sorts before the text. With the following
    // bytes at hand, most probes are told from them without reading the old file
    // (a cache miss saved on each).
    struct Probe {
        int64_t length;
        bool before;
    };
    Probe ProbeAt(int32_t index, const uint8_t* text, int64_t length, int64_t skip,
                  const uint32_t* text_following) const {
        const int64_t start = sa_[index];
        if (text_following != nullptr && size_ - start >= 7 && skip < 7) {
            const uint32_t value = following_[index];
            if (value != *text_following)
                return {3 + (__builtin_clz(value ^ *text_following) >> 3), value < *text_following};
            skip = 7;
        }
        const int64_t len = MatchAt(index, text, length, skip);
        const int64_t at = start + len;
        return {len, len < length && (at == size_ || old_[at] < text[len])};
    }

    // Binary search among the suffixes lo..hi (inclusive), all of which share
    // `known` bytes with `text` (or end before), keeping the match lengths of
    // both ends so that known-equal bytes are never compared twice.
    int64_t Narrow(const uint8_t* text, int64_t length, int32_t lo, int32_t hi, int64_t known,
                   int64_t* pos, int32_t* rank) const {
        uint32_t text_following = 0;
        const uint32_t* following = nullptr;
        if (following_ && known == 3 && length >= 7) {
            text_following = Following(text, length);
            following = &text_following;
        }
        int64_t lo_len = ProbeAt(lo, text, length, known, following).length;
        if (lo_len == length) {
            *rank = lo;
            *pos = sa_[lo];
            return lo_len;
        }
        int64_t hi_len = lo == hi ? lo_len : ProbeAt(hi, text, length, known, following).length;
        while (hi - lo > 1) {
            const int32_t mid = lo + (hi - lo) / 2;
            const Probe probe = ProbeAt(mid, text, length, std::min(lo_len, hi_len), following);
            if (probe.length == length) {  // the whole text: nothing can match longer
                *rank = mid;
                *pos = sa_[mid];
                return probe.length;
            }
            if (probe.before) {
                lo = mid;
                lo_len = probe.length;
            } else {
                hi = mid;
                hi_len = probe.length;
            }
        }
        if (lo_len > hi_len) {
            *rank = lo;
            *pos = sa_[lo];
            return lo_len;
        }
        *rank = hi;
        *pos = sa_[hi];
        return hi_len;
    }

  public:
    // Among the old positions where the same `length` bytes of `text` (of
    // `available` bytes) occur, near `rank` in the suffix array, the one whose
    // following bytes agree best with what follows in `text`: a better start for
    // the approximate match that the scan builds from it. Ties keep the earlier
    // choice, so the result depends only on the arguments.
    int64_t BestStart(int32_t rank, int64_t length, const uint8_t* text, int64_t available) const {
        constexpr int kNeighbours = 32;
        constexpr int64_t kWindow = 64;
        int64_t best_pos = sa_[rank];
        int64_t best_score =
            Agreement(best_pos + length, text + length, std::min(kWindow, available - length));
        const auto consider = [&](int32_t r) {
            const int64_t p = sa_[r];
            if (size_ - p < length || CommonPrefix(old_ + p, text, length) < length) return false;
            const int64_t score =
                Agreement(p + length, text + length, std::min(kWindow, available - length));
            if (score > best_score) {
                best_score = score;
                best_pos = p;
            }
            return true;
        };
        for (int32_t r = rank - 1; r >= 0 && r >= rank - kNeighbours; --r)
            if (!consider(r)) break;
        for (int32_t r = rank + 1; r < count_ && r <= rank + kNeighbours; ++r)
            if (!consider(r)) break;
        return best_pos;
    }

  private:
    // How many of `count` bytes from old position `at` equal those of `text`.
    int64_t Agreement(int64_t at, const uint8_t* text, int64_t count) const {
        count = std::min(count, size_ - at);
        int64_t equal = 0;
        for (int64_t i = 0; i < count; ++i)
            equal += old_[at + i] == text[i];
        return equal;
    }

    const uint8_t* old_ = nullptr;
    int64_t size_ = 0;   // of the old file
    int64_t count_ = 0;  // suffixes indexed
    std::unique_ptr<int32_t[]> sa_;
    int key_bytes_ = 2;
    std::vector<int32_t> bucket_;
    // Per suffix (by rank), its bytes 3 to 6 (Following); empty when memory is short.
    std::unique_ptr<uint32_t[]> following_;
};

// Appends a triple, keeping the control block acceptable to the applier: a
// triple that makes no output is folded into its neighbours (its seek added to
// the previous triple's, or, before the first one, carried into the next).
class TripleList {
  public:
    explicit TripleList(std::vector<Triple>* out) : out_(out) {}

    void Add(int64_t diff_length, int64_t extra_length, int64_t old_seek) {
        if (diff_length == 0 && extra_length == 0) {
            if (out_->empty())
                leading_seek_ += old_seek;
            else
                out_->back().old_seek += old_seek;
            return;
        }
        if (out_->empty() && leading_seek_ != 0) {
            const int64_t seek = leading_seek_;
            leading_seek_ = 0;
            if (diff_length == 0) {
                // Nothing of this triple reads the old file before its seek.
                old_seek += seek;
            } else {
                // One byte made against old position 0, then the old position
                // lands where the match begins (plus that byte).
                out_->push_back({1, 0, seek});
                --diff_length;
                if (diff_length == 0 && extra_length == 0) {
                    out_->back().old_seek += old_seek;
                    return;
                }
            }
        }
        out_->push_back(
            {static_cast<int32_t>(diff_length), static_cast<int32_t>(extra_length), old_seek});
    }

  private:
    std::vector<Triple>* out_;
    int64_t leading_seek_ = 0;
};

// Everything the scan carries from one round to the next: two scans in the
// same state produce the same triples from there on.
struct ScanState {
    int64_t scan = 0, len = 0, pos = 0;
    int64_t last_scan = 0, last_pos = 0, last_offset = 0;
    bool operator==(const ScanState& o) const {
        return scan == o.scan && len == o.len && last_scan == o.last_scan &&
               last_pos == o.last_pos && last_offset == o.last_offset;
    }
};

// A state a scan passed through, with the number of triples it had made by then.
struct Checkpoint {
    ScanState state;
    size_t triples;
};

// Decides whether a scan has reached a state that another scan passed through.
class PathMatcher {
  public:
    virtual ~PathMatcher() = default;
    virtual bool Meets(const ScanState& state) = 0;
};

// The bsdiff scan, resumable: walks the new file, looks for an exact match in
// the old file at each position that beats the current alignment by more than
// 8 bytes (or confirms it), and closes the previous approximate match there,
// extended forwards from its start and backwards from the new match, overlaps
// split where they score best.
class Scanner {
  public:
    Scanner(const SuffixIndex& index, const uint8_t* old_data, int64_t old_size,
            const uint8_t* new_data, int64_t new_size)
        : index_(index), old_(old_data), old_size_(old_size), new_(new_data), new_size_(new_size) {}

    ScanState state;
    std::vector<Triple> triples;  // raw: may hold triples that make no output
    // Round starts passed through, when recording: every one of the first few,
    // then one per few kilobytes (two scans that met pass through the same ones).
    std::vector<Checkpoint> checkpoints;
    bool record = false;

    // Runs rounds while the round start lies before `stop` (the end of the new
    // file finishes the scan with its last triple). `scanned` counts progress.
    // Returns true when `matcher` said at a round start that the path met another.
    bool Run(int64_t stop, PathMatcher* matcher, std::atomic<int64_t>* scanned);

  private:
    bool AlignedEqual(int64_t at) const {
        const int64_t old_at = at + state.last_offset;
        return old_at >= 0 && old_at < old_size_ && old_[old_at] == new_[at];
    }

    const SuffixIndex& index_;
    const uint8_t* old_;
    int64_t old_size_;
    const uint8_t* new_;
    int64_t new_size_;
};

bool Scanner::Run(int64_t stop, PathMatcher* matcher, std::atomic<int64_t>* scanned) {
    constexpr size_t kDenseCheckpoints = 4096;
    constexpr int64_t kCheckpointSpacing = 4096;
    ScanState& st = state;
    int64_t reported = st.scan;
    while (st.scan < new_size_ && st.scan < stop) {
        if (record && (checkpoints.size() < kDenseCheckpoints ||
                       st.scan - checkpoints.back().state.scan >= kCheckpointSpacing))
            checkpoints.push_back({st, triples.size()});
        if (matcher && matcher->Meets(st)) return true;
        int64_t old_score = 0;
        int32_t rank = -1;
        int64_t counted = st.scan += st.len;
        for (; st.scan < new_size_; ++st.scan) {
            st.len = index_.Search(new_ + st.scan, new_size_ - st.scan, &st.pos, &rank);
            for (; counted < st.scan + st.len; ++counted)
                if (AlignedEqual(counted)) ++old_score;
            if ((st.len == old_score && st.len != 0) || st.len > old_score + 8) break;
            if (AlignedEqual(st.scan)) --old_score;
        }
        if (scanned && st.scan - reported >= (1 << 16)) {
            scanned->fetch_add(st.scan - reported, std::memory_order_relaxed);
            reported = st.scan;
        }
        if (st.len == old_score && st.scan != new_size_) continue;
        if (st.scan < new_size_ && rank >= 0)
            st.pos = index_.BestStart(rank, st.len, new_ + st.scan, new_size_ - st.scan);

        const int64_t scan = st.scan, pos = st.pos, last_scan = st.last_scan,
                      last_pos = st.last_pos;
        // Forward extension of the previous match: the longest stretch from
        // last_scan in which more than half of the bytes agree.
        int64_t length_forward = 0;
        {
            int64_t s = 0, best = 0;
            for (int64_t i = 0; last_scan + i < scan && last_pos + i < old_size_;) {
                if (old_[last_pos + i] == new_[last_scan + i]) ++s;
                ++i;
                if (s * 2 - i > best * 2 - length_forward) {
                    best = s;
                    length_forward = i;
                }
            }
        }
        // Backward extension of the new match.
        int64_t length_back = 0;
        if (scan < new_size_) {
            int64_t s = 0, best = 0;
            for (int64_t i = 1; scan >= last_scan + i && pos >= i; ++i) {
                if (old_[pos - i] == new_[scan - i]) ++s;
                if (s * 2 - i > best * 2 - length_back) {
                    best = s;
                    length_back = i;
                }
            }
        }
        // Where the two overlap, split at the point that keeps the most agreeing bytes.
        if (last_scan + length_forward > scan - length_back) {
            const int64_t overlap = (last_scan + length_forward) - (scan - length_back);
            int64_t s = 0, best = 0, split = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (new_[last_scan + length_forward - overlap + i] ==
                    old_[last_pos + length_forward - overlap + i])
                    ++s;
                if (new_[scan - length_back + i] == old_[pos - length_back + i]) --s;
                if (s > best) {
                    best = s;
                    split = i + 1;
                }
            }
            length_forward += split - overlap;
            length_back -= split;
        }
        triples.push_back(
            {static_cast<int32_t>(length_forward),
             static_cast<int32_t>((scan - length_back) - (last_scan + length_forward)),
             (pos - length_back) - (last_pos + length_forward)});
        st.last_scan = scan - length_back;
        st.last_pos = pos - length_back;
        st.last_offset = pos - scan;
    }
    if (scanned) scanned->fetch_add(st.scan - reported, std::memory_order_relaxed);
    return false;
}

// Where a piece's path goes on once it met a later piece's path: that piece's
// triples from the checkpoint on.
struct Link {
    int piece = -1;
    size_t checkpoint = 0;
};

// Follows the later pieces' paths as they were joined: the next piece's
// checkpoints, and past its last one, the path it was joined to.
class LaterPaths : public PathMatcher {
  public:
    LaterPaths(const std::vector<std::unique_ptr<Scanner>>& scanners,
               const std::vector<Link>& links, int first)
        : scanners_(scanners), links_(links), target_(first) {}

    bool Meets(const ScanState& state) override {
        while (target_ >= 0) {
            const std::vector<Checkpoint>& cps =
                scanners_[static_cast<size_t>(target_)]->checkpoints;
            if (cps.empty() || state.scan > cps.back().state.scan) {
                target_ = links_[static_cast<size_t>(target_)].piece;
                continue;
            }
            auto it = std::lower_bound(
                cps.begin(), cps.end(), state.scan,
                [](const Checkpoint& c, int64_t scan) { return c.state.scan < scan; });
            for (; it != cps.end() && it->state.scan == state.scan; ++it)
                if (it->state == state) {
                    met = {target_, static_cast<size_t>(it - cps.begin())};
                    return true;
                }
            return false;
        }
        return false;
    }

    Link met;

  private:
    const std::vector<std::unique_ptr<Scanner>>& scanners_;
    const std::vector<Link>& links_;
    int target_;
};

// Scans the new file in pieces on `threads` threads and joins them so that the
// triples are exactly those of one scan from start to end: each piece, once at
// its end, goes on scanning until it reaches a state that a later piece's path
// passed through (the scan is a function of its state), and goes on with that
// path's triples from there. A piece that never meets a later path simply scans
// on to the end. The pieces are many more than the threads, handed out in
// order, since the cost of scanning varies a lot along a file.
void ScanAll(SuffixIndex& index, const uint8_t* old_data, int64_t old_size, const uint8_t* new_data,
             int64_t new_size, int threads, std::vector<Triple>* out, const ProgressFn& progress) {
    // Pieces below this size are not worth their joins.
    constexpr int64_t kMinPart = int64_t{4} << 20;
    const int parts = threads <= 1 ? 1
                                   : static_cast<int>(std::max<int64_t>(
                                         1, std::min<int64_t>(threads * 8, new_size / kMinPart)));
    threads = std::min(threads, parts);
    std::vector<std::unique_ptr<Scanner>> scanners;
    std::vector<int64_t> bounds;
    for (int i = 0; i <= parts; ++i)
        bounds.push_back(new_size * i / parts);
    for (int i = 0; i < parts; ++i) {
        scanners.push_back(
            std::make_unique<Scanner>(index, old_data, old_size, new_data, new_size));
        Scanner& s = *scanners.back();
        s.state.scan = s.state.last_scan = bounds[i];
        s.record = i > 0;
    }
    std::atomic<int64_t> scanned{0};
    std::atomic<int> next_part{0};
    std::atomic<int> running{threads};
    const auto work = [&] {
        for (int i; (i = next_part.fetch_add(1)) < parts;) {
            Scanner& s = *scanners[static_cast<size_t>(i)];
            while (s.state.scan < new_size && s.state.scan < bounds[i + 1])
                s.Run(std::min(bounds[i + 1], s.state.scan + (int64_t{1} << 20)), nullptr,
                      &scanned);
        }
        --running;
    };
    std::vector<std::thread> pool;
    for (int i = 1; i < threads; ++i)
        pool.emplace_back(work);
    std::thread reporter;
    if (progress)
        reporter = std::thread([&] {
            while (running.load() > 0) {
                progress(static_cast<uint64_t>(scanned.load()), static_cast<uint64_t>(new_size));
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
    work();
    for (std::thread& t : pool)
        t.join();
    if (reporter.joinable()) reporter.join();

    // Join from the back, so that every later path is complete when an earlier
    // piece goes on into it.
    std::vector<Link> links(static_cast<size_t>(parts));
    for (int i = parts - 2; i >= 0; --i) {
        LaterPaths later(scanners, links, i + 1);
        if (scanners[static_cast<size_t>(i)]->Run(new_size, &later, nullptr))
            links[static_cast<size_t>(i)] = later.met;
    }
    index.Release();  // the scan is over: its memory goes to the triples

    // The path through the pieces, then their triples along it into `out`, each
    // piece's freed once taken (a large pair has millions).
    std::vector<std::pair<int, size_t>> path;  // piece, its first triple taken
    size_t from = 0;
    for (int piece = 0; piece >= 0;) {
        path.emplace_back(piece, from);
        const Link link = links[static_cast<size_t>(piece)];
        if (link.piece >= 0)
            from = scanners[static_cast<size_t>(link.piece)]->checkpoints[link.checkpoint].triples;
        piece = link.piece;
    }
    std::vector<bool> on_path(static_cast<size_t>(parts), false);
    for (const auto& step : path)
        on_path[static_cast<size_t>(step.first)] = true;
    for (int i = 0; i < parts; ++i) {
        Scanner& s = *scanners[static_cast<size_t>(i)];
        std::vector<Checkpoint>().swap(s.checkpoints);
        if (!on_path[static_cast<size_t>(i)]) std::vector<Triple>().swap(s.triples);
    }
    TripleList list(out);
    for (const auto& [piece, from] : path) {
        std::vector<Triple>& triples = scanners[static_cast<size_t>(piece)]->triples;
        for (size_t t = from; t < triples.size(); ++t)
            list.Add(triples[t].diff_length, triples[t].extra_length, triples[t].old_seek);
        std::vector<Triple>().swap(triples);
    }
    if (progress) progress(static_cast<uint64_t>(new_size), static_cast<uint64_t>(new_size));
}

// Lays out the patch from the triples: header, control block, then the
// difference and extra bytes replayed from the two files.
bool WritePatch(const std::vector<Triple>& triples, std::string_view old_file,
                std::string_view new_file, std::string* patch) {
    const auto old_size = static_cast<int64_t>(old_file.size());
    MemoryOldFile old_side(reinterpret_cast<const uint8_t*>(old_file.data()));
    TriplePatchStream stream(
        TriplePatchHeader(BlockSizesOf(triples), old_size, Sha1Hex(old_file), new_file), triples,
        old_side, old_size, new_file);
    std::string why;
    return ReadTriplePatch(stream, patch, &why);
}

}  // namespace

bool CheckPatch(std::string_view patch, std::string_view old_data, std::string* result,
                std::string* error) {
    PatchHeader header;
    if (!ReadPatchHeader(reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &header)) {
        *error = "is not a patch (too short, wrong magic or impossible sizes)";
        return false;
    }
    return CheckPatchWith(patch, header, &ApplyPatchToSink, old_data, result, error);
}

bool CheckPatchWith(std::string_view patch, const PatchHeader& header, WholeBufferApplier apply,
                    std::string_view old_data, std::string* result, std::string* error) {
    if (old_data.size() > kMaxDiffFileSize) {
        *error = "the old file is 2 GiB or larger";
        return false;
    }
    if (header.old_size != static_cast<int64_t>(old_data.size()) ||
        header.old_digest != Sha1Hex(old_data)) {
        *error = "the old file is not the one this patch applies to";
        return false;
    }
    // The rebuilt file is digested as it is made (the installer's applier over
    // whole buffers), and kept only when the caller asks for it.
    std::string rebuilt;
    try {
        if (result != nullptr) rebuilt.reserve(static_cast<size_t>(header.new_size));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to apply the patch";
        return false;
    }
    DigestSink sink(result != nullptr ? &rebuilt : nullptr);
    if (apply(PatchBytes{reinterpret_cast<const uint8_t*>(patch.data()), patch.size()},
              reinterpret_cast<const uint8_t*>(old_data.data()),
              static_cast<int32_t>(old_data.size()), &sink) != PatchOutcome::kApplied) {
        *error = "the patch is rejected by the applier";
        return false;
    }
    if (sink.Digest() != header.new_digest) {
        *error = "the rebuilt file does not have the expected SHA-1";
        return false;
    }
    if (result) *result = std::move(rebuilt);
    return true;
}

// Every suffix of the old file is indexed while that keeps the index and both
// files (and what the caller holds beside them) within kMemoryBound; beyond,
// every 2nd, 4th, ... one (the scan then finds a match from a sampled start and
// extends it backwards, so little is lost). SELFPATCH_DIFF_STEP fixes the step
// (1, 2, 4, 8 or 16).
static int IndexStep(int64_t old_size, int64_t new_size, int64_t held) {
    if (const char* forced = std::getenv("SELFPATCH_DIFF_STEP")) {
        const int n = std::atoi(forced);
        if (n == 1 || n == 2 || n == 4 || n == 8 || n == 16) return n;
    }
    const int64_t files = old_size + new_size + held;
    if (files + 4 * old_size <= kMemoryBound) return 1;
    int step = 4;  // a step of 2 takes as much while it is built as the full index
    while (step < 16 && files + 8 * old_size / step > kMemoryBound)
        step *= 2;
    return step;
}

bool MakePatch(std::string_view old_data, std::string_view new_data, std::string* patch,
               std::string* error, const ProgressFn& progress) {
    return MakePatchBeside(old_data, new_data, 0, patch, error, progress);
}

bool MatchFiles(std::string_view old_data, std::string_view new_data, int64_t held,
                std::vector<Triple>* triples, std::string* error, const ProgressFn& progress) {
    if (old_data.size() > kMaxDiffFileSize || new_data.size() > kMaxDiffFileSize) {
        *error = "files of 2 GiB or more cannot be patched";
        return false;
    }
    const auto* old_bytes = reinterpret_cast<const uint8_t*>(old_data.data());
    const auto* new_bytes = reinterpret_cast<const uint8_t*>(new_data.data());
    const int64_t old_size = static_cast<int64_t>(old_data.size());
    const int64_t new_size = static_cast<int64_t>(new_data.size());
    triples->clear();
    try {
        SuffixIndex index;
        const int step = IndexStep(old_size, new_size, held);
        const int64_t suffixes = (old_size + step - 1) / step;
        // What is left of the budget for the bytes after each key: less the
        // files, the suffixes, the table of keys, the triples (16 bytes each, a
        // triple per 64 bytes of the new file or more on large programs, and
        // their list's copy while it grows: on chromium's far update, 279 ->
        // 297 MB, a quarter of the new file's size left the differ at 1.04 GiB)
        // and 16 MiB for the rest of the tool.
        const int64_t room = kMemoryBudget - (old_size + new_size + held) - 4 * suffixes -
                             kWideKeyTable - new_size / 2 - (int64_t{16} << 20);
        if (!index.Build(old_bytes, old_size, step, room)) {
            *error = "not enough memory to index the old file";
            return false;
        }
        ScanAll(index, old_bytes, old_size, new_bytes, new_size, ScanThreads(), triples, progress);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to compare the files";
        return false;
    }
    return true;
}

bool MakePatchBeside(std::string_view old_data, std::string_view new_data, int64_t held,
                     std::string* patch, std::string* error, const ProgressFn& progress) {
    std::vector<Triple> triples;
    if (!MatchFiles(old_data, new_data, held, &triples, error, progress)) return false;
    if (!WritePatch(triples, old_data, new_data, patch)) {
        *error = "not enough memory for the patch";
        return false;
    }
    std::vector<Triple>().swap(triples);
    std::string why;
    if (!CheckPatch(*patch, old_data, nullptr, &why)) {
        patch->clear();
        *error = "internal error: the generated patch failed its check (" + why + ")";
        return false;
    }
    return true;
}

bool MakePackedPatch(std::string_view old_data, std::string_view new_data, int64_t held,
                     std::string* packed, std::string* error, const ProgressFn& progress) {
    std::vector<Triple> triples;
    if (!MatchFiles(old_data, new_data, held, &triples, error, progress)) return false;
    const auto* old_bytes = reinterpret_cast<const uint8_t*>(old_data.data());
    const auto old_size = static_cast<int64_t>(old_data.size());
    const TripleBlockSizes sizes = BlockSizesOf(triples);
    const std::string head = TriplePatchHeader(sizes, old_size, Sha1Hex(old_data), new_data);
    const uint64_t length =
        head.size() + static_cast<uint64_t>(sizes.control + sizes.diff + sizes.extra);
    PatchHeader header;
    if (!ReadPatchHeader(reinterpret_cast<const uint8_t*>(head.data()), length, &header)) {
        *error = "internal error: the generated patch's header is refused";
        return false;
    }
    MemoryOldFile old_side(old_bytes), applier_old(old_bytes);
    const StreamApplier apply = [&](const PatchSources& blocks, NewFileSink* sink) {
        PatchSources sources = blocks;
        sources.old_file = &applier_old;
        sources.old_size = static_cast<int32_t>(old_size);
        return ApplyPatchStreams(header, length, sources, sink);
    };
    if (!ProveTriples(triples, old_side, old_size, new_data, header.new_digest, apply, error))
        return false;
    TriplePatchStream stream(head, triples, old_side, old_size, new_data);
    LzmaCompressed compressed;
    if (!LzmaRawFrom(stream, stream.size(), false, &compressed) ||
        !LzmaFileOf(compressed, stream.size(), packed)) {
        *error = "not enough memory to compress the patch";
        return false;
    }
    return true;
}

}  // namespace sp::vendor
