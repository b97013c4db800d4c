// Patching one file: the installed file is proven to be the version the patch was
// made from, the new version is rebuilt from it and the patch entry and proven,
// and only then does it take the file's name.
//
// Memory stays bounded whatever the sizes (about 60 MiB for a large file, more for LZMA windows;
// a windowed patch's decoder takes its window from the cache of the old file):
// the old file is digested and then read in cached pieces where the triples point, the entry's
// blocks are inflated once into memory where they fit there (nearly always) and else by three
// readers of their own (one per block of the patch), and the new file goes into its temporary
// beside the old one (replace.h) as it is made, digested on the way.
#include <algorithm>
#include <memory>
#include <vector>

#include "digest/crypto_utils.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "engine/recovery.h"
#include "engine/replace.h"
#include "patch/exe_patch.h"
#include "patch/memory_streams.h"
#include "patch/patch.h"
#include "patch/windowed_patch.h"

namespace sp {

namespace {

constexpr size_t kUpdateWord = sizeof(kUpdatePrefix) - 2;  // "update", without its "/"
constexpr uint32_t kMaxFileSize = 0x7FFFFFFF;

// The old file is digested, and the new one written, in pieces of this size.
constexpr uint32_t kFilePiece = uint32_t{1} << 20;
// Each block of the patch is inflated into a buffer of this size.
constexpr uint32_t kBlockBuffer = uint32_t{256} << 10;
// The old file is read where the triples point in aligned pieces of this size,
// up to kOldCache bytes of them kept: a patch of a large program reads its old
// file all over (every function that moved is a jump), so the cache holds a good
// part of it while staying within the installer's budget of 128 MiB beside the
// patch entry's readers (up to 4 x 16 MiB of LZMA windows, unzip.h). Pieces are
// small, since most reads of such a patch are short and far apart, and each miss
// copies a whole piece: on a 279 MB program (4 million triples, most of them
// under 64 bytes) 1 KiB pieces copy 1.5 GB where 4 KiB pieces copied 5.9 GB.
// A miss right after the one before it reads on in a run of kOldRun pieces at
// once, so that a file read in order costs few reads.
constexpr uint32_t kOldPiece = uint32_t{1} << 10;
constexpr uint32_t kOldRun = 64;
constexpr size_t kOldCache = size_t{56} << 20;
// With less memory than that to be had, the cache makes do with this much.
constexpr size_t kOldCacheAtLeast = size_t{2} << 20;
// The blocks of a patch entry up to this size are inflated once, into memory,
// as the entry is read whole before anything else of it is looked at; larger
// ones are inflated again by a reader per block, which inflates each byte twice
// (the readers are copies made on the first pass). In memory they take the
// place of the three readers' LZMA windows (up to 3 x 16 MiB), so the bound
// on the operation's memory stays where it was.
constexpr uint32_t kBlocksInMemoryAtMost = uint32_t{48} << 20;

// One block of the patch entry, inflated by a reader of its own.
class EntryBlock : public PatchBlockSource {
  public:
    EntryBlock(unzip::EntryReaderHandle reader, uint8_t* buffer)
        : reader_(std::move(reader)), buffer_(buffer) {}

    int64_t Next(int64_t max, const uint8_t** data) override {
        const auto want = static_cast<uint32_t>(std::min<int64_t>(max, kBlockBuffer));
        const int32_t got = unzip::ReadEntry(*reader_, buffer_, want);
        if (got <= 0) return -1;
        *data = buffer_;
        return got;
    }

  private:
    unzip::EntryReaderHandle reader_;
    uint8_t* buffer_;
};

// The old file, read in aligned pieces where the applier asks. A piece that is
// not held takes the place of one not asked for since the hand of the clock last
// passed it (the clock algorithm: nearly the least recently used, in constant
// time whatever the number of pieces held). A miss that continues the last read
// takes the next slots from the hand on, whatever they hold, for a run of pieces
// read at once.
class OldFilePieces : public OldFileSource {
  public:
    OldFilePieces(const platform::File& file, uint32_t size, uint8_t* memory, size_t memory_size)
        : file_(file),
          size_(size),
          memory_(memory),
          slots_(std::max<size_t>(memory_size / kOldPiece, 1)),
          held_(size / kOldPiece + 1, kNone) {}

