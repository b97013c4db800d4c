#include "diff/sampled_suffixes.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <utility>
#include <vector>

namespace sp::vendor {

namespace {

// The first 8 bytes of the suffix at `p`, most significant first, zeros past the
// end, and how many of them there are: together they order suffixes by their
// first 8 bytes, a shorter suffix first.
struct Prefix {
    uint64_t bytes;
    int64_t length;
    bool operator<(const Prefix& o) const {
        return bytes != o.bytes ? bytes < o.bytes : length < o.length;
    }
    bool operator==(const Prefix& o) const { return bytes == o.bytes && length == o.length; }
};

Prefix PrefixAt(const uint8_t* text, int64_t size, int64_t p) {
    const int64_t length = std::min<int64_t>(8, size - p);
    uint64_t bytes = 0;
    for (int64_t i = 0; i < 8; ++i)
        bytes = (bytes << 8) | (i < length ? text[p + i] : 0);
    return {bytes, length};
}

// Runs `work(i)` for i in [0, count) on the machine's threads, handed out in order.
template <typename Work>
void ForEachOnThreads(int64_t count, Work work) {
    std::atomic<int64_t> next{0};
    const auto loop = [&] {
        for (int64_t i; (i = next.fetch_add(1)) < count;)
            work(i);
    };
    const unsigned threads = std::max(1u, std::min(std::thread::hardware_concurrency(), 8u));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(loop);
    loop();
    for (std::thread& t : pool)
        t.join();
}

}  // namespace

bool SortSampledSuffixes(const uint8_t* text, int64_t size, int step,
                         std::unique_ptr<int32_t[]>* order, int64_t* count) {
    const int64_t n = (size + step - 1) / step;
    *count = n;
    order->reset(new (std::nothrow) int32_t[static_cast<size_t>(std::max<int64_t>(n, 1))]);
    std::unique_ptr<int32_t[]> rank(new (std::nothrow)
                                        int32_t[static_cast<size_t>(std::max<int64_t>(n, 1))]);
    if (!*order || !rank) return false;
    int32_t* sa = order->get();

    // Bucketed by the first two bytes, then each bucket sorted by the first eight.
    std::vector<int64_t> bucket(65537, 0);
    for (int64_t j = 0; j < n; ++j)
        ++bucket[(PrefixAt(text, size, j * step).bytes >> 48) + 1];
    for (size_t k = 1; k < bucket.size(); ++k)
        bucket[k] += bucket[k - 1];
    {
        std::vector<int64_t> fill(bucket.begin(), bucket.end() - 1);
        for (int64_t j = 0; j < n; ++j)
            sa[fill[PrefixAt(text, size, j * step).bytes >> 48]++] = static_cast<int32_t>(j * step);
    }
    ForEachOnThreads(65536, [&](int64_t k) {
        std::sort(sa + bucket[k], sa + bucket[k + 1], [&](int32_t a, int32_t b) {
            return PrefixAt(text, size, a) < PrefixAt(text, size, b);
        });
    });
    // A suffix's rank is the last place of its group: the suffixes not yet told
    // apart from it.
    for (int64_t j = n - 1; j >= 0; --j) {
        const bool group_ends =
            j == n - 1 || !(PrefixAt(text, size, sa[j]) == PrefixAt(text, size, sa[j + 1]));
        rank[sa[j] / step] = group_ends ? static_cast<int32_t>(j) : rank[sa[j + 1] / step];
    }

    // Prefix doubling over the groups still open: ordered by their first h
    // bytes, the suffixes of a group are ordered by the rank of the suffix h bytes
    // on (a sampled one, since h is a multiple of the step), which orders them by
    // their first 2h bytes. Ranks are refined in place, which only ever orders
    // by more bytes.
    std::vector<std::pair<int32_t, int32_t>> group;  // (rank h bytes on, position)
    for (int64_t h = 8; h < size; h *= 2) {
        bool open = false;
        for (int64_t a = 0; a < n;) {
            const int64_t end = rank[sa[a] / step];
            if (end == a) {
                ++a;
                continue;
            }
            open = true;
            group.clear();
            for (int64_t j = a; j <= end; ++j) {
                const int64_t next = sa[j] + h;
                group.emplace_back(next < size ? rank[next / step] : -1, sa[j]);
            }
            std::sort(group.begin(), group.end());
            for (int64_t j = a; j <= end; ++j)
                sa[j] = group[static_cast<size_t>(j - a)].second;
            for (int64_t j = end; j >= a; --j) {
                const auto at = static_cast<size_t>(j - a);
                const bool ends = j == end || group[at].first != group[at + 1].first;
                rank[sa[j] / step] = ends ? static_cast<int32_t>(j) : rank[sa[j + 1] / step];
            }
            a = end + 1;
        }
        if (!open) break;
    }
    return true;
}

}  // namespace sp::vendor
