/* The SDK's encoder, compiled here with one function added that needs its
   insides: the encoder's match finder is run over the preset without writing
   anything, as if the stream had made those bytes, and the stream starts at the
   preset's end (no first-byte literal, positions counted from the preset's
   start, as the decoder counts them). */
#include "LzmaEnc.c"

#include "lzma_preset_encoder.h"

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
    p->matchFinder.Skip(p->matchFinderObj, (UInt32)preset);
    p->nowPos64 = preset;
  }
  return LzmaEnc_Encode2(p, progress);
}