    int64_t View(int64_t position, int64_t max, const uint8_t** data) override {
        const auto index = static_cast<uint32_t>(position / kOldPiece);
        const Slot* slot = Find(index);
        if (slot == nullptr) return -1;
        const int64_t offset = position - int64_t{index} * kOldPiece;
        *data = memory_ + (slot - slots_.data()) * size_t{kOldPiece} + offset;
        return std::min<int64_t>(max, slot->length - offset);
    }

  private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Slot {
        uint32_t index = kNone;  // of the piece held
        uint32_t length = 0;
        bool asked = false;  // since the hand last passed
    };

    Slot* Find(uint32_t index) {
        if (index >= held_.size()) return nullptr;
        if (held_[index] != kNone) {
            Slot& slot = slots_[held_[index]];
            slot.asked = true;
            return &slot;
        }
        // How many pieces are read: one, or a run when the reads go in order
        // (never past the file, the slots' end or a piece held already).
        uint32_t count = 1;
        if (index == next_in_order_) {
            if (hand_ + kOldRun > slots_.size()) hand_ = 0;
            while (count < kOldRun && hand_ + count < slots_.size() &&
                   index + count < held_.size() && held_[index + count] == kNone &&
                   (index + count) * size_t{kOldPiece} < size_)
                ++count;
        } else {
            while (slots_[hand_].asked) {
                slots_[hand_].asked = false;
                hand_ = (hand_ + 1) % slots_.size();
            }
        }
        const size_t first = hand_;
        hand_ = (hand_ + count) % slots_.size();
        for (size_t i = first; i < first + count; ++i) {
            if (slots_[i].index != kNone) held_[slots_[i].index] = kNone;
            slots_[i].index = kNone;
        }
        const uint32_t start = index * kOldPiece;
        const uint32_t length =
            static_cast<uint32_t>(std::min<uint64_t>(uint64_t{count} * kOldPiece, size_ - start));
        if ((position_ != start && !platform::SeekFile(file_, start)) ||
            platform::ReadFileFully(file_, memory_ + first * kOldPiece, length) != length) {
            position_ = kNone;
            return nullptr;
        }
        position_ = start + length;
        next_in_order_ = index + count;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t piece_length = std::min(kOldPiece, length - i * kOldPiece);
            slots_[first + i] = {index + i, piece_length, i == 0};
            held_[index + i] = static_cast<uint32_t>(first + i);
        }
        return &slots_[first];
    }

    const platform::File& file_;
    uint32_t size_;
    uint8_t* memory_;
    std::vector<Slot> slots_;
    std::vector<uint32_t> held_;  // per piece of the file: its slot, or kNone
    size_t hand_ = 0;
    uint32_t next_in_order_ = kNone;  // the piece after the last one read
    uint32_t position_ = kNone;       // of the file, where known
};

// Digests the new file as it is made and, when given an open file, writes it
// there. A write that fails ends the writing, not the digest: the caller still
// tells a damaged patch from a full disk, as it would with the whole file in hand.
class NewFileWriter : public NewFileSink {
  public:
    NewFileWriter(uint8_t* buffer, platform::File* file) : buffer_(buffer), file_(file) {
        DigestInit(&digest_, DigestAlgorithm::kSha1);
    }

    uint8_t* Room(int64_t* size) override {
        *size = kFilePiece;
        return buffer_;
    }
    bool Fill(int64_t count) override {
        const auto n = static_cast<uint32_t>(count);
        DigestUpdate(&digest_, buffer_, n);
        if (file_ != nullptr && written_ == made_ &&
            platform::WriteFileFully(*file_, buffer_, n) == n)
            written_ += n;
        made_ += n;
        return true;
    }

