#include "diff/exe_diff.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "diff/compress.h"
#include "diff/diff.h"
#include "diff/digest_sink.h"
#include "diff/patch_blocks.h"
#include "diff/varint.h"
#include "diff/windowed_diff.h"
#include "digest/crypto_utils.h"
#include "patch/exe_image.h"
#include "patch/exe_patch.h"
#include "patch/lzma_decoder.h"
#include "patch/memory_streams.h"
#include "patch/patch.h"
#include "patch/windowed_patch.h"
#include "platform/little_endian.h"

namespace sp::vendor {

namespace {

class MemoryFile : public OldFileSource {
  public:
    explicit MemoryFile(std::string_view data)
        : data_(reinterpret_cast<const uint8_t*>(data.data())), size_(data.size()) {}
    int64_t View(int64_t position, int64_t max, const uint8_t** data) override {
        if (position < 0 || static_cast<uint64_t>(position) >= size_) return -1;
        *data = data_ + position;
        return std::min<int64_t>(max, static_cast<int64_t>(size_ - position));
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

// A stretch of the old file found again in the new one.
struct Run {
    int64_t old_at;
    int64_t new_at;
    int64_t length;
};

// One range of the map, in addresses.
struct Range {
    uint32_t start;
    uint32_t length;
    uint32_t move;
};

// Runs shorter than this say too little about where their bytes went.
constexpr int64_t kShortestRun = 16;

// The difference runs of the triples `triples`, as pairs of stretches.
std::vector<Run> RunsOf(const std::vector<Triple>& triples) {
    std::vector<Run> runs;
    int64_t old_at = 0, new_at = 0;
    for (const Triple& t : triples) {
        if (t.diff_length >= kShortestRun) runs.push_back({old_at, new_at, t.diff_length});
        old_at += t.diff_length + t.old_seek;
        new_at += t.diff_length + t.extra_length;
    }
    return runs;
}

// True when the byte at file offset `offset` lies in code.
bool InCode(const ExeImage& image, uint32_t offset) {
    for (int i = 0; i < image.segment_count; ++i) {
        const ExeSegment& s = image.segments[i];
        if (s.code && offset >= s.offset && offset - s.offset < s.file_size) return true;
    }
    return false;
}

// The references that the scan keeps in the program `data`, in order of offset.
bool KeptReferences(std::string_view data, const ExeImage& image, std::vector<uint32_t>* refs) {
    MemoryFile file(data);
    const auto size = static_cast<int64_t>(data.size());
    uint32_t found = 0, kept = 0;
    if (!FindExeReferences(file, size, image, nullptr, 0, &found, &kept)) return false;
    try {
        refs->resize(found);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!FindExeReferences(file, size, image, refs->data(), found, &found, &kept)) return false;
    refs->resize(kept);
    return true;
}

// The operands of a program's code, as they were before ZeroCodeOperands.
struct SavedOperands {
    std::vector<uint32_t> refs;  // the references whose operands were zeroed
    std::string bytes;           // their bytes, one after the other
};

// Sets to zero, in place, the operand of every reference in the code of the
// program `*data` (described by `image`), keeping what was there in `*saved`:
// code that was only moved, or whose callees were, then reads the same in both
// versions, so that the differ's runs follow it however far apart the versions
// are. The data's references stay: tables of addresses would read as long
// stretches of zeros, in which the differ's scan crawls (libmergedlo's took
// over a quarter of an hour; its code alone, a minute), and they are paired by
// the code that uses them anyway. False, `*data` unchanged, when memory cannot
// be had.
bool ZeroCodeOperands(std::string* data, const ExeImage& image, SavedOperands* saved) {
    std::vector<uint32_t>& refs = saved->refs;
    if (!KeptReferences(*data, image, &refs)) return false;
    size_t n = 0, bytes = 0;
    for (const uint32_t ref : refs) {
        const uint32_t width = ExeRefWidth(image, ref);
        const uint32_t offset = ExeRefOffset(ref);
        if (!InCode(image, offset) || width > 8 || uint64_t{offset} + width > data->size())
            continue;
        refs[n++] = ref;
        bytes += width;
    }
    refs.resize(n);
    try {
        refs.shrink_to_fit();
        saved->bytes.reserve(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (const uint32_t ref : refs) {
        const uint32_t width = ExeRefWidth(image, ref);
        char* operand = &(*data)[ExeRefOffset(ref)];
        saved->bytes.append(operand, width);
        std::memset(operand, 0, width);
    }
    return true;
}

// Puts back what ZeroCodeOperands kept.
void RestoreOperands(const SavedOperands& saved, const ExeImage& image, std::string* data) {
    size_t at = 0;
    for (const uint32_t ref : saved.refs) {
        const uint32_t width = ExeRefWidth(image, ref);
        std::memcpy(&(*data)[ExeRefOffset(ref)], saved.bytes.data() + at, width);
        at += width;
    }
}

// The ranges of addresses that the run `run` of file offsets covers, split where
// the segments of either file end.
void AddressRanges(const Run& run, const ExeImage& old_image, const ExeImage& new_image,
                   std::vector<Range>* ranges) {
    for (int i = 0; i < old_image.segment_count; ++i) {
        const ExeSegment& s = old_image.segments[i];
        const int64_t from = std::max<int64_t>(run.old_at, s.offset);
        const int64_t to =
            std::min<int64_t>(run.old_at + run.length, int64_t{s.offset} + s.file_size);
        if (from >= to) continue;
        const int64_t shift = run.new_at - run.old_at;
        for (int j = 0; j < new_image.segment_count; ++j) {
            const ExeSegment& n = new_image.segments[j];
            const int64_t a = std::max<int64_t>(from + shift, n.offset);
            const int64_t b = std::min<int64_t>(to + shift, int64_t{n.offset} + n.file_size);
            if (a >= b) continue;
            const auto old_address = static_cast<uint32_t>(a - shift - s.offset + s.address);
            const auto new_address = static_cast<uint32_t>(a - n.offset + n.address);
            ranges->push_back(
                {old_address, static_cast<uint32_t>(b - a), new_address - old_address});
        }
    }
}

// The ranges that the run `run` gives the string tables' offsets, mapped as
// addresses from kExeStringsAddress on (above every loaded part, or none).
void StringRanges(const Run& run, const ExeImage& old_image, const ExeImage& new_image,
                  std::vector<Range>* ranges) {
    const ExeTable& s = old_image.coff_strings;
    const ExeTable& n = new_image.coff_strings;
    if (s.size == 0 || n.size == 0 || old_image.high > kExeStringsAddress ||
        s.size > 0 - kExeStringsAddress)
        return;
    const int64_t shift = run.new_at - run.old_at;
    const int64_t from = std::max<int64_t>({run.old_at, s.offset, int64_t{n.offset} - shift});
    const int64_t to = std::min<int64_t>(
        {run.old_at + run.length, int64_t{s.offset} + s.size, int64_t{n.offset} + n.size - shift});
    if (from >= to) return;
    const auto old_address = static_cast<uint32_t>(kExeStringsAddress + (from - s.offset));
    const auto new_address = static_cast<uint32_t>(kExeStringsAddress + (from + shift - n.offset));
    ranges->push_back({old_address, static_cast<uint32_t>(to - from), new_address - old_address});
}

// The `keep` longest ranges of `map` (the first of equal ones), in order of
// address, neighbours that move alike joined across their gap.
std::vector<Range> Longest(const std::vector<Range>& map, size_t keep) {
    std::vector<uint32_t> lengths;
    lengths.reserve(map.size());
    for (const Range& r : map)
        lengths.push_back(r.length);
    std::nth_element(lengths.begin(), lengths.begin() + static_cast<ptrdiff_t>(keep - 1),
                     lengths.end(), std::greater<uint32_t>());
    const uint32_t shortest = lengths[keep - 1];
    size_t longer = 0;  // ranges longer than `shortest`: all kept
    for (const Range& r : map)
        longer += r.length > shortest ? 1 : 0;
    size_t equal_left = keep - longer;
    std::vector<Range> kept;
    kept.reserve(keep);
    for (const Range& r : map) {
        if (r.length < shortest || (r.length == shortest && equal_left == 0)) continue;
        if (r.length == shortest) --equal_left;
        if (!kept.empty() && kept.back().move == r.move) {
            kept.back().length = r.start + r.length - kept.back().start;
            continue;
        }
        kept.push_back(r);
    }
    return kept;
}

// The map: ranges in order of address, none overlapping (the longer of two
// that would stands), neighbours that move alike joined across their gap.
std::vector<Range> MakeMap(const std::vector<Run>& runs, const ExeImage& old_image,
                           const ExeImage& new_image) {
    std::vector<Range> ranges;
    for (const Run& run : runs) {
        AddressRanges(run, old_image, new_image, &ranges);
        StringRanges(run, old_image, new_image, &ranges);
    }
    // What lies past the file's part of a segment (zero-filled data) moves with
    // the segment's end.
    if (old_image.segment_count == new_image.segment_count) {
        for (int i = 0; i < old_image.segment_count; ++i) {
            const ExeSegment& s = old_image.segments[i];
            const ExeSegment& n = new_image.segments[i];
            const uint32_t tail =
                std::min(s.memory_size - s.file_size, n.memory_size - n.file_size);
            if (tail == 0) continue;
            const uint32_t from = s.address + s.file_size, to = n.address + n.file_size;
            ranges.push_back({from, tail, to - from});
        }
    }
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) {
        return a.start != b.start ? a.start < b.start : a.length > b.length;
    });
    std::vector<Range> map;
    for (Range r : ranges) {
        if (!map.empty()) {
            Range& last = map.back();
            const uint64_t last_end = uint64_t{last.start} + last.length;
            if (uint64_t{r.start} + r.length <= last_end) continue;
            if (r.start < last_end) {
                const auto cut = static_cast<uint32_t>(last_end - r.start);
                r.start += cut;
                r.length -= cut;
            }
            if (r.move == last.move) {
                last.length = r.start + r.length - last.start;
                continue;
            }
        }
        map.push_back(r);
    }
    // A map with more ranges than the applier takes keeps its longest: the
    // addresses of the others stay unmapped, and references to them as they are.
    if (map.size() > kExeMaxRanges - 2) map = Longest(map, kExeMaxRanges - 2);
    // ELF: the unwind header's own address goes where it went, which the
    // addresses of its table count from.
    const bool elf =
        old_image.format == ExeFormat::kElfX64 || old_image.format == ExeFormat::kElfX86;
    if (!elf || old_image.address_table.size == 0 || new_image.address_table.size == 0) return map;
    const uint32_t base = old_image.address_base;
    std::vector<Range> with_base;
    with_base.reserve(map.size() + 2);
    bool placed = false;
    for (const Range& r : map) {
        if (!placed && r.start > base) {
            with_base.push_back({base, 1, new_image.address_base - base});
            placed = true;
        }
        if (base - r.start < r.length) {  // r holds the base: split round it
            if (base > r.start) with_base.push_back({r.start, base - r.start, r.move});
            with_base.push_back({base, 1, new_image.address_base - base});
            placed = true;
            if (r.start + r.length - base > 1)
                with_base.push_back({base + 1, r.start + r.length - base - 1, r.move});
            continue;
        }
        with_base.push_back(r);
    }
    if (!placed) with_base.push_back({base, 1, new_image.address_base - base});
    return with_base;
}

// The address that the plain reference `ref` of `data` names (a branch's or
// call's target, or an address): false for the tables' own kinds and for what
// lies outside the loaded image.
bool TargetOf(std::string_view data, const ExeImage& image, uint32_t ref, uint32_t* target) {
    const uint32_t offset = ExeRefOffset(ref);
    const uint32_t width = ExeRefWidth(image, ref);
    if (width > 8 || uint64_t{offset} + width > data.size()) return false;
    const auto* operand = reinterpret_cast<const uint8_t*>(data.data()) + offset;
    if (ExeRefKind(ref) == kExeRelative) {
        uint32_t here = 0;
        if (!ExeAddressOf(image, offset, &here)) return false;
        *target = here + 4 + platform::LoadLe32(operand);
        return *target >= image.low && *target < image.high;
    }
    if (width == 4 && offset - image.address_table.offset < image.address_table.size) return false;
    uint64_t value = platform::LoadLe32(operand);
    if (width == 8) value |= uint64_t{platform::LoadLe32(operand + 4)} << 32;
    const uint64_t address = value - image.base;
    if (address < image.low || address >= image.high) return false;
    *target = static_cast<uint32_t>(address);
    return true;
}

// True when the two bytes before the operands at `old_at` and `new_at` (an
// instruction's opcode or ModRM byte) are the same: a run that pairs its
// stretches only approximately may pair two unrelated instructions.
bool SameLeadIn(std::string_view old_data, uint32_t old_at, std::string_view new_data,
                uint32_t new_at) {
    constexpr uint32_t kLead = 2;
    if (old_at < kLead || new_at < kLead) return false;
    return old_data.compare(old_at - kLead, kLead, new_data.substr(new_at - kLead, kLead)) == 0;
}

// Where the map `map` sends `address`: false where it holds no range for it.
bool MapAddress(const std::vector<Range>& map, uint32_t address, uint32_t* mapped) {
    auto after = std::upper_bound(map.begin(), map.end(), address,
                                  [](uint32_t a, const Range& r) { return a < r.start; });
    if (after == map.begin()) return false;
    const Range& r = *(after - 1);
    if (address - r.start >= r.length) return false;
    *mapped = address + r.move;
    return true;
}

// Targets the map sends elsewhere than the new version's code says: where a
// run pairs a reference of the old file with one of the new at the same place,
// the two name corresponding targets. A target named so at least twice, by a
// majority of the pairs that name it, that the map does not already send there,
// gets a range of its own (one address long): every reference to a function or
// a datum that moved on its own is then predicted, however its neighbours moved.
std::vector<Range> AssociatedTargets(std::string_view old_data, std::string_view new_data,
                                     const ExeImage& old_image, const ExeImage& new_image,
                                     const std::vector<Run>& runs, const std::vector<Range>& map) {
    std::vector<Range> points;
    std::vector<uint32_t> old_refs, new_refs;
    if (!KeptReferences(old_data, old_image, &old_refs) ||
        !KeptReferences(new_data, new_image, &new_refs))
        return points;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // old target, new target
    try {
        for (const Run& run : runs) {
            if (run.old_at < 0 || run.old_at > kExeMaxOffset) continue;
            const int64_t shift = run.new_at - run.old_at;
            auto r = std::lower_bound(old_refs.begin(), old_refs.end(),
                                      static_cast<uint32_t>(run.old_at) << 1);
            for (; r != old_refs.end() && ExeRefOffset(*r) < run.old_at + run.length; ++r) {
                const int64_t new_offset = ExeRefOffset(*r) + shift;
                if (new_offset < 0 || new_offset > kExeMaxOffset) continue;
                const uint32_t word = static_cast<uint32_t>(new_offset) << 1 | ExeRefKind(*r);
                if (!std::binary_search(new_refs.begin(), new_refs.end(), word) ||
                    !SameLeadIn(old_data, ExeRefOffset(*r), new_data, ExeRefOffset(word)))
                    continue;
                uint32_t from = 0, to = 0;
                if (TargetOf(old_data, old_image, *r, &from) &&
                    TargetOf(new_data, new_image, word, &to))
                    pairs.emplace_back(from, to);
            }
        }
        std::vector<uint32_t>().swap(old_refs);
        std::vector<uint32_t>().swap(new_refs);
        std::sort(pairs.begin(), pairs.end());
        for (size_t i = 0; i < pairs.size();) {
            size_t end = i;
            size_t best = i, best_count = 0;
            while (end < pairs.size() && pairs[end].first == pairs[i].first) {
                size_t same = end;
                while (same < pairs.size() && pairs[same] == pairs[end])
                    ++same;
                if (same - end > best_count) {
                    best_count = same - end;
                    best = end;
                }
                end = same;
            }
            const uint32_t from = pairs[i].first, to = pairs[best].second;
            uint32_t mapped = 0;
            if (best_count >= 2 && best_count * 2 > end - i &&
                !(MapAddress(map, from, &mapped) && mapped == to))
                points.push_back({from, 1, to - from});
            i = end;
        }
    } catch (const std::bad_alloc&) {
        points.clear();
    }
    return points;
}

// The map `map` with the one-address ranges `points` (in order of address)
// laid over it, neighbours that move alike joined across their gap.
std::vector<Range> WithPoints(const std::vector<Range>& map, const std::vector<Range>& points) {
    std::vector<Range> out;
    out.reserve(map.size() + 2 * points.size());
    const auto put = [&out](const Range& r) {
        if (!out.empty() && out.back().move == r.move) {
            out.back().length = r.start + r.length - out.back().start;
            return;
        }
        out.push_back(r);
    };
    size_t p = 0;
    for (const Range& r : map) {
        uint32_t at = r.start;
        const uint64_t end = uint64_t{r.start} + r.length;
        for (; p < points.size() && points[p].start < end; ++p) {
            if (points[p].start > at) put({at, points[p].start - at, r.move});
            put(points[p]);
            if (points[p].start >= at) at = points[p].start + 1;
        }
        if (at < end) put({at, static_cast<uint32_t>(end - at), r.move});
    }
    for (; p < points.size(); ++p)
        put(points[p]);
    return out;
}

using platform::AppendLe32;

std::string EncodeTransform(ExeFormat format, ExeScan scan, uint32_t references,
                            const std::vector<Range>& map) {
    std::string out;
    AppendLe32(static_cast<uint32_t>(format), &out);
    AppendLe32(references, &out);
    AppendLe32(static_cast<uint32_t>(map.size()), &out);
    AppendLe32(static_cast<uint32_t>(scan), &out);
    uint32_t free_from = 0, move = 0;
    for (const Range& r : map) {
        PutVarint(r.start - free_from, &out);
        PutVarint(r.length, &out);
        const auto step = static_cast<int32_t>(r.move - move);
        PutVarint((static_cast<uint32_t>(step) << 1) ^ static_cast<uint32_t>(step >> 31), &out);
        free_from = r.start + r.length;
        move = r.move;
    }
    return out;
}

// Whether `exe` takes fewer bytes than `bytes` as a package stores them
// (LZMA, as StoredPatchSize): both compressed at once, each given up as soon
// as it passes the size the other came out at. At most one is given up: the
// first to finish was measured whole.
bool ExeStoredSmaller(std::string_view exe, std::string_view bytes) {
    std::atomic<size_t> exe_size{SIZE_MAX}, bytes_size{SIZE_MAX};
    bool exe_whole = false;
    const auto measure = [](std::string_view patch, const std::atomic<size_t>* other,
                            std::atomic<size_t>* size) {
        LzmaCompressed packed;
        if (!LzmaRaw(patch, false, &packed, SIZE_MAX, {}, other)) {
            size->store(patch.size());  // as StoredPatchSize, without memory to compress
            return true;
        }
        if (!packed.complete) return false;
        size->store(packed.data.size());
        return true;
    };
    std::thread side;
    try {
        side = std::thread([&] { exe_whole = measure(exe, &bytes_size, &exe_size); });
    } catch (const std::system_error&) {
        exe_whole = measure(exe, &bytes_size, &exe_size);
    }
    const bool bytes_whole = measure(bytes, &exe_size, &bytes_size);
    if (side.joinable()) side.join();
    if (!exe_whole) return false;
    return !bytes_whole || exe_size.load() < bytes_size.load();
}

// Which of two patches is the smaller, told by a quick deflate alone where it
// can be: -1 when `exe` comes out more than a fifth smaller than `bytes` under
// deflate at level 1, 1 when `bytes` does, 0 when they are closer than that (or
// memory is short), and LZMA must measure them. The two order two patches of
// one pair alike when they differ that much (on the win32 pair: 45.3 against
// 99.9 KB at level 1, 20.4 against 46.3 KB under LZMA; win64 0.26 and 0.18 of
// the byte-level patch), and level 1 takes a tenth of LZMA's time.
int DeflateOrder(std::string_view exe, std::string_view bytes) {
    Deflated exe_packed, bytes_packed;
    if (!DeflateRaw(exe, 1, &exe_packed) || !DeflateRaw(bytes, 1, &bytes_packed)) return 0;
    const uint64_t e = exe_packed.data.size(), b = bytes_packed.data.size();
    if (e * 5 < b * 4) return -1;
    if (b * 5 < e * 4) return 1;
    return 0;
}

}  // namespace

bool PatchKindOf(std::string_view patch, PatchKind* kind) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(patch.data());
    if (IsExePatch(bytes, patch.size()) || IsWindowedPatch(bytes, patch.size())) {
        *kind = KindOfPatch(bytes, patch.size());
        return true;
    }
    if (patch.size() >= kPatchMagicLength &&
        std::memcmp(bytes, kPatchMagic, kPatchMagicLength) == 0) {
        *kind = PatchKind::kBytes;
        return true;
    }
    return false;
}

namespace {

// What the executable-aware patch of a pair takes from the byte-level patch:
// the map, and the old file's references as the applier will list them.
struct ExePlan {
    std::string encoded;  // the transform block
    ExeTransform transform;
    ExeReferences references;
    int64_t memory = 0;  // what the transform and the references take
};

// The runs that make the map: the differ's, from the old program to the new one,
// both with their code's operands zeroed in place for the time of the match,
// with `held` bytes held beside the two files. False with a reason when memory
// cannot be had; the files are as they were either way.
bool MapRuns(std::string* old_data, std::string* new_data, const ExeImage& old_image,
             const ExeImage& new_image, int64_t held, std::vector<Run>* runs, std::string* error,
             const ProgressFn& progress) {
    std::vector<Triple> triples;
    SavedOperands old_saved, new_saved;
    bool matched = false;
    if (ZeroCodeOperands(old_data, old_image, &old_saved)) {
        if (ZeroCodeOperands(new_data, new_image, &new_saved)) {
            const auto saved =
                static_cast<int64_t>(old_saved.bytes.size() + new_saved.bytes.size() +
                                     4 * (old_saved.refs.size() + new_saved.refs.size()));
            matched = MatchFiles(*old_data, *new_data, held + saved, &triples, error, progress);
            RestoreOperands(new_saved, new_image, new_data);
        } else {
            *error = "not enough memory to compare the programs";
        }
        RestoreOperands(old_saved, old_image, old_data);
    } else {
        *error = "not enough memory to compare the programs";
    }
    if (!matched) return false;
    try {
        *runs = RunsOf(triples);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory to compare the programs";
        return false;
    }
    return true;
}

// Reads both programs and makes the plan. False with an empty `*error` when
// either is not a program the applier understands or passes its limits; with a
// reason when memory cannot be had.
bool PlanExePatch(std::string* old_buffer, std::string* new_buffer, int64_t held, ExePlan* plan,
                  std::string* error, const ProgressFn& progress) {
    error->clear();
    const std::string_view old_data = *old_buffer, new_data = *new_buffer;
    MemoryFile old_file(old_data), new_file(new_data);
    const auto old_size = static_cast<int64_t>(old_data.size());
    ExeImage old_image, new_image;
    if (!ReadExeImage(old_file, old_size, &old_image) ||
        !ReadExeImage(new_file, static_cast<int64_t>(new_data.size()), &new_image) ||
        old_image.format != new_image.format)
        return false;
    // The second scan only where it finds more: patches of other programs stay
    // readable by installers that know only the first.
    const ExeScan scan = old_image.address_table.size != 0 || old_image.coff_symbols.size != 0
                             ? ExeScan::kTables
                             : ExeScan::kCode;
    LimitExeScan(scan, &old_image);
    LimitExeScan(scan, &new_image);
    std::vector<Run> runs;
    if (!MapRuns(old_buffer, new_buffer, old_image, new_image, held, &runs, error, progress))
        return false;
    std::vector<Range> map = MakeMap(runs, old_image, new_image);
    std::vector<Range> with_targets =
        WithPoints(map, AssociatedTargets(old_data, new_data, old_image, new_image, runs, map));
    std::vector<Run>().swap(runs);
    if (with_targets.size() <= kExeMaxRanges) map.swap(with_targets);
    if (map.size() > kExeMaxRanges) return false;

    // The references are counted here, and listed (as the applier will) when
    // the projection is made.
    uint32_t found = 0, kept = 0;
    if (!FindExeReferences(old_file, old_size, old_image, nullptr, 0, &found, &kept)) return false;
    if (found > kExeMaxReferences) return false;
    plan->references.image = old_image;
    plan->encoded = EncodeTransform(old_image.format, scan, found, map);
    if (static_cast<int64_t>(plan->encoded.size()) > kExeMaxTransformSize) return false;
    if (ReadExeTransform(reinterpret_cast<const uint8_t*>(plan->encoded.data()),
                         plan->encoded.size(), &plan->transform) != ExeOutcome::kReady) {
        *error = "internal error: the map of the old file's addresses does not read back";
        return false;
    }
    plan->memory = static_cast<int64_t>(plan->encoded.size() + ExeWorkingMemory(plan->transform));
    return true;
}

// Calls `visit(offset, width)` for each reference of the old file in `plan`
// (listed), in the list's order, that lies wholly inside its `size` bytes.
template <typename Visit>
void ForEachOperand(const ExePlan& plan, size_t size, Visit visit) {
    const ExeRefList& list = plan.references.list;
    uint32_t block = 0;
    for (uint32_t r = 0; r < list.count; ++r) {
        const uint32_t word = list.Word(r, &block);
        const uint32_t offset = ExeRefOffset(word);
        const uint32_t width = ExeRefWidth(plan.references.image, word);
        if (uint64_t{offset} + width <= size) visit(offset, width);
    }
}

// Projects the old file `*buffer` in place, as ExeProjection reads it, keeping
// the operands of its references as they were in `*saved` (a few bytes per
// reference, where a copy would take the file's size again). False with a
// reason when memory cannot be had or the projection cannot be read.
bool ProjectInPlace(std::string* buffer, const ExePlan& plan, std::string* saved,
                    std::string* error) {
    size_t bytes = 0;
    ForEachOperand(plan, buffer->size(), [&](uint32_t, uint32_t width) { bytes += width; });
    try {
        saved->clear();
        saved->reserve(bytes);
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the projection of the old file";
        return false;
    }
    ForEachOperand(plan, buffer->size(),
                   [&](uint32_t offset, uint32_t width) { saved->append(*buffer, offset, width); });
    // Each piece is written back only once the next one is read: reading a
    // piece looks back at the operand that reaches into it, which must still
    // be as it was. Pieces but the last are 16 KiB, far wider than an operand.
    const auto size = static_cast<int64_t>(buffer->size());
    MemoryFile raw(*buffer);
    ExeProjection projection(raw, size, plan.transform, plan.references);
    std::string piece;
    int64_t piece_at = 0;
    for (int64_t at = 0; at < size;) {
        const uint8_t* data;
        const int64_t n = projection.View(at, size - at, &data);
        if (n <= 0) {
            *error = "internal error: the old file's projection cannot be read";
            return false;
        }
        buffer->replace(static_cast<size_t>(piece_at), piece.size(), piece);
        piece.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        piece_at = at;
        at += n;
    }
    buffer->replace(static_cast<size_t>(piece_at), piece.size(), piece);
    return true;
}

// Puts back what ProjectInPlace kept.
void UnprojectInPlace(const std::string& saved, const ExePlan& plan, std::string* buffer) {
    size_t at = 0;
    ForEachOperand(plan, buffer->size(), [&](uint32_t offset, uint32_t width) {
        buffer->replace(offset, width, saved, at, width);
        at += width;
    });
}

// The triples of the patch of `plan`: the old file's references listed (into
// `plan`), the old file projected, then today's differ from the projection to
// the new file, with `held` bytes held beside the two files and the projection
// (the old file itself, and what the caller keeps). The projection is a copy,
// given up before this returns, or, where `in_place` is the old file's buffer
// (`old_data`: nothing else reads it meanwhile), made in that buffer and undone
// before this returns. False with an empty `*error` when the references are too
// many to list.
bool ProjectedTriples(std::string_view old_data, std::string_view new_data, ExePlan& plan,
                      int64_t held, std::string* in_place, std::vector<Triple>* triples,
                      std::string* error, const ProgressFn& progress) {
    error->clear();
    MemoryFile old_file(old_data);
    const auto old_size = static_cast<int64_t>(old_data.size());
    const ExeListOutcome listed =
        ListExeReferences(old_file, old_size, plan.references.image, plan.transform.reference_count,
                          &plan.references.list);
    if (listed == ExeListOutcome::kNoMemory) {
        *error = "not enough memory for the references of the old file";
        return false;
    }
    if (listed != ExeListOutcome::kListed) return false;
    if (in_place != nullptr) {
        std::string saved;
        if (!ProjectInPlace(in_place, plan, &saved, error)) {
            UnprojectInPlace(saved, plan, in_place);
            return false;
        }
        const bool matched =
            MatchFiles(*in_place, new_data, held + plan.memory, triples, error, progress);
        UnprojectInPlace(saved, plan, in_place);
        return matched;
    }
    // The projection, read front to back as the applier would read it.
    std::string projected;
    try {
        projected.reserve(old_data.size());
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the projection of the old file";
        return false;
    }
    ExeProjection projection(old_file, old_size, plan.transform, plan.references);
    for (int64_t at = 0; at < old_size;) {
        const uint8_t* data;
        const int64_t n = projection.View(at, old_size - at, &data);
        if (n <= 0) {
            *error = "internal error: the old file's projection cannot be read";
            return false;
        }
        projected.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        at += n;
    }
    return MatchFiles(projected, new_data, held + plan.memory, triples, error, progress);
}

// What comes before the blocks of the executable-aware patch of `triples`:
// today's header with this kind's magic and the old file's own digest, then
// the transform.
std::string ExePatchHead(const std::vector<Triple>& triples, std::string_view old_data,
                         std::string_view new_data, const std::string& encoded) {
    std::string head = TriplePatchHeader(
        BlockSizesOf(triples), static_cast<int64_t>(old_data.size()), Sha1Hex(old_data), new_data);
    head.replace(0, kPatchMagicLength, kExePatchMagic, kPatchMagicLength);
    uint8_t size_bytes[kPatchIntSize];
    WritePatchInt(static_cast<int64_t>(encoded.size()), size_bytes);
    head.append(reinterpret_cast<const char*>(size_bytes), kPatchIntSize);
    head += encoded;
    return head;
}

// Makes the patch of `plan` (ProjectedTriples, then the patch written from its
// triples, its difference block read through the projection). False as
// ProjectedTriples.
bool FinishExePatch(std::string_view old_data, std::string_view new_data, ExePlan& plan,
                    int64_t held, std::string* patch, std::string* error,
                    const ProgressFn& progress) {
    std::vector<Triple> triples;
    if (!ProjectedTriples(old_data, new_data, plan, held, nullptr, &triples, error, progress))
        return false;
    const auto old_size = static_cast<int64_t>(old_data.size());
    MemoryFile raw(old_data);
    ExeProjection projection(raw, old_size, plan.transform, plan.references);
    TriplePatchStream stream(ExePatchHead(triples, old_data, new_data, plan.encoded), triples,
                             projection, old_size, new_data);
    if (!ReadTriplePatch(stream, patch, error)) return false;
    std::string why;
    if (!CheckAnyPatch(*patch, old_data, nullptr, &why)) {
        patch->clear();
        *error = "internal error: the generated patch failed its check (" + why + ")";
        return false;
    }
    return true;
}

// FinishExePatch for a large pair, whose patch is never held whole (and whose
// old file is projected in its buffer): proven with
// the installer's streaming applier, its blocks made as they are read, then
// compressed as LzmaRaw would compress it, stopped once longer than `limit`
// (`*packed` is then not complete). `*size` is the patch's size.
bool FinishPackedExePatch(std::string* old_buffer, std::string_view new_data, ExePlan& plan,
                          int64_t held, size_t limit, LzmaCompressed* packed, uint64_t* size,
                          std::string* error, const ProgressFn& progress) {
    const std::string_view old_data = *old_buffer;
    std::vector<Triple> triples;
    if (!ProjectedTriples(old_data, new_data, plan, held, old_buffer, &triples, error, progress))
        return false;
    const auto* old_bytes = reinterpret_cast<const uint8_t*>(old_data.data());
    const auto old_size = static_cast<int64_t>(old_data.size());
    const std::string head = ExePatchHead(triples, old_data, new_data, plan.encoded);
    const TripleBlockSizes sizes = BlockSizesOf(triples);
    const uint64_t length =
        head.size() + static_cast<uint64_t>(sizes.control + sizes.diff + sizes.extra);
    PatchHeader header;
    int64_t transform_size = 0;
    if (!ReadExePatchHeader(reinterpret_cast<const uint8_t*>(head.data()), length, &header,
                            &transform_size)) {
        *error = "internal error: the generated patch's header is refused";
        return false;
    }
    // The applier prepares its own map and references from the transform, as
    // the installer does.
    const StreamApplier apply = [&](const PatchSources& blocks, NewFileSink* sink) {
        return ApplyExePatchStreams(
            header, reinterpret_cast<const uint8_t*>(head.data()) + kExePatchHeaderSize,
            transform_size, ExeInnerLength(length, transform_size), blocks, old_bytes,
            static_cast<int32_t>(old_size), sink);
    };
    MemoryOldFile raw(old_bytes);
    ExeProjection projection(raw, old_size, plan.transform, plan.references);
    if (!ProveTriples(triples, projection, old_size, new_data, header.new_digest, apply, error))
        return false;
    TriplePatchStream stream(head, triples, projection, old_size, new_data);
    if (!LzmaRawFrom(stream, stream.size(), false, packed, limit)) {
        *error = "not enough memory to compress the patch";
        return false;
    }
    *size = stream.size();
    return true;
}

// Pairs this large (both files together) are patched with less beside them:
// the byte-level patch is kept compressed while the executable-aware one is
// made, and given back only where it is the smaller.
constexpr size_t kLeanFrom = size_t{256} << 20;

// Pairs smaller than this (both files) make their two patches side by side: two
// differs' indexes and patches then fit beside the files well within the
// differ's memory.
constexpr size_t kSideBySideBelow = size_t{96} << 20;
// The windowed patch is tried for new files of this size and more (below it,
// its chunk's dictionary holds most of the old file anyway, and the others do
// well enough).
constexpr size_t kWindowedFrom = size_t{1} << 20;

}  // namespace

bool MakeExePatch(std::string* old_buffer, std::string* new_buffer, std::string_view byte_patch,
                  std::string* patch, std::string* error, const ProgressFn& progress) {
    const std::string_view old_data = *old_buffer, new_data = *new_buffer;
    ExePlan plan;
    if (!PlanExePatch(old_buffer, new_buffer, static_cast<int64_t>(byte_patch.size()), &plan, error,
                      progress))
        return false;
    const auto held = static_cast<int64_t>(old_data.size() + byte_patch.size());
    return FinishExePatch(old_data, new_data, plan, held, patch, error, progress);
}

size_t StoredPatchSize(std::string_view patch) {
    LzmaCompressed packed;
    if (!LzmaRaw(patch, false, &packed)) return patch.size();
    return packed.data.size();
}

namespace {

// SELFPATCH_DIFF_LEAN=1 takes the large pairs' way for any pair (tests compare
// the two).
bool LeanForced() {
    const char* lean = std::getenv("SELFPATCH_DIFF_LEAN");
    return lean != nullptr && lean[0] == '1';
}

// Gives back a patch that was kept as a .lzma file, decoded in its place.
// False with a reason when it does not decode or memory is short.
bool Unpack(const std::string& packed, std::string* patch, std::string* error) {
    uint64_t size = 0;
    std::string why = "its size is not stated";
    if (LzmaFileStatedSize(packed, &size)) {
        try {
            patch->resize(static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            *error = "not enough memory for the patch";
            return false;
        }
        if (LzmaFileDecodeInto(packed, reinterpret_cast<uint8_t*>(patch->data()), patch->size(), {},
                               &why))
            return true;
    }
    std::string().swap(*patch);
    *error = "internal error: a patch kept compressed does not decompress (" + why + ")";
    return false;
}

// The patch in hand: `*patch`, or, where only its .lzma file `packed` is kept,
// that file decoded. False as Unpack.
bool GiveBack(const std::string& packed, std::string* patch, std::string* error) {
    return !patch->empty() || Unpack(packed, patch, error);
}

// The head of a patch kept as the .lzma file `packed`, as much as CopiesOfPatchHead
// and TransformOfPatch read (its header, transform and control block), decoded
// into `*head`; `*length` is the whole patch's. False with a reason when it does
// not decode or memory is short.
bool PackedHead(const std::string& packed, uint64_t* length, std::string* head,
                std::string* error) {
    std::string why = "its size is not stated";
    if (LzmaFileStatedSize(packed, length)) {
        // The header first, which tells how far the control block goes.
        const auto header_size =
            static_cast<size_t>(std::min<uint64_t>(*length, kExePatchHeaderSize));
        if (LzmaFileDecodePrefix(packed, header_size, head, &why)) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(head->data());
            PatchHeader header;
            int64_t transform_size = 0;
            uint64_t end = header_size;
            if (IsExePatch(bytes, head->size()) &&
                ReadExePatchHeader(bytes, *length, &header, &transform_size))
                end = kExePatchHeaderSize + static_cast<uint64_t>(transform_size);
            else if (ReadPatchHeader(bytes, *length, &header))
                end = kPatchHeaderSize;
            end = std::min<uint64_t>(*length, end + static_cast<uint64_t>(header.control_size));
            if (LzmaFileDecodePrefix(packed, static_cast<size_t>(end), head, &why)) return true;
        }
    }
    *error = "internal error: a patch kept compressed does not decompress (" + why + ")";
    return false;
}

// MakeBestPatch for a large pair: the map is made first, while nothing else is
// held; then today's patch and the executable-aware one, neither held whole
// (each is compressed as it is made, the second stopped once it is no smaller).
// The smaller is given back as its .lzma file alone, in `*packed`, `*patch`
// left empty: the windowed stage reads its head, and decodes the rest only
// where it keeps it. For a file that is no program, `*patch` is today's patch
// and `*packed` empty.
bool MakeLargeBestPatch(std::string* old_buffer, std::string* new_buffer, bool forced,
                        std::string* patch, PatchKind* kind, std::string* packed,
                        std::string* error, const ProgressFn& progress) {
    const std::string_view old_data = *old_buffer, new_data = *new_buffer;
    ExePlan plan;
    const bool planned = PlanExePatch(old_buffer, new_buffer, 0, &plan, error, progress);
    if (!planned && !error->empty()) return false;
    if (!planned) return MakePatchBeside(old_data, new_data, 0, patch, error, progress);
    if (!MakePackedPatch(old_data, new_data, static_cast<int64_t>(plan.encoded.size()), packed,
                         error, progress))
        return false;
    packed->shrink_to_fit();
    // The .lzma file's stream, as StoredPatchSize measures it, is all but its
    // properties and size.
    const size_t bytes_raw = packed->size() - (lzma::kPropertiesSize + 8);
    LzmaCompressed exe;
    uint64_t exe_size = 0;
    const auto held = static_cast<int64_t>(old_data.size() + packed->size());
    if (!FinishPackedExePatch(old_buffer, new_data, plan, held, forced ? SIZE_MAX : bytes_raw, &exe,
                              &exe_size, error, progress))
        return error->empty();
    if (!exe.complete || (!forced && exe.data.size() >= bytes_raw)) return true;
    if (!LzmaFileOf(exe, exe_size, packed)) {
        *error = "not enough memory for the patch";
        return false;
    }
    *kind = PatchKind::kExecutable;
    return true;
}

// Today's patch and, for programs, the executable-aware one: the smaller.
// `*packed` as MakeLargeBestPatch gives it for a large pair, else empty.
bool MakeBestOfTwo(std::string* old_buffer, std::string* new_buffer, const std::string& force,
                   std::string* patch, PatchKind* kind, std::string* packed, std::string* error,
                   const ProgressFn& progress) {
    const std::string_view old_data = *old_buffer, new_data = *new_buffer;
    *kind = PatchKind::kBytes;
    if (old_data.size() + new_data.size() >= kLeanFrom || LeanForced())
        return MakeLargeBestPatch(old_buffer, new_buffer, force == "executable", patch, kind,
                                  packed, error, progress);
    // The map first (it changes the buffers while it matches them); then both
    // patches, which only read them, side by side where a thread can be had:
    // each differ sorts its old file's suffixes on one core.
    ExePlan plan;
    if (!PlanExePatch(old_buffer, new_buffer, 0, &plan, error, progress)) {
        // Not a program the applier understands: today's patch serves. A real
        // failure is a failure too.
        return error->empty() && MakePatch(old_data, new_data, patch, error, progress);
    }
    std::string exe, exe_error;
    bool exe_made = false;
    const auto held = static_cast<int64_t>(old_data.size() + 2 * new_data.size());
    const auto make_exe = [&] {
        exe_made = FinishExePatch(old_data, new_data, plan, held, &exe, &exe_error, {});
    };
    std::thread beside;
    if (old_data.size() + new_data.size() < kSideBySideBelow) {
        try {
            beside = std::thread(make_exe);
        } catch (const std::system_error&) {
        }
    }
    const bool bytes_made = MakePatch(old_data, new_data, patch, error, progress);
    if (beside.joinable())
        beside.join();
    else if (bytes_made)
        make_exe();
    if (!bytes_made) return false;
    if (!exe_made) {
        // Too many references to list: today's patch serves. A real failure of
        // the second differ is a failure too.
        *error = exe_error;
        return error->empty();
    }
    bool smaller = force == "executable";
    if (!smaller) {
        // Deflated first; where that does not tell, compressed side by side
        // where a thread can be had (compressing is most of the time left), each
        // stopping as soon as it is longer than the other came out.
        const int order = DeflateOrder(exe, *patch);
        smaller = order < 0 || (order == 0 && ExeStoredSmaller(exe, *patch));
    }
    if (smaller) {
        patch->swap(exe);
        *kind = PatchKind::kExecutable;
    }
    return true;
}

// The transform block of the executable-aware patch of `length` bytes whose
// head (its header and transform at least) is `head`. False with a reason when
// memory cannot be had or the head is unsound.
bool TransformOfPatch(std::string_view head, uint64_t length, std::string* transform,
                      std::string* error) {
    PatchHeader header;
    int64_t transform_size = 0;
    if (head.size() < kExePatchHeaderSize ||
        !ReadExePatchHeader(reinterpret_cast<const uint8_t*>(head.data()), length, &header,
                            &transform_size) ||
        static_cast<uint64_t>(transform_size) > head.size() - kExePatchHeaderSize) {
        *error = "internal error: the executable-aware patch's header is refused";
        return false;
    }
    try {
        transform->assign(head.substr(kExePatchHeaderSize, static_cast<size_t>(transform_size)));
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the transform";
        return false;
    }
    return true;
}

// The windowed patch made from the copies of `*patch` (of the other kinds),
// taken in its place where it is smaller as the package stores it, or always
// when `forced`. False with a reason when it cannot be made for want of memory.
bool TryWindowed(std::string_view old_data, std::string_view new_data, bool forced,
                 std::string* patch, PatchKind* kind, std::string* kept, std::string* error) {
    // A large pair's patch in hand is its .lzma file alone (`*kept`, `*patch`
    // empty): its head and control block are enough here, and the rest is
    // decoded only where it is kept.
    std::string packed;
    packed.swap(*kept);
    std::string head;
    std::string_view in_hand = *patch;
    uint64_t length = patch->size();
    const bool only_packed = patch->empty() && !packed.empty();
    if (only_packed && !PackedHead(packed, &length, &head, error)) return false;
    if (only_packed) in_hand = head;
    std::vector<Copy> copies;
    int64_t extra = 0;
    if (!CopiesOfPatchHead(in_hand, length, static_cast<int64_t>(old_data.size()), &copies, &extra))
        return GiveBack(packed, patch, error);
    // Where the patch stores much of the new file as new bytes, or copies it in
    // short pieces (a triple for every 64 bytes or less), the new file is far
    // from the old one; elsewhere the windowed patch would not pay for its time.
    if (!forced &&
        (new_data.size() < kWindowedFrom || (static_cast<uint64_t>(extra) * 16 < new_data.size() &&
                                             copies.size() * 64 < new_data.size())))
        return GiveBack(packed, patch, error);
    // Copies of an executable-aware patch come from the projection: the
    // dictionaries are read from it too, so that moved code matches there with
    // its references already rewritten.
    std::string transform;
    if (*kind == PatchKind::kExecutable && !TransformOfPatch(in_hand, length, &transform, error))
        return false;
    std::string().swap(head);
    // The patch in hand is measured while the windowed one is made. A large pair
    // makes it on one thread, with the patch in hand kept only compressed, for
    // memory (each encoder takes about 11 bytes per byte of its window); the
    // patch is given back where it is the smaller.
    const bool large = old_data.size() + new_data.size() >= kLeanFrom || LeanForced();
    size_t current = SIZE_MAX;
    const auto measure = [&] { current = StoredPatchSize(*patch); };
    std::thread beside;
    if (large && !forced) {
        if (packed.empty() && !LzmaFileCompress(*patch, &packed)) {
            *error = "not enough memory to compress the patch";
            return false;
        }
        // The .lzma file's stream, as StoredPatchSize measures it, is all but
        // its properties and size.
        current = packed.size() - (lzma::kPropertiesSize + 8);
        std::string().swap(*patch);
    } else if (!forced && !only_packed) {
        try {
            beside = std::thread(measure);
        } catch (const std::system_error&) {
        }
    }
    std::string windowed;
    const bool made = MakeWindowedPatch(old_data, new_data, std::move(copies), transform,
                                        large ? 1 : 2, &windowed, error);
    if (beside.joinable())
        beside.join();
    else if (made && !forced && !large)
        measure();
    if (!made) return false;
    if (!forced && windowed.size() >= current) return GiveBack(packed, patch, error);
    // It is LZMA already: a package stores it as it is.
    patch->swap(windowed);
    *kind = PatchKind::kWindowed;
    return true;
}

}  // namespace

bool MakeBestPatch(std::string* old_buffer, std::string* new_buffer, std::string* patch,
                   PatchKind* kind, std::string* error, const ProgressFn& progress) {
    *kind = PatchKind::kBytes;
    // SELFPATCH_DIFF_KIND=bytes leaves the other kinds out, =executable takes
    // that kind wherever it can be made, =windowed makes the windowed patch
    // wherever it can (benchmarks and tests compare the kinds).
    const char* forced = std::getenv("SELFPATCH_DIFF_KIND");
    const std::string force = forced != nullptr ? forced : "";
    if (force == "bytes") return MakePatch(*old_buffer, *new_buffer, patch, error, progress);
    std::string packed;
    if (!MakeBestOfTwo(old_buffer, new_buffer, force, patch, kind, &packed, error, progress))
        return false;
    if (force == "executable" && *kind == PatchKind::kExecutable)
        return GiveBack(packed, patch, error);
    return TryWindowed(*old_buffer, *new_buffer, force == "windowed", patch, kind, &packed, error);
}

bool CheckAnyPatch(std::string_view patch, std::string_view old_data, std::string* result,
                   std::string* error) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(patch.data());
    if (IsWindowedPatch(bytes, patch.size())) {
        WindowedHeader windowed;
        if (!ReadWindowedPatchHeader(bytes, patch.size(), &windowed)) {
            *error = "is not a patch (too short, wrong magic or impossible sizes)";
            return false;
        }
        return CheckPatchWith(patch, windowed.fields, &ApplyWindowedPatchToSink, old_data, result,
                              error);
    }
    if (!IsExePatch(bytes, patch.size())) return CheckPatch(patch, old_data, result, error);
    PatchHeader header;
    int64_t transform_size = 0;
    if (!ReadExePatchHeader(bytes, patch.size(), &header, &transform_size)) {
        *error = "is not a patch (too short, wrong magic or impossible sizes)";
        return false;
    }
    return CheckPatchWith(patch, header, &ApplyExePatchToSink, old_data, result, error);
}

}  // namespace sp::vendor
