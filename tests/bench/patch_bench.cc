// Applying a large patch of long difference runs, against memcpy of the same
// number of bytes. "warm": the output buffer is allocated and touched once,
// before timing. "fresh": every iteration allocates a new output buffer, as the
// update engine does, so first-touch page faults are part of both figures.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "patch/patch.h"

namespace {

constexpr int64_t kNewSize = int64_t{256} << 20;
constexpr int64_t kRunLength = int64_t{1} << 20;  // output bytes per triple
constexpr int64_t kExtraPerRun = 64;              // of which copied from the extra block

struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using FreshBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

FreshBuffer AllocateFresh(size_t size) {
    return FreshBuffer(static_cast<uint8_t*>(std::malloc(size)));
}

void Fill(std::vector<uint8_t>* bytes, uint32_t seed) {
    for (uint8_t& b : *bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(seed >> 24);
    }
}

// One patch and one old file, built once and shared by every benchmark.
struct Inputs {
    std::vector<uint8_t> patch;
    std::vector<uint8_t> old_data;

    Inputs() {
        const int64_t runs = kNewSize / kRunLength;
        const int64_t diff_size = runs * (kRunLength - kExtraPerRun);
        const int64_t control_size = runs * static_cast<int64_t>(sp::kPatchTripleSize);
        patch.resize(sp::kPatchHeaderSize + control_size + diff_size + runs * kExtraPerRun);
        Fill(&patch, 1);
        std::memcpy(patch.data(), sp::kPatchMagic, sp::kPatchMagicLength);
        sp::WritePatchInt(control_size, &patch[sp::kPatchControlSizeAt]);
        sp::WritePatchInt(diff_size, &patch[sp::kPatchDiffSizeAt]);
        sp::WritePatchInt(kNewSize, &patch[sp::kPatchOldSizeAt]);
        sp::WritePatchInt(kNewSize, &patch[sp::kPatchNewSizeAt]);
        uint8_t* triple = &patch[sp::kPatchHeaderSize];
        for (int64_t i = 0; i < runs; ++i, triple += sp::kPatchTripleSize) {
            sp::WritePatchInt(kRunLength - kExtraPerRun, triple);
            sp::WritePatchInt(kExtraPerRun, triple + sp::kPatchIntSize);
            // Skip the old bytes opposite the extra bytes, as a differ would.
            sp::WritePatchInt(kExtraPerRun, triple + 2 * sp::kPatchIntSize);
        }
        old_data.resize(kNewSize);
        Fill(&old_data, 2);
    }

    sp::PatchOutcome Apply(uint8_t* output) const {
        return sp::ApplyPatch({patch.data(), patch.size()}, old_data.data(), output,
                              static_cast<int32_t>(old_data.size()));
    }
};

const Inputs& GetInputs() {
    static const Inputs inputs;
    return inputs;
}

void ApplyWarm(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<uint8_t> output(kNewSize, 0);
    for (auto _ : state) {
        if (in.Apply(output.data()) != sp::PatchOutcome::kApplied)
            state.SkipWithError("patch rejected");
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kNewSize);
}

void MemcpyWarm(benchmark::State& state) {
    const Inputs& in = GetInputs();
    std::vector<uint8_t> output(kNewSize, 0);
    for (auto _ : state) {
        std::memcpy(output.data(), in.old_data.data(), kNewSize);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kNewSize);
}

void ApplyFresh(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        FreshBuffer output = AllocateFresh(kNewSize);
        if (!output) {
            state.SkipWithError("out of memory");
            break;
        }
        if (in.Apply(output.get()) != sp::PatchOutcome::kApplied)
            state.SkipWithError("patch rejected");
        benchmark::DoNotOptimize(output.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kNewSize);
}

void MemcpyFresh(benchmark::State& state) {
    const Inputs& in = GetInputs();
    for (auto _ : state) {
        FreshBuffer output = AllocateFresh(kNewSize);
        if (!output) {
            state.SkipWithError("out of memory");
            break;
        }
        std::memcpy(output.get(), in.old_data.data(), kNewSize);
        benchmark::DoNotOptimize(output.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kNewSize);
}

// CPU time is the measure: the runs are single-threaded and the page faults of
// the fresh variants count as system time of this thread.
BENCHMARK(ApplyWarm)->Name("apply_256MiB_warm/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyWarm)->Name("apply_256MiB_warm/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyFresh)->Name("apply_256MiB_fresh/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyFresh)->Name("apply_256MiB_fresh/baseline")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