    // True when every byte made is in the file.
    bool AllWritten() const { return written_ == made_; }
    std::string Digest() {
        std::string text;
        DigestFinal(&digest_, &text);
        return text;
    }

  private:
    uint8_t* buffer_;
    platform::File* file_;
    DigestContext digest_;
    uint64_t made_ = 0;
    uint64_t written_ = 0;
};

// The SHA-1 of the first `size` bytes of `file`, read in pieces through `buffer`
// (kFilePiece bytes). False when they cannot all be read.
bool DigestOldFile(const platform::File& file, uint32_t size, uint8_t* buffer, std::string* out) {
    DigestContext digest;
    DigestInit(&digest, DigestAlgorithm::kSha1);
    for (uint32_t done = 0; done < size;) {
        const uint32_t n = std::min(kFilePiece, size - done);
        if (platform::ReadFileFully(file, buffer, n) != n) return false;
        DigestUpdate(&digest, buffer, n);
        done += n;
    }
    DigestFinal(&digest, out);
    return true;
}

// The patch entry as the applier reads it: its header, and a reader at the start
// of each block. The whole entry is read once here, so that an entry that cannot
// be read is told before anything else of it is looked at.
struct PatchEntry {
    uint8_t header_bytes[kWindowedHeaderSize] = {};
    bool whole_header = false;
    // An executable-aware patch, or a windowed one with a transform: its
    // transform block, read whole (at most kExeMaxTransformSize bytes); its
    // blocks follow the transform.
    bool executable = false;
    // A windowed patch: its header, and its chunks as the first block.
    bool windowed = false;
    WindowedHeader windowed_header;
    std::unique_ptr<uint8_t[]> transform;
    int64_t transform_size = 0;
    // Control, difference, extra: a reader at the start of each, or all three
    // in memory one after the other (`in_memory`, at the offsets `starts`);
    // neither when the sizes are unsound.
    unzip::EntryReaderHandle blocks[3];
    std::unique_ptr<uint8_t[]> in_memory;
    uint32_t starts[3] = {};
    bool Sound() const { return blocks[0] != nullptr || in_memory != nullptr; }
};

Result ReadPatchEntry(unzip::Archive& archive, uint32_t length, PatchEntry* entry) {
    unzip::EntryReaderHandle reader;
    if (unzip::OpenEntryReader(archive, &reader) != unzip::Status::kOk)
        return Result::kEntryUnreadable;
    uint32_t at = 0;
    const auto read_header_to = [&](uint32_t end) {
        for (; at < end;) {
            const int32_t got = unzip::ReadEntry(*reader, entry->header_bytes + at, end - at);
            if (got <= 0) return false;
            at += static_cast<uint32_t>(got);
        }
        return true;
    };
    if (!read_header_to(std::min<uint32_t>(length, kPatchHeaderSize)))
        return Result::kEntryUnreadable;
    entry->whole_header = at == kPatchHeaderSize;
    PatchHeader header;
    uint32_t first = kPatchHeaderSize;  // where the first block starts
    bool sound = false;
    entry->executable = IsExePatch(entry->header_bytes, at);
    entry->windowed = IsWindowedPatch(entry->header_bytes, at);
    if (entry->executable || entry->windowed) {
        const uint32_t whole = entry->windowed ? kWindowedHeaderSize : kExePatchHeaderSize;
        if (length >= whole) {
            if (!read_header_to(whole)) return Result::kEntryUnreadable;
            if (entry->windowed) {
                sound =
                    ReadWindowedPatchHeader(entry->header_bytes, length, &entry->windowed_header);
                header = entry->windowed_header.fields;
                entry->transform_size = entry->windowed_header.transform_size;
                entry->executable = entry->transform_size != 0;
            } else {
                sound = ReadExePatchHeader(entry->header_bytes, length, &header,
                                           &entry->transform_size);
            }
        }
        if (sound && entry->transform_size != 0) {
            const auto size = static_cast<uint32_t>(entry->transform_size);
            entry->transform = platform::TryAllocate(size);
            if (!entry->transform) return Result::kEntryUnreadable;
            for (uint32_t done = 0; done < size;) {
                const int32_t got =
                    unzip::ReadEntry(*reader, entry->transform.get() + done, size - done);
                if (got <= 0) return Result::kEntryUnreadable;
                done += static_cast<uint32_t>(got);
            }
            at += size;
        }
        first = at;
    } else {
        sound = ReadPatchHeader(entry->header_bytes, length, &header);
    }
    if (sound) {
        // A windowed patch's chunks are its one block (the other two empty).
        const uint32_t starts[3] = {
            first, static_cast<uint32_t>(first + header.control_size),
            static_cast<uint32_t>(first + header.control_size + header.diff_size)};
        // The blocks run from `first` to the entry's end.
        const uint32_t blocks_size = length - first;
        if (blocks_size <= kBlocksInMemoryAtMost && at == first) {
            entry->in_memory = platform::TryAllocate(std::max<uint32_t>(blocks_size, 1));
            if (entry->in_memory) {
                for (uint32_t done = 0; done < blocks_size;) {
                    const int32_t got = unzip::ReadEntry(*reader, entry->in_memory.get() + done,
                                                         blocks_size - done);
                    if (got <= 0) return Result::kEntryUnreadable;
                    done += static_cast<uint32_t>(got);
                }
                for (int i = 0; i < 3; ++i)
                    entry->starts[i] = starts[i] - first;
                return Result::kOk;
            }
        }
        for (int i = 0; i < 3; ++i) {
            if (unzip::SkipEntry(*reader, starts[i] - at) != static_cast<int32_t>(starts[i] - at) ||
                unzip::CopyEntryReader(*reader, &entry->blocks[i]) != unzip::Status::kOk)
                return Result::kEntryUnreadable;
            at = starts[i];
        }
    }
    // The rest, to the entry's end, is read once too.
    if (unzip::SkipEntry(*reader, length - at) != static_cast<int32_t>(length - at))
        return Result::kEntryUnreadable;
    return Result::kOk;
}

}  // namespace

