// Feeds arbitrary bytes to the windowed applier, the way the installer meets
// them: as a patch applied to a small old file, a program of the format its
// transform names where it has one (so that the scan for references and the
// projection run on what the transform says). The output is counted, never
// kept, so a large NewSize costs only time. Then the same patch is listed and
// rebuilt chunk by chunk, as `apply` does on several threads: that way must
// take exactly the patches the other takes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "patch/exe_patch.h"
#include "patch/windowed_patch.h"
#include "patch_fuzz_support.h"
#include "support/exe_fixture.h"

namespace {

constexpr int64_t kMaxFuzzNewSize = int64_t{16} << 20;

using sp::fuzz::CountingSink;

// True when every chunk of the patch is listed and rebuilt, one at a time.
bool ByChunks(const std::vector<uint8_t>& patch, const std::string& program) {
    sp::WindowedHeader header;
    sp::WindowedOldFile old_file;
    if (old_file.Prepare(
            {patch.data(), patch.size()}, reinterpret_cast<const uint8_t*>(program.data()),
            static_cast<int32_t>(program.size()), &header) != sp::PatchOutcome::kApplied)
        return false;
    std::vector<sp::WindowedChunk> chunks;
    const auto add = [](const sp::WindowedChunk& chunk, void* list) {
        static_cast<std::vector<sp::WindowedChunk>*>(list)->push_back(chunk);
        return true;
    };
    const uint64_t at = sp::WindowedChunksAt(header);
    if (sp::ListWindowedChunks(header, patch.data() + at, patch.size() - at, add, &chunks) !=
        sp::PatchOutcome::kApplied)
        return false;
    sp::WindowedOldFile::Reader reader(old_file);
    const sp::lzma::DecoderHandle decoder = sp::CreateWindowedDecoder(header);
    std::vector<uint8_t> out(static_cast<size_t>(header.chunk_size));
    for (const sp::WindowedChunk& chunk : chunks)
        if (chunk.size > header.chunk_size ||
            sp::ApplyWindowedChunk(header, patch.data() + at, chunk, *reader.source(),
                                   old_file.size(), *decoder,
                                   out.data()) != sp::PatchOutcome::kApplied)
            return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Exactly sized, so that any read past the input is caught.
    const std::vector<uint8_t> input(data, data + size);
    const uint8_t* bytes = input.empty() ? nullptr : input.data();
    sp::WindowedHeader header;
    const bool sound = sp::ReadWindowedPatchHeader(bytes, input.size(), &header);
    // The old file: the program the transform names, else the first one.
    const size_t at = sp::kWindowedHeaderSize;
    const uint32_t format = sound && header.transform_size != 0 ? data[at] : 1;
    const std::string& program = sp::fuzz::SmallProgram(format);
    if (sound && header.fields.new_size > kMaxFuzzNewSize) return 0;
    CountingSink sink;
    const sp::PatchOutcome outcome = sp::ApplyWindowedPatchToSink(
        sp::PatchBytes{bytes, input.size()}, reinterpret_cast<const uint8_t*>(program.data()),
        static_cast<int32_t>(program.size()), &sink);
    // A refused header is rejected before anything is made.
    if (!sound && (outcome != sp::PatchOutcome::kRejected || sink.made != 0)) std::abort();
    if (outcome == sp::PatchOutcome::kApplied && sink.made != header.fields.new_size) std::abort();
    if (sound && ByChunks(input, program) != (outcome == sp::PatchOutcome::kApplied)) std::abort();
    return 0;
}
