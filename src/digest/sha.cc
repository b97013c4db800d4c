// The portable SHA-1, SHA-256, SHA-384 and SHA-512 of FIPS 180-4,
// the buffering Init / Update / Final around the block functions, and the choice
// between the portable block functions and those with the SHA instructions
// (sha_x86.cc).
#include "digest/sha.h"

#include <atomic>
#include <cstring>

namespace sp {

// The round constants of SHA-256, shared with the SHA-instruction code (which
// loads them 16 bytes at a time).
alignas(16) const uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

namespace {

// Callers pass n from 1 to 31; a shift by the full width is undefined in C++, so n must never be
// 0.
inline uint32_t Rotl32(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}
inline uint32_t Rotr32(uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}
inline uint64_t Rotr64(uint64_t x, int n) {
    return (x >> n) | (x << (64 - n));
}

// Bytes 01 02 03 04 give 0x01020304, the big-endian order in which all these algorithms read
// message words.
inline uint32_t LoadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The first four bytes become the high half.
inline uint64_t LoadBe64(const uint8_t* p) {
    return (uint64_t{LoadBe32(p)} << 32) | LoadBe32(p + 4);
}

// Fills from p[7] back to p[0], so the most significant byte comes first; 0x0102 is stored as six
// zero bytes, then 01 02.
inline void StoreBe64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// One constant per round of Sha512Blocks, indexed by the round number t.
constexpr uint64_t kSha512K[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// There is only this portable path for the 64-bit algorithms. Each 128-byte block is sixteen
// big-endian words, and the 80-word schedule lives in a 16-word ring.
void Sha512Blocks(uint64_t h[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 128) {
        uint64_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBe64(data + 8 * i);
        uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int t = 0; t < 80; ++t) {
            uint64_t wt;
            if (t < 16) {
                wt = w[t];
            } else {
                uint64_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                uint64_t s0 = Rotr64(w15, 1) ^ Rotr64(w15, 8) ^ (w15 >> 7);
                uint64_t s1 = Rotr64(w2, 19) ^ Rotr64(w2, 61) ^ (w2 >> 6);
                // Word t replaces word t-16 at index t & 15 after reading t-15, t-7 and t-2; for t
                // = 20 it reads w[5], w[13] and w[2] and overwrites w[4].
                wt = w[t & 15] = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
            }
            uint64_t t1 = hh + (Rotr64(e, 14) ^ Rotr64(e, 18) ^ Rotr64(e, 41)) +
                          ((e & f) ^ (~e & g)) + kSha512K[t] + wt;
            uint64_t t2 =
                (Rotr64(a, 28) ^ Rotr64(a, 34) ^ Rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Feed-forward: the working variables are added to the chaining words, wrapping modulo
        // 2^64.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// Feeds `size` bytes through a block buffer of `kBlock` bytes: completes a pending
// block first, then hands whole blocks of the input straight to the block function
// (no copy), and keeps the rest pending.
template <size_t kBlock, typename Word, typename BlockFn>
void BufferedUpdate(Word* h, uint8_t* block, size_t* fill, const uint8_t* p, size_t size,
                    BlockFn blocks_fn) {
    // A pending partial block is topped up first; with fill 60 and 10 new bytes, 4 are taken, the
    // block is compressed, and 6 bytes go on to the steps below.
    if (*fill > 0) {
        size_t take = kBlock - *fill;
        if (take > size) take = size;
        std::memcpy(block + *fill, p, take);
        *fill += take;
        p += take;
        size -= take;
        // Too few bytes to finish the block: all were copied and size is now 0.
        if (*fill < kBlock) return;
        blocks_fn(h, block, 1);
        *fill = 0;
    }
    size_t whole = size / kBlock;
    if (whole > 0) {
        // Whole blocks are compressed straight from the caller's bytes; the block functions load
        // bytes one at a time or with unaligned loads, so any address works.
        blocks_fn(h, p, whole);
        p += whole * kBlock;
        size -= whole * kBlock;
    }
    if (size > 0) {
        // fill is 0 here and the tail is shorter than a block, so it goes to the buffer's start.
        std::memcpy(block, p, size);
        *fill = size;
    }
}

// Standard padding: 0x80, zeros, and the bit length big-endian in the last
// `kLengthBytes` bytes of the last block (upper bytes of a 16-byte count are 0).
template <size_t kBlock, size_t kLengthBytes, typename Word, typename BlockFn>
void Pad(Word* h, uint8_t* block, size_t fill, uint64_t length, BlockFn blocks_fn) {
    // BufferedUpdate never leaves a full block pending, so fill < kBlock and the 0x80 byte always
    // fits.
    block[fill++] = 0x80;
    // When the length field no longer fits after the marker, this block is zero-filled and
    // compressed, and the length goes into one more block: for SHA-1, fill 56 becomes 57, above
    // 56, so two blocks are compressed; fill 55 becomes 56 and fits in one.
    if (fill > kBlock - kLengthBytes) {
        std::memset(block + fill, 0, kBlock - fill);
        blocks_fn(h, block, 1);
        fill = 0;
    }
    // Zeroes up to the last eight bytes; with the 16-byte field of the 128-byte block, this also
    // clears its upper eight bytes.
    std::memset(block + fill, 0, kBlock - 8 - fill);
    // The byte count times 8 is the bit count; 3 bytes store 24.
    StoreBe64(block + kBlock - 8, length * 8);
    blocks_fn(h, block, 1);
}

// Set by ForcePortableSha; relaxed ordering suffices because nothing else is published through
// this flag.
std::atomic<bool> g_force_portable{false};

bool UseShaInstructions() {
    // The processor check runs once, on first use, as a function-local static; the forcing flag is
    // read on every call.
    static const bool has = CpuHasShaInstructions();
    return has && !g_force_portable.load(std::memory_order_relaxed);
}

using Blocks32Fn = void (*)(uint32_t*, const uint8_t*, size_t);

// Chosen anew for each Update and Final, so ForcePortableSha takes effect from the next call, even
// in the middle of a digest; both block functions read and write h in standard word order.
Blocks32Fn Sha1Blocks() {
    return UseShaInstructions() ? &Sha1BlocksShaNi : &Sha1BlocksPortable;
}

Blocks32Fn Sha256Blocks() {
    return UseShaInstructions() ? &Sha256BlocksShaNi : &Sha256BlocksPortable;
}

}  // namespace

// ---------------------------------------------------------------- SHA-1

void Sha1BlocksPortable(uint32_t h[5], const uint8_t* data, size_t blocks) {
    // Each 64-byte block is sixteen big-endian words, and the 80-word schedule lives in a 16-word
    // ring.
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBe32(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int t = 0; t < 80; ++t) {
            uint32_t wt;
            if (t < 16) {
                wt = w[t];
            } else {
                // Indices t+13, t+8, t+2 and t modulo 16 hold words t-3, t-8, t-14 and t-16; t =
                // 16 reads w[13], w[8], w[2] and w[0], then overwrites w[0].
                wt = Rotl32(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
                w[t & 15] = wt;
            }
            uint32_t f, k;
            // Four stages of 20 rounds, each with its own constant; the second and fourth share
            // the parity function.
            if (t < 20) {
                f = (b & c) | (~b & d);
                k = 0x5a827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ed9eba1;
            } else if (t < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8f1bbcdc;
            } else {
                f = b ^ c ^ d;
                k = 0xca62c1d6;
            }
            uint32_t temp = Rotl32(a, 5) + f + e + k + wt;
            e = d;
            d = c;
            c = Rotl32(b, 30);
            b = a;
            a = temp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

// Resetting length and fill lets a state be reused after Final.
void Sha1Init(Sha1State* state) {
    state->h[0] = 0x67452301;
    state->h[1] = 0xefcdab89;
    state->h[2] = 0x98badcfe;
    state->h[3] = 0x10325476;
    state->h[4] = 0xc3d2e1f0;
    state->length = 0;
    state->fill = 0;
}

void Sha1Update(Sha1State* state, const void* data, size_t size) {
    // Empty input returns before the pointer is touched, so data may be null when size is 0.
    if (size == 0) return;
    // length counts bytes; Pad turns it into the bit count.
    state->length += size;
    BufferedUpdate<64>(state->h, state->block, &state->fill, static_cast<const uint8_t*>(data),
                       size, Sha1Blocks());
}

void Sha1Final(Sha1State* state) {
    // Compresses one or two final blocks; h then holds the digest, fill is cleared, and length is
    // kept until the next Init.
    Pad<64, 8>(state->h, state->block, state->fill, state->length, Sha1Blocks());
    state->fill = 0;
}

// ---------------------------------------------------------------- SHA-256

void Sha256BlocksPortable(uint32_t h[8], const uint8_t* data, size_t blocks) {
    // The same structure as Sha512Blocks with 32-bit words and 64 rounds.
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int i = 0; i < 16; ++i)
            w[i] = LoadBe32(data + 4 * i);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int t = 0; t < 64; ++t) {
            uint32_t wt;
            if (t < 16) {
                wt = w[t];
            } else {
                uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                uint32_t s0 = Rotr32(w15, 7) ^ Rotr32(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = Rotr32(w2, 17) ^ Rotr32(w2, 19) ^ (w2 >> 10);
                // w[t & 15] still holds word t-16 when it is read, as in the SHA-512 schedule.
                wt = w[t & 15] = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
            }
            uint32_t t1 = hh + (Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25)) +
                          ((e & f) ^ (~e & g)) + kSha256RoundConstants[t] + wt;
            uint32_t t2 =
                (Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

// Copies the eight initial chaining words and empties the buffer.
void Sha256Init(Sha256State* state) {
    static constexpr uint32_t kInit[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(state->h, kInit, sizeof kInit);
    state->length = 0;
    state->fill = 0;
}

void Sha256Update(Sha256State* state, const void* data, size_t size) {
    if (size == 0) return;
    state->length += size;
    BufferedUpdate<64>(state->h, state->block, &state->fill, static_cast<const uint8_t*>(data),
                       size, Sha256Blocks());
}

void Sha256Final(Sha256State* state) {
    Pad<64, 8>(state->h, state->block, state->fill, state->length, Sha256Blocks());
    state->fill = 0;
}

// ---------------------------------------------------------------- SHA-384/512

void Sha384Init(Sha512State* state) {
    // SHA-384 differs from SHA-512 only in these initial words and in DigestFinal printing just
    // the first six result words.
    static constexpr uint64_t kInit[8] = {
        0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17, 0x152fecd8f70e5939,
        0x67332667ffc00b31, 0x8eb44a8768581511, 0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
    std::memcpy(state->h, kInit, sizeof kInit);
    state->length = 0;
    state->fill = 0;
}

void Sha512Init(Sha512State* state) {
    static constexpr uint64_t kInit[8] = {
        0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b, 0xa54ff53a5f1d36f1,
        0x510e527fade682d1, 0x9b05688c2b3e6c1f, 0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
    std::memcpy(state->h, kInit, sizeof kInit);
    state->length = 0;
    state->fill = 0;
}

// The block function is fixed here, so ForcePortableSha does not affect the 64-bit algorithms.
void Sha512Update(Sha512State* state, const void* data, size_t size) {
    if (size == 0) return;
    state->length += size;
    BufferedUpdate<128>(state->h, state->block, &state->fill, static_cast<const uint8_t*>(data),
                        size, &Sha512Blocks);
}

void Sha512Final(Sha512State* state) {
    // A 16-byte length field, of which only the low eight bytes receive the count.
    Pad<128, 16>(state->h, state->block, state->fill, state->length, &Sha512Blocks);
    state->fill = 0;
}

// ---------------------------------------------------------------- dispatch

ShaImplementation ActiveSha1Implementation() {
    // Reports the same choice the block-function getters make, including the forcing flag.
    return UseShaInstructions() ? ShaImplementation::kShaInstructions
                                : ShaImplementation::kPortable;
}

ShaImplementation ActiveSha256Implementation() {
    // SHA-1 and SHA-256 switch on the same check, so one answer serves both.
    return ActiveSha1Implementation();
}

void ForcePortableSha(bool portable) {
    g_force_portable.store(portable, std::memory_order_relaxed);
}

}  // namespace sp