bool EntryTimeToFileTime(RunContext& session, const unzip::EntryInfo& info,
                         platform::FileTime* out) {
    if (info.has_unix_time) {
        constexpr uint64_t kTicksPerSecond = 10000000;        // file times count 100 ns
        constexpr uint64_t kSeconds1601To1970 = 11644473600;  // where they start
        out->value = (uint64_t{info.unix_time} + kSeconds1601To1970) * kTicksPerSecond;
        return true;
    }
    platform::FileTime local;
    if (!platform::CalendarToFileTime(info.date, &local)) {
        ShowOperationNotice(session, "asdsd");
        return false;
    }
    if (!platform::LocalToUniversal(local, out)) {
        ShowOperationNotice(session, "sdfdf");
        return false;
    }
    return true;
}

Result PatchOneFile(RunContext& session, UpdatePackage& package, const unzip::EntryInfo& info,
                    const std::string& name, UpdatePhase phase) {
    const std::string path =
        EntryPathInTarget(session.settings.TargetFolder, name, kUpdateWord, LastLink::kFollowed);
    if (path.empty()) return Result::kUnsafePath;
    const std::string content = ContentAfterRecovery(session.run, path);
    if (content.empty() || !platform::FileExists(content)) return Result::kOldFileNotExist;

    // Files of 2 GiB or more are outside the design: they fail their item (the
    // whole size is looked at, so a file of 4 GiB and a few bytes is not taken for
    // a small one).
    uint64_t whole_size = 0;
    if (!platform::ListedFileSize64(content, &whole_size)) return Result::kOldFileNotExist;
    const uint32_t old_size = whole_size <= kMaxFileSize ? static_cast<uint32_t>(whole_size) : 0;
    const uint32_t patch_size = info.uncompressed_size;

    // Whether the new file can take the old one's name is known before anything
    // is made: an item that cannot take its place fails with that reason once
    // the file proved to be the old version. Asked before the old file is open,
    // which Windows would count as a use.
    const Result place =
        phase == PhasePatching || phase == PhaseSimulating
            ? CheckReplaceable(session.settings.TargetFolder, path, LastLink::kFollowed)
            : Result::kOk;

    platform::File old_file = platform::OpenForReading(content);
    if (!old_file.IsOpen()) return place == Result::kPlaceInUse ? place : Result::kOldFileOpen;
    // The buffers of the whole operation: two file pieces (reading the old file's
    // digest, then writing the new file) and the blocks', a few MiB; then the
    // cache of the old file, no larger than the file, and smaller when memory
    // is short.
    constexpr size_t kOldPiecesAt = kFilePiece + 3 * size_t{kBlockBuffer};
    size_t cache = std::min(kOldCache, (size_t{old_size} / kOldPiece + 1) * kOldPiece);
    auto memory = platform::TryAllocate(kOldPiecesAt + cache);
    while (memory == nullptr && cache > kOldCacheAtLeast) {
        cache /= 2;
        memory = platform::TryAllocate(kOldPiecesAt + cache);
    }
    std::string old_digest;
    if (whole_size > kMaxFileSize || memory == nullptr ||
        !DigestOldFile(old_file, old_size, memory.get(), &old_digest))
        return Result::kOldFileRead;

    // A CRC-32 that does not match is passed over: the patch proves itself by the
    // digest of what it builds.
    unzip::Archive* archive = package.Archive();
    if (archive == nullptr || patch_size > kMaxFileSize) return Result::kEntryUnreadable;
    PatchEntry entry;
    const Result entry_read = ReadPatchEntry(*archive, patch_size, &entry);
    if (entry_read != Result::kOk) return entry_read;

    // The header is read only when it is all there, and a size the format cannot
    // mean is rejected before anything is made.
    PatchHeader header;
    if (!entry.whole_header ||
        !ReadPatchHeaderFields(entry.header_bytes, kPatchHeaderSize, &header))
        return Result::kCorruptPatch;
    if (header.new_size < 0 || header.new_size > kMaxFileSize) return Result::kCorruptPatch;

    if (old_digest != header.old_digest) {
        if (old_size == header.new_size && old_digest == header.new_digest)
            return Result::kAlreadyPatched;
        return Result::kOldFileBad;
    }
    if (header.old_size != old_size) return Result::kOldFileSize;
    if (place != Result::kOk) return place;
    // Sizes that do not fit together (ReadPatchHeader) left the blocks unread.
    if (!entry.Sound()) return Result::kCorruptPatch;

    // An executable-aware patch reads the old file through its projection: the
    // map of its transform and the references found again in the old file take
    // their memory from the old file's cache.
    ExeTransform transform;
    ExeReferences references;
    uint64_t inner_length = patch_size;
    if (entry.executable) {
        const ExeOutcome read = ReadExeTransform(
            entry.transform.get(), static_cast<size_t>(entry.transform_size), &transform);
        entry.transform.reset();
        if (read == ExeOutcome::kRejected) return Result::kCorruptPatch;
        const size_t exe_memory = ExeWorkingMemory(transform);
        memory.reset();
        cache = cache > exe_memory + kOldCacheAtLeast ? cache - exe_memory
                                                      : std::min(cache, kOldCacheAtLeast);
        memory = platform::TryAllocate(kOldPiecesAt + cache);
        if (read != ExeOutcome::kReady || memory == nullptr) return Result::kOldFileRead;
        inner_length = ExeInnerLength(patch_size, entry.transform_size);
    }
    // A windowed patch's decoder takes its window from the cache too: its
    // dictionaries are read from the old file in order, which needs little cache.
    lzma::DecoderHandle decoder;
    if (entry.windowed) {
        const WindowedHeader& windowed = entry.windowed_header;
        const auto window = static_cast<size_t>(windowed.chunk_size + windowed.dictionary_limit);
        memory.reset();
        cache =
            cache > window + kOldCacheAtLeast ? cache - window : std::min(cache, kOldCacheAtLeast);
        memory = platform::TryAllocate(kOldPiecesAt + cache);
        if (memory != nullptr) decoder = CreateWindowedDecoder(windowed);
        if (!decoder) return Result::kOldFileRead;
        inner_length = patch_size - WindowedChunksAt(windowed);
    }

    // The new file is made into its temporary beside the old one, which takes
    // its name only once it is whole, proven and on the disk (replace.h). A
    // temporary that cannot be made or written is told only once the patch proved
    // sound, as when the new file was made in memory first.
    platform::File temporary;
    std::unique_ptr<PatchBlockSource> blocks[3];
    for (int i = 0; i < 3; ++i) {
        if (entry.in_memory)
            blocks[i] = std::make_unique<MemoryBlock>(entry.in_memory.get() + entry.starts[i]);
        else
            blocks[i] = std::make_unique<EntryBlock>(
                std::move(entry.blocks[i]), memory.get() + kFilePiece + i * size_t{kBlockBuffer});
    }
    OldFilePieces old_pieces(old_file, old_size, memory.get() + kOldPiecesAt, cache);
    OldFileSource* old_source = &old_pieces;
    std::unique_ptr<ExeProjection> projection;
    if (entry.executable) {
        const ExeOutcome found = PrepareExeReferences(old_pieces, old_size, transform, &references);
        if (found == ExeOutcome::kRejected) return Result::kCorruptPatch;
        if (found == ExeOutcome::kReady)
            projection.reset(new (std::nothrow)
                                 ExeProjection(old_pieces, old_size, transform, references));
        if (!projection) return Result::kOldFileRead;
        old_source = projection.get();
    }
    if (phase == PhasePatching) temporary = CreateTemporaryFor(path);
    NewFileWriter writer(memory.get(), temporary.IsOpen() ? &temporary : nullptr);
    const PatchSources sources{blocks[0].get(), blocks[1].get(), blocks[2].get(), old_source,
                               static_cast<int32_t>(old_size)};
    const PatchOutcome outcome =
        entry.windowed ? ApplyWindowedPatchStreams(entry.windowed_header, inner_length, *blocks[0],
                                                   *old_source, static_cast<int32_t>(old_size),
                                                   *decoder, &writer)
                       : ApplyPatchStreams(header, inner_length, sources, &writer);
    Result result = Result::kOk;
    if (outcome == PatchOutcome::kBlockUnreadable)
        result = Result::kEntryUnreadable;
    else if (outcome == PatchOutcome::kOldUnreadable)
        result = Result::kOldFileRead;
    else if (outcome != PatchOutcome::kApplied || writer.Digest() != header.new_digest)
        result = Result::kCorruptPatch;
    else if (phase == PhasePatching && !temporary.IsOpen())
        result = Result::kNewFileOpen;
    else if (temporary.IsOpen() && !writer.AllWritten())
        result = Result::kNewFileWrite;
    if (temporary.IsOpen() && (result == Result::kOk || result == Result::kNewFileWrite)) {
        platform::FileTime time;
        if (EntryTimeToFileTime(session, info, &time) && !platform::SetFileTimes(temporary, time))
            ShowOperationNotice(session, "n");
    }
    if (phase != PhasePatching) return result;
    temporary.Close();
    if (result != Result::kOk) {
        RemoveTemporaryOf(path);
        return result;
    }
    AddPending(session, path, false, info.external_attributes, info.version_made_by);
    return Result::kOk;
}

}  // namespace sp
