/*
 * Builds windowed patches by hand for tests, and derives inputs from them. WindowedPatchFile
 * writes a fixed header: sizes, the two files' Sha1Hex digests, the transform length and the LZMA
 * properties. Then come the transform bytes and one record per chunk of the new file: a varint
 * piece list, then a varint-sized LZMA stream whose dictionary starts from that piece.
 * FirstWindowedStreamAt rebuilds the first record's lead to find where its stream begins.
 * WindowedDamages uses that offset and the header offsets to make one damaged copy per failure
 * case. RecompiledVersion, Noise and FarVersionOf make deterministic new files at varying
 * distances from an old one.
 */
#include "support/windowed_fixture.h"

#include <lzma_preset_encoder.h>

#include <algorithm>
#include <cstring>

#include "digest/crypto_utils.h"
#include "patch/patch.h"
#include "patch/windowed_patch.h"
#include "support/exe_fixture.h"

namespace sp::test {
namespace {

// Allocation callbacks for the encoder's ISzAlloc; the first argument is unused.
void* Allocate(void*, size_t size) {
    return ::operator new(size);
}
void Free(void*, void* address) {
    ::operator delete(address);
}

// Writes `value` as a base-128 varint, low group first, with the high bit set on every byte but
// the last. For example, 300 gives 0xAC 0x02, 10000 gives 0x90 0x4E, and values below 128 take one
// byte.
void PutVarint(uint32_t value, std::string* out) {
    while (value >= 0x80) {
        out->push_back(static_cast<char>((value & 0x7F) | 0x80));
        value >>= 7;
    }
    out->push_back(static_cast<char>(value));
}

// Overwrites the patch integer at byte offset `at` in place; `out` must already reach past that
// slot, which the header's preset size guarantees.
void PutPatchInt(int64_t value, std::string* out, size_t at) {
    WritePatchInt(value, reinterpret_cast<uint8_t*>(&(*out)[at]));
}

// Adapts a std::string to the encoder's output stream; `vt` must stay the first member, so the
// stream pointer given to the encoder is also the Output pointer that Write casts back.
struct Output {
    ISeqOutStream vt;
    std::string* out;
};
// Appends each block the encoder emits and reports all of it written, so output never stops the
// encoder short.
size_t Write(void* p, const void* data, size_t size) {
    const auto* o = static_cast<const Output*>(p);
    o->out->append(static_cast<const char*>(data), size);
    return size;
}

// Bytes of the source each chunk gets as its single dictionary piece: the whole source when it is
// shorter than the limit, otherwise its first `dictionary_limit` bytes, and 0 for an empty source.
size_t PieceLength(size_t source_size, const WindowedPlan& plan) {
    return std::min<size_t>(source_size, plan.dictionary_limit);
}

}  // namespace

std::string WindowedPatchFile(const std::string& old_file, const std::string& new_file,
                              const WindowedPlan& plan) {
    // With no transform, the dictionaries come from the old file itself; with one, they come from
    // plan.source, while the header still records the old file's own size and digest.
    const std::string& source = plan.transform.empty() ? old_file : plan.source;
    // The encoder's dictionary must hold a whole piece plus a whole chunk, e.g. 10000 + 8192 =
    // 18192 bytes.
    const uint32_t window = plan.chunk + plan.dictionary_limit;
    ISzAlloc alloc = {Allocate, Free};
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = window;
    props.lc = 3;
    props.lp = 0;
    props.pb = 2;
    // The header starts zero-filled at full size, so each field can be written at its fixed
    // offset; the chunk size and dictionary limit go in the slots named for control and diff
    // sizes.
    std::string patch(kWindowedHeaderSize, '\0');
    std::memcpy(&patch[0], kWindowedPatchMagic, kPatchMagicLength);
    PutPatchInt(plan.chunk, &patch, kPatchControlSizeAt);
    PutPatchInt(plan.dictionary_limit, &patch, kPatchDiffSizeAt);
    PutPatchInt(static_cast<int64_t>(old_file.size()), &patch, kPatchOldSizeAt);
    std::memcpy(&patch[kPatchOldDigestAt], Sha1Hex(old_file).data(), kPatchDigestLength);
    PutPatchInt(static_cast<int64_t>(new_file.size()), &patch, kPatchNewSizeAt);
    std::memcpy(&patch[kPatchNewDigestAt], Sha1Hex(new_file).data(), kPatchDigestLength);
    // The transform's length goes in the slot right after kPatchHeaderSize, and the LZMA
    // properties follow that slot.
    PutPatchInt(static_cast<int64_t>(plan.transform.size()), &patch, kPatchHeaderSize);
    {
        // This encoder exists only to serialize the properties once into the header. Every chunk's
        // encoder below is set from the same props, so that one header copy describes all the
        // streams.
        const CLzmaEncHandle encoder = LzmaEnc_Create(&alloc);
        LzmaEnc_SetProps(encoder, &props);
        Byte properties[LZMA_PROPS_SIZE];
        SizeT size = sizeof properties;
        LzmaEnc_WriteProperties(encoder, properties, &size);
        LzmaEnc_Destroy(encoder, &alloc, &alloc);
        std::memcpy(&patch[kPatchHeaderSize + kPatchIntSize], properties, LZMA_PROPS_SIZE);
    }
    patch += plan.transform;
    const size_t piece = PieceLength(source.size(), plan);
    // One record per chunk of the new file, the last taking the remainder; e.g. 20000 bytes in
    // chunks of 8192 give 8192, 8192 and 3616. An empty new file writes no records at all.
    for (size_t at = 0; at < new_file.size(); at += plan.chunk) {
        const size_t length = std::min<size_t>(plan.chunk, new_file.size() - at);
        // The record's lead is piece count 1, then gap 0 and the piece length; an empty source
        // gives count 0 alone.
        PutVarint(piece > 0 ? 1 : 0, &patch);
        if (piece > 0) {
            PutVarint(0, &patch);
            PutVarint(static_cast<uint32_t>(piece), &patch);
        }
        // The piece and the chunk are concatenated, and `piece` is passed as the length of that
        // leading part, so the chunk is encoded after it.
        const std::string data = source.substr(0, piece) + new_file.substr(at, length);
        std::string stream;
        Output out{{Write}, &stream};
        const CLzmaEncHandle encoder = LzmaEnc_Create(&alloc);
        LzmaEnc_SetProps(encoder, &props);
        LzmaEnc_EncodeAfterPreset(encoder, &out.vt, reinterpret_cast<const Byte*>(data.data()),
                                  piece, data.size(), nullptr, &alloc, &alloc);
        LzmaEnc_Destroy(encoder, &alloc, &alloc);
        // Each stream is preceded by its byte size as a varint, so a reader can step over it to
        // the next record.
        PutVarint(static_cast<uint32_t>(stream.size()), &patch);
        patch += stream;
    }
    return patch;
}

// Builds two ELF programs from the same 40-function chain, the second with one function inserted
// at index 3. The plan's transform maps between their layouts, and its source is the old file
// projected through that transform.
ProjectedPrograms ProgramsThroughProjection(uint32_t chunk, uint32_t limit) {
    const ElfLayout old_elf = MakeElf(ChainProgram(40));
    ElfProgram changed = ChainProgram(40);
    changed.functions.insert(changed.functions.begin() + 3, {"added", {"f1", "f30"}, 50});
    const ElfLayout new_elf = MakeElf(changed);
    const Bytes transform = EncodeTransform(static_cast<uint32_t>(old_elf.references.size()),
                                            MapBetween(old_elf, new_elf));
    ProjectedPrograms out{old_elf.file, new_elf.file, {chunk, limit}};
    out.plan.transform.assign(transform.begin(), transform.end());
    out.plan.source = Projection(old_elf.file, transform);
    return out;
}

// Needs the same plan and source size the patch was made with. It rebuilds the first record's lead
// as WindowedPatchFile writes it, and skips the header, the transform and that lead. It then steps
// over the stream-size varint until a byte lacks the high bit, and returns the offset just past
// it.
size_t FirstWindowedStreamAt(const std::string& patch, size_t source_size,
                             const WindowedPlan& plan) {
    std::string lead;
    const size_t piece = PieceLength(source_size, plan);
    PutVarint(piece > 0 ? 1 : 0, &lead);
    if (piece > 0) {
        PutVarint(0, &lead);
        PutVarint(static_cast<uint32_t>(piece), &lead);
    }
    size_t at = kWindowedHeaderSize + plan.transform.size() + lead.size();
    while (static_cast<uint8_t>(patch[at]) & 0x80)
        ++at;
    return at + 1;
}

std::string RecompiledVersion(const std::string& old_file, uint64_t seed) {
    // A xorshift generator over `seed`, advanced once per call.
    const auto next = [&seed] {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        return seed;
    };
    std::string out;
    const size_t around = 32768;
    // Walks `at` through the old file with a 32768-byte margin at both ends, so a file of 65536
    // bytes or fewer gives an empty result.
    for (size_t at = around; at + around < old_file.size();) {
        const uint64_t r = next();
        // Each copied run is 12 to 40 bytes long and starts in [at - 32768, at + 32768 - length),
        // so it ends by at + 32768, which lies inside the file.
        const size_t length = 12 + r % 29;
        out.append(old_file, at - around + (r >> 16) % (2 * around - length), length);
        // About one run in four is followed by two generated bytes; `at` still advances only by
        // the run's length.
        if (r % 4 == 0) {
            out.push_back(static_cast<char>(next()));
            out.push_back(static_cast<char>(next()));
        }
        at += length;
    }
    return out;
}

// Takes the low byte of a xorshift state for each output byte; seed 0 stays 0 under these shifts
// and gives all zero bytes.
std::string Noise(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    for (char& c : out) {
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        c = static_cast<char>(seed);
    }
    return out;
}

std::string FarVersionOf(const std::string& old_file) {
    std::string out;
    const size_t stretch = 1500;
    // Uses only whole 1500-byte stretches, last to first, and drops the tail past the last whole
    // one; e.g. 4600 bytes give stretches 2, 1, 0 and lose 100 bytes.
    for (size_t k = old_file.size() / stretch; k-- > 0;) {
        std::string piece = old_file.substr(k * stretch, stretch);
        // Flips bytes 7, 104, 201 and so on of each stretch by XOR with 0x5A.
        for (size_t i = 7; i < piece.size(); i += 97)
            piece[i] = static_cast<char>(piece[i] ^ 0x5A);
        out += piece;
        // Adds 40 noise bytes after every stretch whose index is a multiple of 3; seeding with k +
        // 1 keeps the seed nonzero.
        if (k % 3 == 0) out += Noise(40, k + 1);
    }
    return out;
}

std::vector<WindowedDamage> WindowedDamages(const std::string& old_file,
                                            const std::string& new_file, const WindowedPlan& plan) {
    const std::string good = WindowedPatchFile(old_file, new_file, plan);
    // Offset of the first record's lead, which equals the header size only when the plan has no
    // transform.
    const size_t chunks = kWindowedHeaderSize;
    const size_t stream = FirstWindowedStreamAt(good, old_file.size(), plan);
    // Each lambda damages a fresh copy of the good patch, so every case differs from it in one
    // place.
    const auto with_int = [&](size_t at, int64_t value) {
        std::string patch = good;
        PutPatchInt(value, &patch, at);
        return patch;
    };
    const auto with_byte = [&](size_t at, uint8_t value) {
        std::string patch = good;
        patch[at] = static_cast<char>(value);
        return patch;
    };
    // The first chunk's piece count, gap and length replaced by `lead`.
    const auto with_lead = [&](const std::string& lead) {
        // Skips the count and gap bytes, one byte each for the values 1 and 0, then the
        // piece-length varint. The replaced span therefore ends just before the stream size.
        size_t at = chunks + 2;  // count 1, gap 0
        while (static_cast<uint8_t>(good[at]) & 0x80)
            ++at;
        return good.substr(0, chunks) + lead + good.substr(at + 1);
    };
    const auto new_size = static_cast<int64_t>(new_file.size());
    // Each case pairs a damaged patch with the old file to apply it to. Only "a piece past the old
    // file" keeps the good patch; it shortens the old file to one byte under the limit instead, so
    // the first piece overruns it. The new-size cases keep the old digest, so the size and digest
    // disagree.
    return {
        {"cut inside the header", good.substr(0, 100), old_file},
        {"cut before the properties end", good.substr(0, kWindowedHeaderSize - 1), old_file},
        {"a chunk size of 0", with_int(kPatchControlSizeAt, 0), old_file},
        {"a negative dictionary limit", with_int(kPatchDiffSizeAt, -1), old_file},
        {"a window past what the applier takes",
         with_int(kPatchDiffSizeAt, kWindowedMaxWindow - plan.chunk + 1), old_file},
        {"a transform too short to be one", with_int(kPatchHeaderSize, 5), old_file},
        {"a transform past the patch", with_int(kPatchHeaderSize, 0x7FFFFFFF), old_file},
        {"a new size past the format's", with_int(kPatchNewSizeAt, kPatchMaxSize + 1), old_file},
        {"properties the decoder refuses", with_byte(kPatchHeaderSize + kPatchIntSize, 0xFF),
         old_file},
        {"a dictionary past its limit", with_int(kPatchDiffSizeAt, plan.dictionary_limit - 1),
         old_file},
        {"a piece past the old file", good, old_file.substr(0, plan.dictionary_limit - 1)},
        {"an empty piece", with_lead(std::string("\x01\x00\x00", 3)), old_file},
        {"a piece count past the patch", with_lead("\xFF\xFF\xFF\xFF\x0F"), old_file},
        {"a piece count of more than 32 bits", with_lead("\xFF\xFF\xFF\xFF\x1F"), old_file},
        {"a varint that never ends", with_lead("\x01\x80\x80\x80\x80\x80\x80"), old_file},
        {"cut inside the first stream", good.substr(0, stream + 10), old_file},
        {"cut after the last chunk's stream size", good.substr(0, good.size() - 3), old_file},
        {"a byte after the last chunk", good + '\0', old_file},
        {"a new size one byte longer", with_int(kPatchNewSizeAt, new_size + 1), old_file},
        {"a new size one byte shorter", with_int(kPatchNewSizeAt, new_size - 1), old_file},
        {"a chunk size one byte shorter", with_int(kPatchControlSizeAt, plan.chunk - 1), old_file},
    };
}

}  // namespace sp::test
