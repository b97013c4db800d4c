// Feeds arbitrary bytes to the executable-aware applier, the way the installer
// meets them: as a patch, applied to a small program of the format its transform
// names (so that the scan for
// references and the projection run on what the transform says), and as the old
// file itself (so that the reader of programs and the scan see anything). The
// output is digested, never kept, so a large NewSize costs only time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patch/exe_image.h"
#include "patch/exe_patch.h"
#include "patch_fuzz_support.h"
#include "support/exe_fixture.h"

namespace {

constexpr int64_t kMaxFuzzNewSize = int64_t{16} << 20;

using sp::fuzz::CountingSink;

sp::PatchOutcome ApplyTo(const std::vector<uint8_t>& patch, const std::string& old_file,
                         CountingSink* sink) {
    return sp::ApplyExePatchToSink(
        sp::PatchBytes{patch.empty() ? nullptr : patch.data(), patch.size()},
        reinterpret_cast<const uint8_t*>(old_file.data()), static_cast<int32_t>(old_file.size()),
        sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The old program is of the format the transform names (ELF x86-64 for any other).
    const uint32_t format = size > sp::kExePatchHeaderSize ? data[sp::kExePatchHeaderSize] : 0;
    const std::string& program = sp::fuzz::SmallProgram(format);
    // Exactly sized, so that any read past the input is caught.
    const std::vector<uint8_t> input(data, data + size);

    sp::PatchHeader header;
    int64_t transform_size = 0;
    const bool sound = sp::ReadExePatchHeader(input.empty() ? nullptr : input.data(), input.size(),
                                              &header, &transform_size);
    if (!sound || header.new_size <= kMaxFuzzNewSize) {
        CountingSink sink;
        const sp::PatchOutcome outcome = ApplyTo(input, program, &sink);
        // A refused header is rejected before anything is made.
        if (!sound && (outcome != sp::PatchOutcome::kRejected || sink.made != 0)) std::abort();
        if (outcome == sp::PatchOutcome::kApplied && sink.made != header.new_size) std::abort();
    }

    // The input as a program: read, counted, listed; the count is the same with
    // and without room for the list, and the list is sorted and disjoint.
    const std::string as_file(data, data + size);
    sp::test::MemoryFile file(as_file);
    sp::ExeImage image;
    if (!sp::ReadExeImage(file, static_cast<int64_t>(size), &image)) return 0;
    uint32_t counted = 0, kept = 0;
    if (!sp::FindExeReferences(file, static_cast<int64_t>(size), image, nullptr, 0, &counted,
                               &kept))
        std::abort();
    if (counted > sp::kExeMaxReferences) return 0;
    std::vector<uint32_t> refs(counted + 1);
    uint32_t found = 0;
    if (!sp::FindExeReferences(file, static_cast<int64_t>(size), image, refs.data(), counted,
                               &found, &kept) ||
        found != counted || kept > found)
        std::abort();
    uint64_t free_from = 0;
    for (uint32_t i = 0; i < kept; ++i) {
        const uint32_t at = sp::ExeRefOffset(refs[i]);
        const uint32_t width = sp::ExeRefWidth(image, refs[i]);
        if (at < free_from || uint64_t{at} + width > size) std::abort();
        free_from = uint64_t{at} + width;
    }
    // The applier's compact list is that list, walked word by word.
    sp::ExeRefList list;
    if (sp::ListExeReferences(file, static_cast<int64_t>(size), image, counted, &list) !=
            sp::ExeListOutcome::kListed ||
        list.count != kept)
        std::abort();
    for (uint32_t i = 0, block = 0; i < kept; ++i)
        if (list.Word(i, &block) != refs[i] || list.LowerBound(refs[i]) != i) std::abort();
    return 0;
}
