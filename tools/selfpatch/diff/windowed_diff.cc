#include "diff/windowed_diff.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "diff/compress.h"
#include "diff/diff.h"
#include "diff/varint.h"
#include "digest/crypto_utils.h"
#include "patch/exe_patch.h"
#include "patch/patch.h"
#include "patch/windowed_patch.h"

namespace sp::vendor {
namespace {

// Each stretch copied from is widened by up to this much on both sides, as far
// as the dictionary has room: the new code between two copies most often
// resembles the old code around them.
constexpr int64_t kWiden = int64_t{64} << 10;
// Stretches closer than this are joined into one piece (the bytes between them
// are as likely to be copied from as the margins).
constexpr int64_t kJoin = int64_t{4} << 10;

// A stretch of the old file, and how many new bytes are copied from it.
struct Piece {
    int64_t start, end, weight;
};

// A chosen piece as it waits for its chunk's turn: the dictionaries of all the
// chunks are chosen before any is encoded (so that the copies can be given up),
// and a large pair's take millions of pieces.
struct Span {
    uint32_t start, length;
};

// Sorts `pieces` by their start and joins those that overlap or lie closer than
// `gap`.
void Join(std::vector<Piece>* pieces, int64_t gap) {
    std::sort(pieces->begin(), pieces->end(),
              [](const Piece& x, const Piece& y) { return x.start < y.start; });
    size_t joined = 0;
    for (const Piece& p : *pieces) {
        if (joined > 0 && p.start <= (*pieces)[joined - 1].end + gap) {
            Piece& last = (*pieces)[joined - 1];
            last.end = std::max(last.end, p.end);
            last.weight += p.weight;
        } else {
            (*pieces)[joined++] = p;
        }
    }
    pieces->resize(joined);
}

// The pieces of the old file that chunk [start, end) of the new file takes as its
// dictionary, in the order of the old file: the stretches its copies come from,
// joined, the most copied from first while they fit in `limit` (one that does
// not fit whole keeps its middle), then widened on both sides while there is
// room.
std::vector<Span> ChooseDictionary(const std::vector<Copy>& copies, int64_t old_size, int64_t start,
                                   int64_t end, int64_t limit) {
    std::vector<Piece> pieces;
    auto it = std::lower_bound(copies.begin(), copies.end(), start, [](const Copy& c, int64_t at) {
        return int64_t{c.new_at} + c.length <= at;
    });
    for (; it != copies.end() && it->new_at < end; ++it) {
        const int64_t from = std::max<int64_t>(it->new_at, start);
        const int64_t to = std::min<int64_t>(int64_t{it->new_at} + it->length, end);
        if (to <= from) continue;
        const int64_t old_from = int64_t{it->old_at} + (from - it->new_at);
        pieces.push_back({old_from, old_from + (to - from), to - from});
    }
    Join(&pieces, kJoin);
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& x, const Piece& y) { return x.weight > y.weight; });
    int64_t total = 0;
    size_t kept = 0;
    for (Piece p : pieces) {
        if (total >= limit) break;
        const int64_t over = (p.end - p.start) - (limit - total);
        if (over > 0) {
            p.start += over / 2;
            p.end = p.start + (limit - total);
        }
        total += p.end - p.start;
        pieces[kept++] = p;
    }
    pieces.resize(kept);
    if (kept > 0) {
        const int64_t widen =
            std::min<int64_t>(kWiden, (limit - total) / static_cast<int64_t>(2 * kept));
        for (Piece& p : pieces) {
            p.start = std::max<int64_t>(p.start - widen, 0);
            p.end = std::min<int64_t>(p.end + widen, old_size);
        }
        // Widened pieces may now overlap: joined, they take no more than before.
        Join(&pieces, 0);
    }
    std::vector<Span> spans(pieces.size());
    for (size_t i = 0; i < pieces.size(); ++i)
        spans[i] = {static_cast<uint32_t>(pieces[i].start),
                    static_cast<uint32_t>(pieces[i].end - pieces[i].start)};
    return spans;
}

