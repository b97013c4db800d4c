/*
 * Wraps the LZMA SDK decoder so that it decodes into a window the caller sizes. CreateDecoder
 * checks the properties, allocates the window and the probabilities, and points the SDK state at
 * that window. Preset and Restart adjust the state before decoding starts. Decode repeats the
 * SDK's decode-to-dictionary step, copying each pass out of the window and wrapping to the
 * window's start when it is full. CheckEnd then asks whether the stream stops where the output has
 * got to.
 */
#include "patch/lzma_decoder.h"

#include <LzmaDec.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace sp::lzma {
namespace {

// A failed allocation yields null instead of throwing, and the SDK's allocating calls then report
// failure.
void* Allocate(void*, size_t size) {
    return ::operator new(size, std::nothrow);
}
void Free(void*, void* address) {
    ::operator delete(address);
}
ISzAlloc allocator = {Allocate, Free};

}  // namespace

struct Decoder {
    CLzmaDec state;
    std::unique_ptr<uint8_t[]> window;

    // Construct leaves the probabilities unset, so the destructor's FreeProbs has nothing to free
    // when CreateDecoder gives up before allocating them. The window belongs to the unique_ptr,
    // not the SDK.
    Decoder() { LzmaDec_Construct(&state); }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { LzmaDec_FreeProbs(&state, &allocator); }
};

void DecoderCloser::operator()(Decoder* decoder) const {
    std::default_delete<Decoder>()(decoder);
}

bool ReadProperties(const uint8_t* bytes, Properties* out) {
    CLzmaProps props;
    if (LzmaProps_Decode(&props, bytes, kPropertiesSize) != SZ_OK) return false;
    if (props.pb > 4 || props.lc + props.lp > 4) return false;
    out->lc = props.lc;
    out->lp = props.lp;
    out->pb = props.pb;
    out->dictionary_size = props.dicSize;
    return true;
}

DecoderHandle CreateDecoder(const uint8_t* properties, uint32_t window) {
    Properties checked;
    if (window == 0 || !ReadProperties(properties, &checked)) return nullptr;
    DecoderHandle d(new (std::nothrow) Decoder);
    if (!d) return nullptr;
    d->window.reset(new (std::nothrow) uint8_t[window]);
    if (!d->window ||
        LzmaDec_AllocateProbs(&d->state, properties, kPropertiesSize, &allocator) != SZ_OK)
        return nullptr;
    d->state.dic = d->window.get();
    d->state.dicBufSize = window;
    // The decoder refuses matches beyond its dictionary: beyond the window then.
    d->state.prop.dicSize = std::min(d->state.prop.dicSize, window);
    LzmaDec_Init(&d->state);
    return d;
}

uint8_t* Window(Decoder& d) {
    return d.window.get();
}

size_t WindowSize(const Decoder& d) {
    return d.state.dicBufSize;
}

void Preset(Decoder& d, size_t length) {
    CLzmaDec& s = d.state;
    // The decoder then takes `length` bytes as already produced. After Preset(d, 1000), the first
    // Decode writes from window offset 1000, and matches may reach back into bytes 0 to 999.
    s.dicPos = length;
    s.processedPos = static_cast<UInt32>(length);
    // As the decoder itself does once it has made a whole dictionary.
    if (length >= s.prop.dicSize) s.checkDicSize = s.prop.dicSize;
}

void Restart(Decoder& d) {
    LzmaDec_Init(&d.state);
}

DecoderHandle CopyDecoder(const Decoder& from) {
    DecoderHandle d(new (std::nothrow) Decoder);
    if (!d) return nullptr;
    const size_t window = from.state.dicBufSize;
    const size_t probs = from.state.numProbs * sizeof(CLzmaProb);
    d->window.reset(new (std::nothrow) uint8_t[window]);
    if (!d->window) return nullptr;
    // The struct copy still points at the source's probabilities and window. Both pointers are
    // replaced below, so the two decoders never share them.
    d->state = from.state;
    d->state.probs = static_cast<CLzmaProb*>(allocator.Alloc(&allocator, probs));
    if (!d->state.probs) return nullptr;
    std::memcpy(d->state.probs, from.state.probs, probs);
    std::memcpy(d->window.get(), from.window.get(), window);
    d->state.dic = d->window.get();
    return d;
}

Status Decode(Decoder& d, const uint8_t* input, size_t* input_size, uint8_t* output,
              size_t* output_size) {
    CLzmaDec& s = d.state;
    size_t taken = 0, made = 0;
    Status result = Status::kOk;
    while (made < *output_size) {
        // Each pass stops at the window's end so that its bytes lie together for the memcpy. With
        // a 100-byte window, dicPos 90 and room for 30, one pass makes 10 bytes and the next wraps
        // to 0 for the other 20.
        if (s.dicPos == s.dicBufSize) s.dicPos = 0;
        const size_t start = s.dicPos;
        const size_t limit = start + std::min(*output_size - made, s.dicBufSize - start);
        SizeT length = *input_size - taken;
        ELzmaStatus status;
        const SRes res =
            LzmaDec_DecodeToDic(&s, limit, input + taken, &length, LZMA_FINISH_ANY, &status);
        taken += length;
        const size_t got = s.dicPos - start;
        // The copy comes before the checks, so bytes made before an error or the end marker still
        // reach the caller.
        std::memcpy(output + made, s.dic + start, got);
        made += got;
        if (res != SZ_OK) {
            result = Status::kDataError;
            break;
        }
        if (status == LZMA_STATUS_FINISHED_WITH_MARK) {
            result = Status::kEnded;
            break;
        }
        // A pass that neither takes nor makes anything would otherwise loop forever.
        if (status == LZMA_STATUS_NEEDS_MORE_INPUT || (got == 0 && length == 0)) break;
    }
    *input_size = taken;
    *output_size = made;
    return result;
}

EndStatus CheckEnd(Decoder& d, const uint8_t* input, size_t* input_size) {
    CLzmaDec& s = d.state;
    SizeT length = *input_size;
    ELzmaStatus status;
    // A limit equal to dicPos lets no output be made. LZMA_FINISH_END only asks whether the stream
    // may end here.
    const SRes res = LzmaDec_DecodeToDic(&s, s.dicPos, input, &length, LZMA_FINISH_END, &status);
    *input_size = length;
    if (res != SZ_OK) return EndStatus::kDataError;
    if (status == LZMA_STATUS_FINISHED_WITH_MARK ||
        status == LZMA_STATUS_MAYBE_FINISHED_WITHOUT_MARK)
        return EndStatus::kEnded;
    if (status == LZMA_STATUS_NEEDS_MORE_INPUT) return EndStatus::kNeedInput;
    return EndStatus::kDataError;
}

}  // namespace sp::lzma
