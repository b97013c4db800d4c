// SHA-1 and SHA-256 block functions with the x86 SHA instructions (SHA-NI), and
// the processor check. The functions carry their own target attribute, so the
// rest of the program needs no special compiler flags and still runs on
// processors without these instructions. Other architectures get the portable
// functions.
#include "digest/sha.h"

#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
#define SP_SHA_X86 1
#else
#define SP_SHA_X86 0
#endif

#if SP_SHA_X86
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace sp {

#if SP_SHA_X86

bool CpuHasShaInstructions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!ssse3 || !sse41) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 29)) != 0;
}

#define SP_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

// SHA-1: four rounds per SHA1RNDS4, the message schedule with SHA1MSG1/SHA1MSG2,
// and E carried by SHA1NEXTE. The state is kept as ABCD (A in the highest lane)
// and E (in the highest lane).
SP_SHA_TARGET
void Sha1BlocksShaNi(uint32_t h[5], const uint8_t* data, size_t blocks) {
    const __m128i kMask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);

    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1b);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    __m128i e1;
    __m128i m0, m1, m2, m3;

// One group of four rounds (groups 3 to 15): E_IN gets the message added,
// E_OUT saves ABCD; M is this group's message, N/P/Q the next three.
#define SP_SHA1_GROUP(E_IN, E_OUT, M, N, P, Q, F) \
    E_IN = _mm_sha1nexte_epu32(E_IN, M);          \
    E_OUT = abcd;                                 \
    N = _mm_sha1msg2_epu32(N, M);                 \
    abcd = _mm_sha1rnds4_epu32(abcd, E_IN, F);    \
    Q = _mm_sha1msg1_epu32(Q, M);                 \
    P = _mm_xor_si128(P, M);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcd_save = abcd;
        const __m128i e0_save = e0;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);

        // Rounds 0-3.
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), kMask);
        e0 = _mm_add_epi32(e0, m0);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

        // Rounds 4-7.
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), kMask);
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 0);
        m0 = _mm_sha1msg1_epu32(m0, m1);

        // Rounds 8-11.
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), kMask);
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);
        m1 = _mm_sha1msg1_epu32(m1, m2);
        m0 = _mm_xor_si128(m0, m2);

        // Rounds 12-15.
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), kMask);
        SP_SHA1_GROUP(e1, e0, m3, m0, m1, m2, 0)
        // Rounds 16-63.
        SP_SHA1_GROUP(e0, e1, m0, m1, m2, m3, 0)
        SP_SHA1_GROUP(e1, e0, m1, m2, m3, m0, 1)
        SP_SHA1_GROUP(e0, e1, m2, m3, m0, m1, 1)
        SP_SHA1_GROUP(e1, e0, m3, m0, m1, m2, 1)
        SP_SHA1_GROUP(e0, e1, m0, m1, m2, m3, 1)
        SP_SHA1_GROUP(e1, e0, m1, m2, m3, m0, 1)
        SP_SHA1_GROUP(e0, e1, m2, m3, m0, m1, 2)
        SP_SHA1_GROUP(e1, e0, m3, m0, m1, m2, 2)
        SP_SHA1_GROUP(e0, e1, m0, m1, m2, m3, 2)
        SP_SHA1_GROUP(e1, e0, m1, m2, m3, m0, 2)
        SP_SHA1_GROUP(e0, e1, m2, m3, m0, m1, 2)
        SP_SHA1_GROUP(e1, e0, m3, m0, m1, m2, 3)

        // Rounds 64-67.
        e0 = _mm_sha1nexte_epu32(e0, m0);
        e1 = abcd;
        m1 = _mm_sha1msg2_epu32(m1, m0);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);
        m3 = _mm_sha1msg1_epu32(m3, m0);
        m2 = _mm_xor_si128(m2, m0);

        // Rounds 68-71.
        e1 = _mm_sha1nexte_epu32(e1, m1);
        e0 = abcd;
        m2 = _mm_sha1msg2_epu32(m2, m1);
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);
        m3 = _mm_xor_si128(m3, m1);

        // Rounds 72-75.
        e0 = _mm_sha1nexte_epu32(e0, m2);
        e1 = abcd;
        m3 = _mm_sha1msg2_epu32(m3, m2);
        abcd = _mm_sha1rnds4_epu32(abcd, e0, 3);

        // Rounds 76-79.
        e1 = _mm_sha1nexte_epu32(e1, m3);
        e0 = abcd;
        abcd = _mm_sha1rnds4_epu32(abcd, e1, 3);

        // Add this block's result to the state.
        e0 = _mm_sha1nexte_epu32(e0, e0_save);
        abcd = _mm_add_epi32(abcd, abcd_save);
    }
