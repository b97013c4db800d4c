// The digest service. Turns bytes in memory or a file on disk
// into a FileDigest, the lower-case hexadecimal text of a SHA-1 (or SHA-2)
// digest, and reports through the digest result codes below. It shows nothing and
// logs nothing. Files are read through the platform layer in 4096-byte chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace sp {

// The algorithms, by the ids that packages and callers have always used.
enum class DigestAlgorithm : int32_t {
    kSha1 = 269,
    kSha256 = 270,
    kSha384 = 271,
    kSha512 = 272,
};

// What a digest call did.
enum class DigestStatus : int32_t {
    kOk = 0,
    kUnknownAlgorithm = 1,  // an id that names no algorithm above; nothing made
    kNoContext = 2,         // a null context
    kNotStarted = 3,        // a context that DigestInit never started
    kReadFailed = 4,        // fewer bytes could be read than the file's size
    kOpenFailed = 5,        // the file cannot be opened
};

struct DigestState;  // the running state of one algorithm

// A digest context, owned by the caller. DigestInit creates its State,
// DigestFinal releases it; an empty State means "not started".
struct DigestContext {
    DigestContext();
    ~DigestContext();
    DigestContext(const DigestContext&) = delete;
    DigestContext& operator=(const DigestContext&) = delete;

    std::unique_ptr<DigestState> state;
    DigestAlgorithm algorithm{};  // no algorithm (0) until DigestInit
};

// Stores `algorithm` in the context, then creates its State. kUnknownAlgorithm
// for an unknown id (nothing created), kNoContext when `context` is null.
DigestStatus DigestInit(DigestContext* context, DigestAlgorithm algorithm);

// Feeds `count` bytes. kNoContext without a context, kNotStarted when not
// started, kUnknownAlgorithm for an unknown algorithm id.
DigestStatus DigestUpdate(DigestContext* context, const void* data, uint32_t count);

// Pads, finishes and writes the FileDigest into `*out`, then releases the State.
// kNoContext without a context, kUnknownAlgorithm for an unknown algorithm id,
// kNotStarted when the context was never started (the output is then left as
// it was).
DigestStatus DigestFinal(DigestContext* context, std::string* out);

// Init, Update over `count` bytes, Final; the first failure is returned and
// `*out` is left as it was on any failure.
DigestStatus DigestBuffer(DigestAlgorithm algorithm, const void* data, uint32_t count,
                          std::string* out);

// The SHA-1 of `size` bytes as the FileDigest that list files and patch headers
// carry: 40 lower-case hexadecimal digits. It cannot fail, so it returns the text
// itself; any size is taken, beyond the 32-bit counts of DigestUpdate too.
std::string Sha1Hex(const void* data, size_t size);
std::string Sha1Hex(std::string_view data);

// Digests a whole file: its size is taken first (kOpenFailed when it cannot be
// opened), then exactly that many bytes are read (kReadFailed when fewer can be
// read). An empty file
// is a file: its digest is that of no bytes (SHA-1 da39a3ee...). A file that
// grows meanwhile is digested over its first bytes.
DigestStatus DigestFile(DigestAlgorithm algorithm, const std::string& path, std::string* out);

// The file's size (low 32 bits), or -1 when it cannot be opened for reading.
int64_t DigestFileSize(const std::string& path);

// Feeds bytes [first, end) of the file into the context, reading 4096-byte
// chunks. True when the whole range was fed (a range that ends on a chunk
// boundary is done without a further read); false when the file cannot be
// opened or positioned, a read fails, a read returns no bytes before the range
// is complete (also for an empty range at the end of the file), `end` is before
// `first`, or the context refuses the bytes (null or not started).
// An empty range before the end of the file feeds nothing and gives true: the
// first read returns bytes, and none of them is needed.
bool DigestFileRange(DigestContext* context, const std::string& path, uint32_t first, uint32_t end);

// Exactly `digits` lower-case hexadecimal digits of `value`, most significant
// first; higher digits of the value are dropped.
std::string HexDigits(uint64_t value, int digits);

}  // namespace sp
