// LZMA decoding in a bounded window, over the LZMA SDK's decoder (LzmaDec.c):
// for the package reader's method-14 entries and the vendor tool's .lzma patches.
//
// A decoder keeps the last `window` bytes it produced, which matches may reach
// back into. A caller that knows the stream's size passes min(the dictionary
// size of the properties, that size): a match can never reach further back than
// what was already produced, so a small stream costs little whatever its
// properties say. A match that reaches further back than the window is refused
// as damaged data, as one beyond the dictionary would be.
// Memory: the window plus at most 28 KiB of probabilities (lc + lp <= 4).
//
// The SDK's headers stay inside this module's source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sp::lzma {

constexpr size_t kPropertiesSize = 5;

// What the 5 property bytes say: literal context bits, literal position bits,
// position bits, and the dictionary size (at least 4096, as the SDK takes it).
struct Properties {
    unsigned lc = 0, lp = 0, pb = 0;
    uint32_t dictionary_size = 0;
};

// Reads 5 property bytes. False when they name pb > 4, or lc + lp > 4 (which the
// LZMA streams of every current writer keep to, and which bounds the decoder's
// probabilities).
bool ReadProperties(const uint8_t* bytes, Properties* out);

struct Decoder;
struct DecoderCloser {
    void operator()(Decoder* decoder) const;
};
using DecoderHandle = std::unique_ptr<Decoder, DecoderCloser>;

// A decoder at the start of a stream with these properties and a window of
// `window` bytes (at least 1). Empty when memory cannot be had or the
// properties are refused by ReadProperties.
DecoderHandle CreateDecoder(const uint8_t* properties, uint32_t window);

// The decoder's window, for a preset: before its first Decode (after
// CreateDecoder or Restart), a caller may put bytes at the window's start and
// name their number with Preset. The stream's matches then reach back into them
// as into bytes the stream made itself: a stream made against a dictionary of
// its own (the windowed patch).
uint8_t* Window(Decoder& decoder);
size_t WindowSize(const Decoder& decoder);
// REQUIRES: no Decode since CreateDecoder or Restart; length < WindowSize.
void Preset(Decoder& decoder, size_t length);
// Back to the start of a stream with the same properties and window.
void Restart(Decoder& decoder);

// A second decoder at the same place in the same stream (window and all). Empty
// when memory cannot be had.
DecoderHandle CopyDecoder(const Decoder& decoder);

enum class Status {
    kOk,         // output full, or all input taken (give more)
    kEnded,      // the stream's end marker was read; no more output follows
    kDataError,  // the stream is damaged
};

// Decodes from `input` (`*input_size` bytes, set to the number taken) into
// `output` (up to `*output_size` bytes, set to the number made). Input that is
// taken but not yet decoded is kept by the decoder.
Status Decode(Decoder& decoder, const uint8_t* input, size_t* input_size, uint8_t* output,
              size_t* output_size);

enum class EndStatus {
    kEnded,      // the stream ends here (its end marker, or a clean stop without one)
    kNeedInput,  // all input taken; give more
    kDataError,  // more data follows, or the stream is damaged
};

// Checks that the stream ends where the output has got to: its end marker
// follows, or the stream stops cleanly there. Takes input as Decode does.
EndStatus CheckEnd(Decoder& decoder, const uint8_t* input, size_t* input_size);

}  // namespace sp::lzma