#undef SP_SHA1_GROUP

    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1b));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// SHA-256: two rounds per SHA256RNDS2 (four per group), the message schedule with
// SHA256MSG1/SHA256MSG2. The state is kept as ABEF and CDGH.
SP_SHA_TARGET
void Sha256BlocksShaNi(uint32_t h[8], const uint8_t* data, size_t blocks) {
    const __m128i kMask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i* k = reinterpret_cast<const __m128i*>(kSha256RoundConstants);

    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xb1);
    __m128i state1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1b);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xf0);       // CDGH
    __m128i msg, m0, m1, m2, m3;

// Four rounds with message M and constants K[G]; then N gets its next schedule
// words from M and L (the group before M), and L its first half from M.
#define SP_SHA256_ROUNDS(M, G)                       \
    msg = _mm_add_epi32(M, _mm_load_si128(k + (G))); \
    state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
#define SP_SHA256_ROUNDS_END()          \
    msg = _mm_shuffle_epi32(msg, 0x0e); \
    state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
#define SP_SHA256_MSG2(M, L, N)     \
    tmp = _mm_alignr_epi8(M, L, 4); \
    N = _mm_add_epi32(N, tmp);      \
    N = _mm_sha256msg2_epu32(N, M);
#define SP_SHA256_GROUP(M, L, N, G) \
    SP_SHA256_ROUNDS(M, G)          \
    SP_SHA256_MSG2(M, L, N)         \
    SP_SHA256_ROUNDS_END()          \
    L = _mm_sha256msg1_epu32(L, M);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_save = state0;
        const __m128i cdgh_save = state1;
        const __m128i* in = reinterpret_cast<const __m128i*>(data);

        // Rounds 0-3.
        m0 = _mm_shuffle_epi8(_mm_loadu_si128(in + 0), kMask);
        SP_SHA256_ROUNDS(m0, 0)
        SP_SHA256_ROUNDS_END()
        // Rounds 4-7.
        m1 = _mm_shuffle_epi8(_mm_loadu_si128(in + 1), kMask);
        SP_SHA256_ROUNDS(m1, 1)
        SP_SHA256_ROUNDS_END()
        m0 = _mm_sha256msg1_epu32(m0, m1);
        // Rounds 8-11.
        m2 = _mm_shuffle_epi8(_mm_loadu_si128(in + 2), kMask);
        SP_SHA256_ROUNDS(m2, 2)
        SP_SHA256_ROUNDS_END()
        m1 = _mm_sha256msg1_epu32(m1, m2);
        // Rounds 12-51.
        m3 = _mm_shuffle_epi8(_mm_loadu_si128(in + 3), kMask);
        SP_SHA256_GROUP(m3, m2, m0, 3)
        SP_SHA256_GROUP(m0, m3, m1, 4)
        SP_SHA256_GROUP(m1, m0, m2, 5)
        SP_SHA256_GROUP(m2, m1, m3, 6)
        SP_SHA256_GROUP(m3, m2, m0, 7)
        SP_SHA256_GROUP(m0, m3, m1, 8)
        SP_SHA256_GROUP(m1, m0, m2, 9)
        SP_SHA256_GROUP(m2, m1, m3, 10)
        SP_SHA256_GROUP(m3, m2, m0, 11)
        SP_SHA256_GROUP(m0, m3, m1, 12)
        // Rounds 52-55.
        SP_SHA256_ROUNDS(m1, 13)
        SP_SHA256_MSG2(m1, m0, m2)
        SP_SHA256_ROUNDS_END()
        // Rounds 56-59.
        SP_SHA256_ROUNDS(m2, 14)
        SP_SHA256_MSG2(m2, m1, m3)
        SP_SHA256_ROUNDS_END()
        // Rounds 60-63.
        SP_SHA256_ROUNDS(m3, 15)
        SP_SHA256_ROUNDS_END()

        state0 = _mm_add_epi32(state0, abef_save);
        state1 = _mm_add_epi32(state1, cdgh_save);
    }
#undef SP_SHA256_GROUP
#undef SP_SHA256_MSG2
#undef SP_SHA256_ROUNDS_END
#undef SP_SHA256_ROUNDS

    tmp = _mm_shuffle_epi32(state0, 0x1b);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xb1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xf0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}

#undef SP_SHA_TARGET

#else  // not x86: the portable functions serve both names.

bool CpuHasShaInstructions() {
    return false;
}

void Sha1BlocksShaNi(uint32_t h[5], const uint8_t* data, size_t blocks) {
    Sha1BlocksPortable(h, data, blocks);
}

void Sha256BlocksShaNi(uint32_t h[8], const uint8_t* data, size_t blocks) {
    Sha256BlocksPortable(h, data, blocks);
}

#endif

}  // namespace sp
