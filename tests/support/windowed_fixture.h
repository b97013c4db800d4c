// Windowed patches for the tests (src/patch/windowed_patch.h), made without the
// vendor tool's differ: every chunk's dictionary is one piece, the start of the
// old file (or of its projection) up to the limit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sp::test {

struct WindowedPlan {
    WindowedPlan(uint32_t chunk_size, uint32_t limit)
        : chunk(chunk_size), dictionary_limit(limit) {}
    uint32_t chunk;
    uint32_t dictionary_limit;
    // Where the dictionaries are read: the old file, or its projection when a
    // transform is given.
    std::string source;
    std::string transform;
};

// The patch from `old_file` to `new_file`, its digests those of the two files.
std::string WindowedPatchFile(const std::string& old_file, const std::string& new_file,
                              const WindowedPlan& plan);

// A program (ELF x86-64) and its next version with a function added, and the plan
// of a windowed patch between them whose dictionaries are read through the old
// program's projection.
struct ProjectedPrograms {
    std::string old_file, new_file;
    WindowedPlan plan;
};
ProjectedPrograms ProgramsThroughProjection(uint32_t chunk, uint32_t limit);

// Where the first chunk's stream starts in such a patch of an old file (or
// source) of `source_size` bytes: after its piece count, its one piece (gap 0,
// length) and its stream's size.
size_t FirstWindowedStreamAt(const std::string& patch, size_t source_size,
                             const WindowedPlan& plan);

// A version far from `old_file`, as a program recompiled is from its old build:
// short pieces of the old file from around where its code went, interleaved,
// with a few new bytes here and there (`seed` picks them). A patch of triples
// pays a triple for every piece; the windowed patch copies them from its
// dictionary.
std::string RecompiledVersion(const std::string& old_file, uint64_t seed);

// Bytes that compress poorly on their own but copy well from each other.
std::string Noise(size_t size, uint64_t seed);

// The old file's stretches, reordered, each with a few bytes changed, and new
// bytes between some of them.
std::string FarVersionOf(const std::string& old_file);

// A windowed patch damaged in one way, and the old file it is applied to.
struct WindowedDamage {
    const char* what;
    std::string patch;
    std::string old_file;
};
// Every way of damaging the windowed patch between `old_file` and `new_file`
// (made with `plan`, whose chunk is 8192 bytes and whose limit is 10000, with
// `old_file` longer than the limit) that an applier must refuse as damaged:
// the header, the piece lists, the streams' sizes and the patch's end.
std::vector<WindowedDamage> WindowedDamages(const std::string& old_file,
                                            const std::string& new_file, const WindowedPlan& plan);

}  // namespace sp::test
