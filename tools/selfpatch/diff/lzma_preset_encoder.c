/* The SDK's encoder, compiled here with one function added that needs its
   insides: the encoder's match finder is run over the preset without writing
   anything, as if the stream had made those bytes, and the stream starts at the
   preset's end (no first-byte literal, positions counted from the preset's
   start, as the decoder counts them). */
#include "LzmaEnc.c"

#include "lzma_preset_encoder.h"

/* How deep the preset's positions are inserted (the stream's: 48, as fb 64 sets). */
enum { kPresetCutValue = 4 };

SRes LzmaEnc_EncodeAfterPreset(CLzmaEncHandle pp, ISeqOutStream *out, const Byte *data,
                               SizeT preset, SizeT size, ICompressProgress *progress,
                               ISzAlloc *alloc, ISzAlloc *allocBig)
{
  CLzmaEnc *p = (CLzmaEnc *)pp;
  SRes res;
  p->rc.outStream = out;
  res = LzmaEnc_MemPrepare(pp, data, size, 0, alloc, allocBig);
  if (res != SZ_OK)
    return res;
  p->matchFinder.Init(p->matchFinderObj);
  p->needInit = 0;
  if (preset != 0)
  {
    /* The preset's positions go into the match finder's trees looking only a
       few nodes deep: the stream's own positions, searched at full depth, still
       find the preset's matches. On a far update of a large program this took
       an eighth off the whole diff's time for the same patch size, give or take
       0.02%. */
    const UInt32 cut = p->matchFinderBase.cutValue;
    p->matchFinderBase.cutValue = kPresetCutValue;
    p->matchFinder.Skip(p->matchFinderObj, (UInt32)preset);
    p->matchFinderBase.cutValue = cut;
    p->nowPos64 = preset;
  }
  return LzmaEnc_Encode2(p, progress);
}
