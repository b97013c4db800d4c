// The digest service over sha.h and the platform layer.
#include "digest/crypto_utils.h"

#include "digest/digest_for_testing.h"
#include "digest/sha.h"
#include "platform/platform.h"

namespace sp {

// The running state of one algorithm. It remembers which algorithm it was made
// for, so that it is always finished by the functions that started it.
struct DigestState {
    // The tag that DigestUpdate and DigestFinal switch on to pick the live union member;
    // DigestInit sets it together with the member it initialises.
    DigestAlgorithm algorithm;
    // Only one member is live at a time; SHA-384 and SHA-512 share sha512 and differ only in their
    // initial words and in how many words DigestFinal prints.
    union {
        Sha1State sha1;
        Sha256State sha256;
        Sha512State sha512;
    };
};

DigestContext::DigestContext() = default;
DigestContext::~DigestContext() = default;

namespace {

// Bytes requested per platform read in DigestFileRange; a buffer of this size sits on the stack
// there.
constexpr uint32_t kChunkSize = 4096;

bool IsKnownAlgorithm(DigestAlgorithm algorithm) {
    // Relies on the four ids being consecutive, 269 through 272, so the default 0 of a fresh
    // context is rejected as well.
    return algorithm >= DigestAlgorithm::kSha1 && algorithm <= DigestAlgorithm::kSha512;
}

// Called by DigestFile between taking the size and reading the content; only
// SetDigestFileProbeHookForTesting changes it.
DigestFileProbeHook g_probe_hook = nullptr;

}  // namespace

DigestStatus DigestInit(DigestContext* context, DigestAlgorithm algorithm) {
    if (context == nullptr) return DigestStatus::kNoContext;
    // Stored before the check, so a context given an unknown id keeps that id while its state
    // stays empty.
    context->algorithm = algorithm;
    if (!IsKnownAlgorithm(algorithm)) return DigestStatus::kUnknownAlgorithm;
    auto state = std::make_unique<DigestState>();
    state->algorithm = algorithm;
    switch (algorithm) {
        case DigestAlgorithm::kSha1:
            Sha1Init(&state->sha1);
            break;
        case DigestAlgorithm::kSha256:
            Sha256Init(&state->sha256);
            break;
        case DigestAlgorithm::kSha384:
            Sha384Init(&state->sha512);
            break;
        // Only kSha512 reaches this branch, since unknown ids returned above.
        default:
            Sha512Init(&state->sha512);
            break;
    }
    // Any state left by an earlier Init that was never finished is released here and replaced.
    context->state = std::move(state);
    return DigestStatus::kOk;
}

DigestStatus DigestUpdate(DigestContext* context, const void* data, uint32_t count) {
    if (context == nullptr) return DigestStatus::kNoContext;
    if (!context->state) return DigestStatus::kNotStarted;
    // The switch below reads the tag inside the state, not this field.
    if (!IsKnownAlgorithm(context->algorithm)) return DigestStatus::kUnknownAlgorithm;
    DigestState* state = context->state.get();
    switch (state->algorithm) {
        case DigestAlgorithm::kSha1:
            Sha1Update(&state->sha1, data, count);
            break;
        case DigestAlgorithm::kSha256:
            Sha256Update(&state->sha256, data, count);
            break;
        // kSha384 and kSha512 both land here; they share the 128-byte block update.
        default:
            Sha512Update(&state->sha512, data, count);
            break;
    }
    return DigestStatus::kOk;
}

DigestStatus DigestFinal(DigestContext* context, std::string* out) {
    if (context == nullptr) return DigestStatus::kNoContext;
    if (!IsKnownAlgorithm(context->algorithm)) return DigestStatus::kUnknownAlgorithm;
    // Nothing in the program finishes an unstarted context; answered like
    // DigestUpdate, with the output left as it was.
    if (!context->state) return DigestStatus::kNotStarted;
    DigestState* state = context->state.get();
    std::string text;
    switch (state->algorithm) {
        case DigestAlgorithm::kSha1:
            // After Final the words h hold the digest, each printed as fixed-width hex: SHA-1
            // gives 5 × 8 = 40 digits, SHA-256 8 × 8 = 64.
            Sha1Final(&state->sha1);
            for (int i = 0; i < 5; ++i)
                text += HexDigits(state->sha1.h[i], 8);
            break;
        case DigestAlgorithm::kSha256:
            Sha256Final(&state->sha256);
            for (int i = 0; i < 8; ++i)
                text += HexDigits(state->sha256.h[i], 8);
            break;
        case DigestAlgorithm::kSha384:
            Sha512Final(&state->sha512);
            // SHA-384 prints only the first 6 of the 8 words, 6 × 16 = 96 digits; SHA-512 prints
            // all 8, 128 digits.
            for (int i = 0; i < 6; ++i)
                text += HexDigits(state->sha512.h[i], 16);
            break;
        default:
            Sha512Final(&state->sha512);
            for (int i = 0; i < 8; ++i)
                text += HexDigits(state->sha512.h[i], 16);
            break;
    }
    // A null out still finishes and releases the state; the text is then discarded.
    if (out != nullptr) *out = std::move(text);
    // The empty state makes the context read as not started, so a second Final returns kNotStarted
    // until DigestInit starts it again.
    context->state.reset();
    return DigestStatus::kOk;
}

DigestStatus DigestBuffer(DigestAlgorithm algorithm, const void* data, uint32_t count,
                          std::string* out) {
    DigestContext context;
    DigestStatus code = DigestInit(&context, algorithm);
    // Each step runs only after the previous one returned kOk, so the first failure is returned
    // and out is written only by a successful Final.
    if (code == DigestStatus::kOk) code = DigestUpdate(&context, data, count);
    if (code == DigestStatus::kOk) code = DigestFinal(&context, out);
    return code;
}

std::string Sha1Hex(const void* data, size_t size) {
    DigestContext context;
    DigestInit(&context, DigestAlgorithm::kSha1);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // DigestUpdate takes a 32-bit count, so larger inputs go in pieces of 2^30 bytes; 3·2^30 + 5
    // bytes become four calls, the last of 5 bytes.
    constexpr size_t kMostPerUpdate = size_t{1} << 30;
    while (size > 0) {
        const size_t piece = size < kMostPerUpdate ? size : kMostPerUpdate;
        DigestUpdate(&context, bytes, static_cast<uint32_t>(piece));
        bytes += piece;
        size -= piece;
    }
    std::string digest;
    DigestFinal(&context, &digest);
    return digest;
}

std::string Sha1Hex(std::string_view data) {
    return Sha1Hex(data.data(), data.size());
}

int64_t DigestFileSize(const std::string& path) {
    platform::File file = platform::OpenForReading(path);
    if (!file.IsOpen()) return -1;
    uint32_t size = 0;
    // A failed size query gives the same -1 as a file that cannot be opened.
    if (!platform::FileSize32(file, &size)) return -1;
    return size;
}

bool DigestFileRange(DigestContext* context, const std::string& path, uint32_t first,
                     uint32_t end) {
    // An inverted range is refused before the file is opened.
    if (end < first) return false;
    platform::File file = platform::OpenForReading(path);
    if (!file.IsOpen()) return false;
    if (!platform::SeekFile(file, first)) return false;
    // The range length; first 100 and end 5000 give 4900, fed as one 4096-byte chunk and then 804
    // bytes of the next.
    const uint32_t length = end - first;
    uint32_t fed = 0;
    uint8_t buffer[kChunkSize];
    for (;;) {
        int64_t got = platform::ReadFileSome(file, buffer, kChunkSize);
        if (got <= 0) return false;  // a failed read, or the file ended first
        const uint32_t n = static_cast<uint32_t>(got);
        // When this chunk holds every byte still needed, only those are fed and the rest of the
        // chunk is ignored; a range ending on a chunk boundary ends here without another read.
        if (n >= length - fed) {
            return DigestUpdate(context, buffer, length - fed) == DigestStatus::kOk;
        }
        if (DigestUpdate(context, buffer, n) != DigestStatus::kOk) return false;
        // fed stays below length after this, so length - fed cannot wrap.
        fed += n;
    }
}

DigestStatus DigestFile(DigestAlgorithm algorithm, const std::string& path, std::string* out) {
    // The size comes from its own open before the content is read, so exactly that many bytes are
    // digested even if the file grows in between.
    const int64_t size = DigestFileSize(path);
    if (size < 0) return DigestStatus::kOpenFailed;
    if (g_probe_hook != nullptr) g_probe_hook(path);
    DigestContext context;
    DigestStatus code = DigestInit(&context, algorithm);
    if (code != DigestStatus::kOk) return code;
    // An empty file has nothing to read, and the digest of nothing.
    if (size > 0 && !DigestFileRange(&context, path, 0, static_cast<uint32_t>(size))) {
        return DigestStatus::kReadFailed;
    }
    return DigestFinal(&context, out);
}

void SetDigestFileProbeHookForTesting(DigestFileProbeHook hook) {
    g_probe_hook = hook;
}

std::string HexDigits(uint64_t value, int digits) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // Zero or negative widths give an empty string.
    if (digits <= 0) return std::string();
    std::string text(static_cast<size_t>(digits), '0');
    // Digits fill from the right and the loop stops at zero or when the width runs out:
    // HexDigits(0x1f, 4) gives "001f", HexDigits(0x12345, 4) gives "2345".
    for (int i = digits - 1; i >= 0 && value != 0; --i) {
        text[static_cast<size_t>(i)] = kDigits[value & 15];
        value >>= 4;
    }
    return text;
}

}  // namespace sp