// Appends old[start, end), as `source` reads it, to `*out`. False when it
// cannot be read.
bool AppendOld(OldFileSource& source, int64_t start, int64_t end, std::string* out) {
    while (start < end) {
        const uint8_t* data;
        const int64_t n = source.View(start, end - start, &data);
        if (n <= 0 || n > end - start) return false;
        out->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
        start += n;
    }
    return true;
}

// One chunk as the patch holds it: its pieces, its stream's size and the stream.
bool EncodeChunk(OldFileSource& source, std::string_view chunk, const std::vector<Span>& pieces,
                 uint32_t window, std::string* buffer, std::string* out, std::string* properties) {
    buffer->clear();
    out->clear();
    PutVarint(static_cast<uint32_t>(pieces.size()), out);
    int64_t previous_end = 0;
    for (const Span& p : pieces) {
        const int64_t end = int64_t{p.start} + p.length;
        PutVarint(static_cast<uint32_t>(p.start - previous_end), out);
        PutVarint(p.length, out);
        if (!AppendOld(source, p.start, end, buffer)) return false;
        previous_end = end;
    }
    const size_t preset = buffer->size();
    buffer->append(chunk);
    LzmaCompressed stream;
    if (!LzmaRawAfterPreset(*buffer, preset, window, &stream) || stream.data.size() > UINT32_MAX)
        return false;
    PutVarint(static_cast<uint32_t>(stream.data.size()), out);
    out->append(stream.data);
    *properties = stream.properties;
    return true;
}

}  // namespace

bool CopiesOfPatch(std::string_view patch, int64_t old_size, std::vector<Copy>* copies,
                   int64_t* extra_size) {
    return CopiesOfPatchHead(patch, patch.size(), old_size, copies, extra_size);
}

bool CopiesOfPatchHead(std::string_view head, uint64_t length, int64_t old_size,
                       std::vector<Copy>* copies, int64_t* extra_size) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(head.data());
    PatchHeader header;
    size_t control = kPatchHeaderSize;
    if (length < head.size() || head.size() < kPatchHeaderSize) return false;
    if (IsExePatch(bytes, head.size())) {
        int64_t transform_size = 0;
        if (head.size() < kExePatchHeaderSize) return false;
        if (!ReadExePatchHeader(bytes, length, &header, &transform_size)) return false;
        control = kExePatchHeaderSize + static_cast<size_t>(transform_size);
    } else if (!ReadPatchHeader(bytes, length, &header)) {
        return false;
    }
    if (control > head.size() || static_cast<uint64_t>(header.control_size) > head.size() - control)
        return false;
    copies->clear();
    *extra_size = 0;
    int64_t new_at = 0, old_at = 0;
    const uint8_t* triple = bytes + control;
    for (int64_t i = 0; i < header.control_size / int64_t{kPatchTripleSize}; ++i) {
        const int64_t diff = ReadPatchInt(triple), extra = ReadPatchInt(triple + 8);
        const int64_t seek = ReadPatchInt(triple + 16);
        triple += kPatchTripleSize;
        if (diff < 0 || extra < 0 || new_at + diff + extra > header.new_size) return false;
        // The part of the copy that lies inside the old file.
        const int64_t skip = std::max<int64_t>(0, -old_at);
        const int64_t length = std::min(diff, old_size - old_at) - skip;
        if (length > 0)
            copies->push_back({static_cast<uint32_t>(new_at + skip),
                               static_cast<uint32_t>(old_at + skip),
                               static_cast<uint32_t>(length)});
        new_at += diff + extra;
        old_at += diff + seek;
        *extra_size += extra;
    }
    return true;
}

