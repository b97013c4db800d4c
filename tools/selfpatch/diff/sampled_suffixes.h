// The suffix array of a sample of a file's suffixes: those that start at every
// `step`-th byte. The differ indexes the old file with it when the full suffix
// array (4 bytes per byte, libdivsufsort) would not leave room for both files
// within its memory bound: with a step of 2 or 4 it takes 2 or 1 bytes per byte,
// and 4 bytes per sampled suffix more while it is built.
//
// Suffixes are ordered as libdivsufsort orders them: byte by byte, a suffix
// before every longer one that it begins.
#pragma once

#include <cstdint>
#include <memory>

namespace sp::vendor {

// Sorts the suffixes of `text` (`size` bytes, below 2 GiB) that start at 0,
// `step`, 2 * `step`, ... into `*order` (their start positions, in suffix
// order; `*count` of them). REQUIRES: `step` is 2, 4 or 8. False when memory
// cannot be had.
bool SortSampledSuffixes(const uint8_t* text, int64_t size, int step,
                         std::unique_ptr<int32_t[]>* order, int64_t* count);

}  // namespace sp::vendor
