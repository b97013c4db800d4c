// SHA-1, SHA-256, SHA-384 and SHA-512 of FIPS 180-4, unchanged.
//
// Each algorithm is a small state record with Init / Update / Final. SHA-1 and
// SHA-256 use the processor's SHA instructions when it has them (detected once at
// run time) and a portable implementation otherwise; both give the same digests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sp {

struct Sha1State {
    uint32_t h[5];
    uint64_t length;    // bytes fed so far
    uint8_t block[64];  // pending bytes of the current block
    size_t fill;        // number of pending bytes
};

struct Sha256State {  // also SHA-224-sized digests are not offered
    uint32_t h[8];
    uint64_t length;
    uint8_t block[64];
    size_t fill;
};

struct Sha512State {  // SHA-384 uses this state with its own initial values
    uint64_t h[8];
    uint64_t length;  // bytes fed so far (the upper 64 bits of the bit count stay 0)
    uint8_t block[128];
    size_t fill;
};

void Sha1Init(Sha1State* state);
void Sha1Update(Sha1State* state, const void* data, size_t size);
// Pads and finishes; `state->h` then holds the digest words. The state is spent.
void Sha1Final(Sha1State* state);

void Sha256Init(Sha256State* state);
void Sha256Update(Sha256State* state, const void* data, size_t size);
void Sha256Final(Sha256State* state);

void Sha384Init(Sha512State* state);
void Sha512Init(Sha512State* state);
void Sha512Update(Sha512State* state, const void* data, size_t size);  // also SHA-384
void Sha512Final(Sha512State* state);                                  // also SHA-384

// Which block functions are in use, for tests and benchmarks.
enum class ShaImplementation { kPortable, kShaInstructions };
ShaImplementation ActiveSha1Implementation();
ShaImplementation ActiveSha256Implementation();
// Forces the portable block functions (true) or the detected best (false).
// Used by tests to compare both paths on one machine.
void ForcePortableSha(bool portable);
// True when the processor has the SHA instructions this module uses.
bool CpuHasShaInstructions();

// The 64 round constants of SHA-256, 16-byte aligned.
extern const uint32_t kSha256RoundConstants[64];

// Block functions, exposed for tests: compress `blocks` 64-byte blocks.
void Sha1BlocksPortable(uint32_t h[5], const uint8_t* data, size_t blocks);
void Sha256BlocksPortable(uint32_t h[8], const uint8_t* data, size_t blocks);
// REQUIRES: CpuHasShaInstructions().
void Sha1BlocksShaNi(uint32_t h[5], const uint8_t* data, size_t blocks);
void Sha256BlocksShaNi(uint32_t h[8], const uint8_t* data, size_t blocks);

}  // namespace sp