bool MakeWindowedPatch(std::string_view old_data, std::string_view new_data,
                       std::vector<Copy> copies, std::string_view transform, int threads,
                       std::string* patch, std::string* error, WindowedSizes sizes) {
    if (old_data.size() > kMaxDiffFileSize || new_data.size() > kMaxDiffFileSize) {
        *error = "a file is 2 GiB or larger";
        return false;
    }
    const uint32_t window = sizes.chunk + sizes.dictionary;
    const size_t count = (new_data.size() + sizes.chunk - 1) / sizes.chunk;
    std::vector<std::string> chunks;
    std::vector<std::vector<Span>> dictionaries;
    // The properties are those of every stream, whatever it holds.
    LzmaCompressed empty;
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    try {
        chunks.resize(count);
        dictionaries.resize(count);
        for (size_t i = 0; i < count; ++i) {
            const int64_t start = int64_t{sizes.chunk} * static_cast<int64_t>(i);
            const int64_t end =
                std::min<int64_t>(start + sizes.chunk, static_cast<int64_t>(new_data.size()));
            dictionaries[i] = ChooseDictionary(copies, static_cast<int64_t>(old_data.size()), start,
                                               end, sizes.dictionary);
        }
    } catch (const std::bad_alloc&) {
        failed = true;
    }
    std::vector<Copy>().swap(copies);
    if (failed || !LzmaRawAfterPreset({}, 0, window, &empty)) {
        *error = "not enough memory for the windowed patch";
        return false;
    }
    {
        // The dictionaries' bytes: the old file's, or its projection's, read as
        // the applier reads them (nothing beside the file but the map and the
        // references).
        WindowedOldFile old_file;
        if (old_file.PrepareTransform(reinterpret_cast<const uint8_t*>(old_data.data()),
                                      static_cast<int32_t>(old_data.size()),
                                      reinterpret_cast<const uint8_t*>(transform.data()),
                                      transform.size()) != PatchOutcome::kApplied) {
            *error =
                "the projection of the old file cannot be made (not enough memory, or an "
                "internal error)";
            return false;
        }
        const auto work = [&] {
            std::string buffer, properties;
            WindowedOldFile::Reader reader(old_file);
            if (reader.source() == nullptr) {
                failed = true;
                return;
            }
            try {
                for (size_t i; !failed && (i = next++) < count;) {
                    const size_t start = size_t{sizes.chunk} * i;
                    const size_t size = std::min<size_t>(sizes.chunk, new_data.size() - start);
                    if (!EncodeChunk(*reader.source(), new_data.substr(start, size),
                                     dictionaries[i], window, &buffer, &chunks[i], &properties) ||
                        properties != empty.properties)
                        failed = true;
                    std::vector<Span>().swap(dictionaries[i]);
                }
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        };
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads && static_cast<size_t>(t) < count; ++t) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
    }
    if (failed) {
        *error = "not enough memory for the windowed patch";
        return false;
    }

    try {
        size_t total = kWindowedHeaderSize + transform.size();
        for (const std::string& chunk : chunks)
            total += chunk.size();
        patch->clear();
        patch->reserve(total);
        patch->resize(kWindowedHeaderSize);
        auto* out = reinterpret_cast<uint8_t*>(&(*patch)[0]);
        std::memcpy(out, kWindowedPatchMagic, kPatchMagicLength);
        WritePatchInt(sizes.chunk, out + kPatchControlSizeAt);
        WritePatchInt(sizes.dictionary, out + kPatchDiffSizeAt);
        WritePatchInt(static_cast<int64_t>(old_data.size()), out + kPatchOldSizeAt);
        std::memcpy(out + kPatchOldDigestAt, Sha1Hex(old_data).data(), kPatchDigestLength);
        WritePatchInt(static_cast<int64_t>(new_data.size()), out + kPatchNewSizeAt);
        std::memcpy(out + kPatchNewDigestAt, Sha1Hex(new_data).data(), kPatchDigestLength);
        WritePatchInt(static_cast<int64_t>(transform.size()), out + kPatchHeaderSize);
        std::memcpy(out + kPatchHeaderSize + kPatchIntSize, empty.properties.data(),
                    lzma::kPropertiesSize);
        patch->append(transform);
        for (std::string& chunk : chunks) {
            patch->append(chunk);
            std::string().swap(chunk);
        }
    } catch (const std::bad_alloc&) {
        *error = "not enough memory for the windowed patch";
        return false;
    }

    // Proven before it is returned, with the installer's applier.
    PatchHeader header;
    const auto* bytes = reinterpret_cast<const uint8_t*>(patch->data());
    WindowedHeader windowed;
    if (!ReadWindowedPatchHeader(bytes, patch->size(), &windowed)) {
        *error = "internal error: the windowed patch's header is refused";
        return false;
    }
    header = windowed.fields;
    return CheckPatchWith(*patch, header, &ApplyWindowedPatchToSink, old_data, nullptr, error);
}

}  // namespace sp::vendor
