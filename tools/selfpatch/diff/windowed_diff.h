// The windowed differ: the patch kind of src/patch/windowed_patch.h, for pairs
// far apart. It takes the copies of a patch already made between the two files
// (today's, or the executable-aware one's, whose projection lies at the old
// file's offsets): for each chunk of the new file, the stretches of the old file
// its copies come from, widened on both sides, make its dictionary, as much of
// them as the limit takes, those most copied from first. The chunk is then
// LZMA-compressed against that dictionary, which finds the long copies again and
// also the short ones between them that a patch of triples pays for as new
// bytes.
//
// Memory: each chunk's dictionary and bytes, and the encoder's match finder over
// them (about 11 bytes per byte of window), per thread; with a transform, its
// map and the old file's references (about 2 bytes each), as the applier's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sp::vendor {

// Where a patch copies from: new[new_at, +length) comes from old[old_at, +length)
// (with differences: the copy is approximate).
struct Copy {
    uint32_t new_at;
    uint32_t old_at;
    uint32_t length;
};

// The copies of a patch of today's kind or of the executable-aware one (whose
// old side is the projection, at the old file's offsets), in the order of the new
// file, each clipped to the `old_size` bytes of the old file. Also the bytes its
// extra block holds (new bytes that no copy makes). False when `patch` is no
// such patch.
bool CopiesOfPatch(std::string_view patch, int64_t old_size, std::vector<Copy>* copies,
                   int64_t* extra_size);

// The same where `head` holds only the first bytes of a patch of `length` bytes:
// its header and control block at least (false otherwise).
bool CopiesOfPatchHead(std::string_view head, uint64_t length, int64_t old_size,
                       std::vector<Copy>* copies, int64_t* extra_size);

// The chunk size, and the most dictionary bytes per chunk, of the patches made
// (tests make smaller ones).
struct WindowedSizes {
    uint32_t chunk = uint32_t{8} << 20;
    uint32_t dictionary = uint32_t{24} << 20;
};

// Makes the windowed patch from `old_data` to `new_data` with the dictionaries
// that `copies` point to, on `threads` threads (at least 1). The dictionaries
// are read from the old file itself where `transform` is empty, else from the
// projection of the old file that `transform` (an executable-aware patch's
// transform block, written into the patch) makes, read as the applier reads it,
// a piece at a time. `copies` is given up once each chunk's dictionary is
// chosen, before the encoders take their memory. Before it is returned, the
// patch is applied with the installer's applier and the result's SHA-1 compared
// with the new file's. False with a reason when a file is 2 GiB or larger,
// memory cannot be had, or that check fails.
bool MakeWindowedPatch(std::string_view old_data, std::string_view new_data,
                       std::vector<Copy> copies, std::string_view transform, int threads,
                       std::string* patch, std::string* error, WindowedSizes sizes = {});

}  // namespace sp::vendor
