// Builds patch files in memory for tests: a header, the triples, the difference
// and extra blocks, with knobs that corrupt single fields. Also makes valid
// patches that turn given old content into given new content.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "digest/crypto_utils.h"
#include "patch/patch.h"

namespace sp::test {

using Bytes = std::vector<uint8_t>;

struct PatchTriple {
    int64_t diff_length = 0;
    int64_t extra_length = 0;
    int64_t old_seek = 0;
};

// The parts of a patch. Sizes left empty are derived from the parts: ControlSize
// from the control block, DiffSize from `diff`, NewSize as the sum of the
// non-negative lengths of the triples. Set one to write any value instead.
struct PatchParts {
    std::string magic = kPatchMagic;  // written as its first 8 characters, padded with NULs
    std::vector<PatchTriple> triples;
    Bytes diff;
    Bytes extra;  // the rest of the patch
    int64_t old_size = 0;
    std::string old_digest = std::string(kPatchDigestLength, '0');
    std::string new_digest = std::string(kPatchDigestLength, '0');

    std::optional<int64_t> control_size;
    std::optional<int64_t> diff_size;
    std::optional<int64_t> new_size;
    // Written after the triples inside the control block (e.g. half a triple).
    Bytes control_tail;
    // Cuts the finished patch to this many bytes when shorter.
    std::optional<size_t> truncate_to;
};

inline int64_t DerivedNewSize(const PatchParts& parts) {
    int64_t size = 0;
    for (const PatchTriple& t : parts.triples) {
        if (t.diff_length > 0) size += t.diff_length;
        if (t.extra_length > 0) size += t.extra_length;
    }
    return size;
}

inline void AppendPatchInt(int64_t value, Bytes* out) {
    uint8_t bytes[kPatchIntSize];
    WritePatchInt(value, bytes);
    out->insert(out->end(), bytes, bytes + kPatchIntSize);
}

inline void AppendText(const std::string& text, size_t width, Bytes* out) {
    for (size_t i = 0; i < width; ++i)
        out->push_back(i < text.size() ? text[i] : 0);
}

inline Bytes BuildPatch(const PatchParts& parts) {
    Bytes control;
    for (const PatchTriple& t : parts.triples) {
        AppendPatchInt(t.diff_length, &control);
        AppendPatchInt(t.extra_length, &control);
        AppendPatchInt(t.old_seek, &control);
    }
    control.insert(control.end(), parts.control_tail.begin(), parts.control_tail.end());

    Bytes patch;
    AppendText(parts.magic, kPatchMagicLength, &patch);
    AppendPatchInt(parts.control_size.value_or(static_cast<int64_t>(control.size())), &patch);
    AppendPatchInt(parts.diff_size.value_or(static_cast<int64_t>(parts.diff.size())), &patch);
    AppendPatchInt(parts.old_size, &patch);
    AppendText(parts.old_digest, kPatchDigestLength, &patch);
    AppendPatchInt(parts.new_size.value_or(DerivedNewSize(parts)), &patch);
    AppendText(parts.new_digest, kPatchDigestLength, &patch);
    patch.insert(patch.end(), control.begin(), control.end());
    patch.insert(patch.end(), parts.diff.begin(), parts.diff.end());
    patch.insert(patch.end(), parts.extra.begin(), parts.extra.end());
    if (parts.truncate_to && *parts.truncate_to < patch.size()) patch.resize(*parts.truncate_to);
    // Exactly sized, so that a read past the end is a read past the allocation.
    return Bytes(patch.begin(), patch.end());
}

// The parts of a valid patch that turns `old_data` into `new_data` along the given
// triples, whose lengths must add up to the size of `new_data`: the difference
// bytes are new minus old where the old position lies inside `old_data`, the new
// bytes themselves elsewhere. OldSize is set; the digests are left to the caller.
inline PatchParts MakePatchParts(const Bytes& old_data, const Bytes& new_data,
                                 std::vector<PatchTriple> triples) {
    PatchParts parts;
    parts.old_size = static_cast<int64_t>(old_data.size());
    parts.triples = std::move(triples);
    int64_t old_pos = 0;
    size_t new_pos = 0;
    for (const PatchTriple& t : parts.triples) {
        for (int64_t i = 0; i < t.diff_length; ++i, ++old_pos, ++new_pos) {
            uint8_t byte = new_data.at(new_pos);
            if (old_pos >= 0 && old_pos < parts.old_size) {
                byte = static_cast<uint8_t>(byte - old_data[static_cast<size_t>(old_pos)]);
            }
            parts.diff.push_back(byte);
        }
        for (int64_t i = 0; i < t.extra_length; ++i)
            parts.extra.push_back(new_data.at(new_pos++));
        old_pos += t.old_seek;
    }
    return parts;
}

// A valid patch from `old_data` to `new_data`: one triple that makes the common
// length from differences and the rest of the new content from extra bytes.
inline PatchParts MakePatchParts(const Bytes& old_data, const Bytes& new_data) {
    const auto common = static_cast<int64_t>(std::min(old_data.size(), new_data.size()));
    const auto rest = static_cast<int64_t>(new_data.size()) - common;
    if (new_data.empty()) return MakePatchParts(old_data, new_data, {});
    return MakePatchParts(old_data, new_data, {{common, rest, 0}});
}

// A whole valid patch file from `old_data` to `new_data`, with both digests: what
// a package carries under "update/".
inline std::string ValidPatchFile(const std::string& old_data, const std::string& new_data) {
    PatchParts parts = MakePatchParts(Bytes(old_data.begin(), old_data.end()),
                                      Bytes(new_data.begin(), new_data.end()));
    parts.old_digest = Sha1Hex(old_data);
    parts.new_digest = Sha1Hex(new_data);
    const Bytes patch = BuildPatch(parts);
    return std::string(patch.begin(), patch.end());
}

}  // namespace sp::test
