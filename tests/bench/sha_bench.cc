// SHA-1 and SHA-256 over a 256 MiB buffer: ours (the digest service, with the
// block functions the processor allows) against OpenSSL's EVP in the same run.
// scripts/bench_compare.py pairs "<name>/ours" with "<name>/baseline".
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "digest/crypto_utils.h"
#include "digest/sha.h"

namespace {

constexpr size_t kSize = size_t{256} << 20;

const std::vector<uint8_t>& Buffer() {
    static const std::vector<uint8_t> buffer = [] {
        std::vector<uint8_t> b(kSize);
        std::mt19937_64 rng(42);
        for (size_t i = 0; i + 8 <= b.size(); i += 8) {
            uint64_t v = rng();
            for (int j = 0; j < 8; ++j)
                b[i + j] = static_cast<uint8_t>(v >> (8 * j));
        }
        return b;
    }();
    return buffer;
}

void Ours(benchmark::State& state, sp::DigestAlgorithm algorithm, bool portable) {
    const std::vector<uint8_t>& buffer = Buffer();
    sp::ForcePortableSha(portable);
    std::string out;
    for (auto _ : state) {
        if (sp::DigestBuffer(algorithm, buffer.data(), static_cast<uint32_t>(buffer.size()),
                             &out) != sp::DigestStatus::kOk) {
            state.SkipWithError("DigestBuffer failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    sp::ForcePortableSha(false);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffer.size()));
    const bool has_instructions =
        algorithm == sp::DigestAlgorithm::kSha1 || algorithm == sp::DigestAlgorithm::kSha256;
    state.SetLabel(portable || !has_instructions || !sp::CpuHasShaInstructions()
                       ? "portable"
                       : "sha instructions");
}

void Baseline(benchmark::State& state, const EVP_MD* md) {
    const std::vector<uint8_t>& buffer = Buffer();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    for (auto _ : state) {
        if (!EVP_Digest(buffer.data(), buffer.size(), digest, &length, md, nullptr)) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(buffer.size()));
}

void Sha1Ours(benchmark::State& s) {
    Ours(s, sp::DigestAlgorithm::kSha1, false);
}
void Sha1Baseline(benchmark::State& s) {
    Baseline(s, EVP_sha1());
}
void Sha1Portable(benchmark::State& s) {
    Ours(s, sp::DigestAlgorithm::kSha1, true);
}
void Sha256Ours(benchmark::State& s) {
    Ours(s, sp::DigestAlgorithm::kSha256, false);
}
void Sha256Baseline(benchmark::State& s) {
    Baseline(s, EVP_sha256());
}
void Sha256Portable(benchmark::State& s) {
    Ours(s, sp::DigestAlgorithm::kSha256, true);
}
void Sha512Ours(benchmark::State& s) {
    Ours(s, sp::DigestAlgorithm::kSha512, false);
}
void Sha512OpenSsl(benchmark::State& s) {
    Baseline(s, EVP_sha512());
}

// Each pair runs back to back so that both sides see the same conditions. Names
// carry no options (bench_compare.py pairs them by name): give
// --benchmark_min_time / --benchmark_repetitions on the command line instead.
// The portable and SHA-512 figures are for information only (not paired).
BENCHMARK(Sha1Ours)->Name("sha1_256MiB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha1Baseline)->Name("sha1_256MiB/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256Ours)->Name("sha256_256MiB/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256Baseline)->Name("sha256_256MiB/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha1Portable)->Name("sha1_256MiB/portable")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha256Portable)->Name("sha256_256MiB/portable")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha512Ours)->Name("sha512_256MiB/ours_info")->Unit(benchmark::kMillisecond);
BENCHMARK(Sha512OpenSsl)->Name("sha512_256MiB/openssl_info")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
