// Feeds arbitrary bytes to the applier as a patch, the way the update engine
// does: the output is allocated from the header's NewSize only when the header
// is sound. Every buffer has its exact size, so any access past one is caught.
// The patch is applied to a small fixed old file and to an old file taken from
// the input itself; whether a patch is accepted must not depend on the old file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "patch/patch.h"

namespace {

// Large enough for the fuzzer to reach, small enough to allocate every time.
constexpr int64_t kMaxFuzzNewSize = int64_t{16} << 20;

// Uninitialised, so that a large NewSize costs only the pages actually written.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};

std::vector<uint8_t> FixedOld() {
    std::vector<uint8_t> old(64);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = static_cast<uint8_t>(i * 37 + 11);
    return old;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<uint8_t> fixed_old = FixedOld();
    const std::vector<uint8_t> patch(data, data + size);
    const sp::PatchBytes bytes{patch.empty() ? nullptr : patch.data(), patch.size()};

    sp::PatchHeader header;
    if (!sp::ReadPatchHeader(bytes.data, bytes.size, &header)) {
        // A refused header is rejected before anything is written: no output at all.
        if (sp::ApplyPatch(bytes, fixed_old.data(), nullptr, 64) != sp::PatchOutcome::kRejected) {
            std::abort();
        }
        return 0;
    }
    if (header.new_size > kMaxFuzzNewSize) return 0;

    const std::unique_ptr<uint8_t, FreeDeleter> output(
        header.new_size == 0
            ? nullptr
            : static_cast<uint8_t*>(std::malloc(static_cast<size_t>(header.new_size))));
    if (header.new_size != 0 && !output) return 0;
    uint8_t* out = output.get();
    const sp::PatchOutcome with_fixed =
        sp::ApplyPatch(bytes, fixed_old.data(), out, static_cast<int32_t>(fixed_old.size()));

    // The blocks of the patch serve as the old file: their bytes are what the
    // fuzzer shapes, so old ranges inside, across and outside them all occur.
    const std::vector<uint8_t> input_old(patch.begin() + sp::kPatchHeaderSize, patch.end());
    const sp::PatchOutcome with_input =
        sp::ApplyPatch(bytes, input_old.empty() ? nullptr : input_old.data(), out,
                       static_cast<int32_t>(input_old.size()));

    if (with_fixed != with_input) std::abort();
    if (with_fixed != sp::PatchOutcome::kApplied && with_fixed != sp::PatchOutcome::kRejected)
        std::abort();
    return 0;
}
