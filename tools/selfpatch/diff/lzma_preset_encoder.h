// The LZMA SDK's encoder with one addition: a stream for a decoder whose window
// starts with bytes of its own (the windowed patch's dictionary).
#pragma once

#include <LzmaEnc.h>

#ifdef __cplusplus
extern "C" {
#endif

// Encodes `data[preset..size)` into `out` as a raw stream whose matches may reach
// back into `data[0..preset)`, which the decoder holds before the stream's first
// byte (lzma_decoder.h, Preset); the encoder's dictionary must hold all of
// `data`. Props as for LzmaEnc_Encode.
SRes LzmaEnc_EncodeAfterPreset(CLzmaEncHandle encoder, ISeqOutStream* out, const Byte* data,
                               SizeT preset, SizeT size, ICompressProgress* progress,
                               ISzAlloc* alloc, ISzAlloc* alloc_big);

#ifdef __cplusplus
}
#endif
