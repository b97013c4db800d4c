// selfpatch apply OLD PATCH NEW
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "build/file_errors.h"
#include "build/file_output.h"
#include "cli/commands.h"
#include "cli/extra_runs.h"
#include "cli/growing_patch.h"
#include "cli/options.h"
#include "cli/remove_on_signal.h"
#include "cli/windowed_threads.h"
#include "diff/compress.h"
#include "digest/crypto_utils.h"
#include "patch/any_patch.h"
#include "patch/exe_patch.h"
#include "patch/memory_streams.h"
#include "patch/patch.h"
#include "patch/windowed_patch.h"
#include "platform/platform.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch apply OLD PATCH NEW\n"
    "Rebuilds NEW from OLD with PATCH, checking OLD's size and SHA-1 against the patch\n"
    "before and the result's SHA-1 after. NEW is written only when everything checks out.\n"
    "PATCH may be raw, gzip-compressed or a .lzma file (as 'selfpatch diff' writes them);\n"
    "its first bytes tell which. NEW gets OLD's permission bits. NEW may be OLD itself:\n"
    "the file is then replaced in one step, never left half written. NEW is never PATCH\n"
    "under any name.\n";

// Reads a whole file (below 2 GiB) into a buffer that is not cleared first.
bool ReadAll(const std::string& path, vendor::ByteBuffer* out, std::string* why) {
    const auto fail = [&](const platform::Failure& failure) {
        *why = vendor::FailureReason(failure);
        return false;
    };
    platform::ClearLastFailure();
    platform::File file = platform::OpenForReading(path);
    uint64_t size = 0;
    if (!file.IsOpen() || !platform::FileSize64(file, &size)) return fail(platform::LastFailure());
    if (size >= 0x80000000u) return fail({"read", path, platform::FailureCause::kTooLarge, 0});
    out->data.reset(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (!out->data) {
        *why = "not enough memory to read it whole";
        return false;
    }
    const auto size32 = static_cast<uint32_t>(size);
    uint8_t extra;
    if (platform::ReadFileFully(file, out->data.get(), size32) != size32 ||
        platform::ReadFileSome(file, &extra, 1) != 0)  // grew meanwhile
        return fail(platform::LastFailure());
    out->size = size32;
    return true;
}

// Gives the rebuilt file, written and flushed under its temporary name beside
// NEW, the name NEW in one step, as the installer replaces a file: with OLD's
// permission bits (a patched program stays executable) and, where NEW is there
// already, NEW's owner and group (for a privileged run). At every instant NEW
// is its whole old or whole new content, so `apply OLD PATCH OLD` is safe.
bool CommitRebuilt(const std::string& old_path, const std::string& new_path, std::string* reason) {
    const std::string partial = vendor::PartialName(new_path);
    const uint32_t bits = platform::PermissionBits(old_path);
    errno = 0;
    bool placed = true;
    if (platform::FileExists(new_path)) platform::TakeOwnerOf(new_path, partial);
    if (bits != platform::kInvalidAttributes) placed = platform::SetPermissionBits(partial, bits);
    if (placed) {
        if (platform::FileExists(new_path)) platform::AllowReplacing(new_path);
        placed = platform::RenameOver(partial, new_path);
    }
    if (placed) return true;
    *reason = vendor::SystemErrorText(errno);
    vendor::RemovePartial(new_path);
    return false;
}

// The rebuilt file, made front to back into one buffer, a piece at a time: each
// piece is offered to the writer, which puts it into NEW's temporary file while
// the next ones are made. The bytes that come from the extra block may be put in
// last, in `later` (see extra_runs.h): the writer leaves those stretches out
// until then. The pieces before the first of them are digested while still in
// the caches.
class RebuiltPieces : public NewFileSink {
  public:
    static constexpr int64_t kPiece = int64_t{1} << 20;

    RebuiltPieces(uint8_t* data, int64_t size, std::vector<vendor::ExtraRun> later)
        : data_(data), size_(size), later_(std::move(later)) {
        final_until_ = later_.empty() ? size_ : std::min(later_.front().at, size_);
        DigestInit(&digest_, DigestAlgorithm::kSha1);
    }

    uint8_t* Room(int64_t* size) override {
        *size = std::min(kPiece, size_ - made_);
        return *size > 0 ? data_ + made_ : nullptr;
    }
    bool Fill(int64_t count) override {
        made_ += count;
        DigestTo(std::min(made_, final_until_));
        const std::lock_guard<std::mutex> lock(mutex_);
        offered_ = made_;
        changed_.notify_one();
        return true;
    }
    // The bytes of the stretches left for later are in place now.
    void Placed() {
        const std::lock_guard<std::mutex> lock(mutex_);
        placed_ = true;
        changed_.notify_one();
    }
    // The SHA-1 of the whole file in hexadecimal, once every byte is in place.
    std::string Digest() {
        DigestTo(size_);
        std::string text;
        DigestFinal(&digest_, &text);
        return text;
    }
    // Nothing more comes; `keep` tells whether what was offered and placed is
    // the new file.
    void End(bool keep) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        keep_ = keep;
        changed_.notify_one();
    }

    // The writer's side: waits for bytes past `written` and returns how many
    // there are now, or 0 once no more come.
    int64_t WaitPast(int64_t written) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return offered_ > written || placed_ || ended_; });
        return offered_ > written ? offered_ - written : 0;
    }
    // Then waits until the stretches left for later are in place; false when
    // the file proved unwanted first.
    bool WaitPlaced() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return placed_ || ended_; });
        return placed_ && !(ended_ && !keep_);
    }
    // Then waits for the end and tells whether the file is wanted.
    bool WaitKeep() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return ended_; });
        return keep_;
    }
    const uint8_t* data() const { return data_; }
    const std::vector<vendor::ExtraRun>& later() const { return later_; }

  private:
    void DigestTo(int64_t end) {
        if (end <= digested_) return;
        DigestUpdate(&digest_, data_ + digested_, static_cast<uint32_t>(end - digested_));
        digested_ = end;
    }

    uint8_t* data_;
    int64_t size_;
    const std::vector<vendor::ExtraRun> later_;
    int64_t final_until_ = 0;
    int64_t made_ = 0;
    int64_t digested_ = 0;
    DigestContext digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t offered_ = 0;
    bool placed_ = false;
    bool ended_ = false;
    bool keep_ = false;
};

// Writes NEW's temporary file from `rebuilt`: its pieces as they are offered,
// less the stretches left for later, and those once they are in place; flushes
// it then. Returns true when the file is whole, on the disk and wanted;
// `*created` tells whether the temporary file was made (the caller removes it
// when anything failed).
bool WriteRebuilt(RebuiltPieces& rebuilt, const std::string& new_path, bool* created,
                  std::string* reason) {
    errno = 0;
    platform::File file = platform::CreateForWriting(vendor::PartialName(new_path));
    *created = file.IsOpen();
    bool failed = !*created;
    if (failed) *reason = vendor::SystemErrorText(errno);
    // Flushed every few MiB: on a disk that takes a while to make a file durable,
    // the flush at the end then has little left to wait for.
    constexpr int64_t kFlushStep = int64_t{8} << 20;
    int64_t written = 0, unflushed = 0, at = 0;  // `at`: the file's position
    const auto write = [&](int64_t from, int64_t to) {
        errno = 0;
        if (failed || from == to) return;
        const auto n = static_cast<uint32_t>(to - from);
        if ((at != from && !platform::SeekFile(file, static_cast<uint32_t>(from))) ||
            platform::WriteFileFully(file, rebuilt.data() + from, n) != n) {
            *reason = vendor::SystemErrorText(errno);
            failed = true;
        }
        at = to;
        unflushed += to - from;
        if (!failed && unflushed >= kFlushStep) {
            errno = 0;
            if (!platform::FlushFile(file)) {
                *reason = vendor::SystemErrorText(errno);
                failed = true;
            }
            unflushed = 0;
        }
    };
    const std::vector<vendor::ExtraRun>& later = rebuilt.later();
    size_t next = 0;  // the first stretch left for later that ends past `written`
    for (int64_t count; (count = rebuilt.WaitPast(written)) > 0; written += count) {
        for (int64_t from = written, end = written + count; from < end;) {
            while (next < later.size() && later[next].at + later[next].length <= from)
                ++next;
            if (next < later.size() && later[next].at <= from) {
                from = std::min(end, later[next].at + later[next].length);
                continue;
            }
            const int64_t to = next < later.size() ? std::min(end, later[next].at) : end;
            write(from, to);
            from = to;
        }
    }
    if (!rebuilt.WaitPlaced()) return false;
    for (const vendor::ExtraRun& stretch : later)
        write(stretch.at, stretch.at + stretch.length);
    errno = 0;
    if (!failed && !platform::FlushFile(file)) {
        *reason = vendor::SystemErrorText(errno);
        failed = true;
    }
    return rebuilt.WaitKeep() && !failed;
}

// Runs `work` on another thread; Wait() joins. started() is false when no
// thread could be had.
class Background {
  public:
    template <typename Work>
    explicit Background(Work work) {
        try {
            thread_ = std::thread(work);
        } catch (const std::system_error&) {
        }
    }
    bool started() const { return thread_.joinable(); }
    ~Background() { Wait(); }
    void Wait() {
        if (thread_.joinable()) thread_.join();
    }

  private:
    std::thread thread_;
};

// The threads that rebuild a windowed patch's chunks: one per processor, up to
// 8 (each holds a decoder's window of up to 48 MiB).
int ChunkThreads() {
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
}

}  // namespace

int RunApply(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // --quiet is taken for the same command lines as diff's; apply shows no progress.
    ParsedOptions parsed;
    std::string error;
    if (!ParseOptions(argc, argv, {{"--quiet", "-q"}}, &parsed, &error))
        return UsageError("apply", error);
    if (parsed.operands.size() != 3) return UsageError("apply", "give OLD, PATCH and NEW");
    const std::string old_path = parsed.operands[0], patch_path = parsed.operands[1],
                      new_path = parsed.operands[2];
    // NEW may be OLD (the file is patched in place), never the patch.
    if (vendor::IsSameFile(new_path, patch_path))
        return Fail(
            ("is the same file as the patch " + patch_path + "; write NEW elsewhere").c_str(),
            new_path.c_str());
    const vendor::RemoveOnSignal cleanup(vendor::PartialName(new_path));

    // Three lines of work, joined at the end, where the checks are made in their
    // order (nothing takes NEW's name before all of them passed):
    //   this thread: read PATCH and decode it, handing its bytes on as they come;
    //   rebuilder: read OLD and digest it (while the patch decodes), rebuild NEW
    //     from it with the patch as it is decoded (a byte patch's extra block,
    //     which comes last, is put in at the end), digesting it on the way;
    //   writer: when OLD is the version the patch applies to, write NEW's
    //     temporary file as it is made and flush it.
    // A line that finds the patch or OLD wrong has the decoding stop early.
    vendor::GrowingPatch patch;
    vendor::ByteBuffer old_buffer, result_buffer;
    std::unique_ptr<RebuiltPieces> rebuilt;
    std::vector<vendor::ExtraRun> extra_runs;
    PatchHeader header;
    std::string old_digest, result_digest, write_reason, old_why, patch_why;
    bool old_read = false, header_read = false, created = false, written = false;
    PatchOutcome applied = PatchOutcome::kRejected;
    std::promise<RebuiltPieces*> rebuilding_promise;  // null when nothing is made
    std::future<RebuiltPieces*> rebuilding = rebuilding_promise.get_future();

    Background rebuilder([&] {
        old_read = ReadAll(old_path, &old_buffer, &old_why);
        if (old_read) old_digest = Sha1Hex(old_buffer.data.get(), old_buffer.size);
        header_read = patch.WaitFor(kWindowedHeaderSize) &&
                      ReadAnyPatchHeader(patch.data(), patch.size(), &header);
        if (old_read && header_read && old_buffer.size == static_cast<size_t>(header.old_size))
            result_buffer.data = platform::TryAllocate(static_cast<size_t>(header.new_size));
        if (!result_buffer.data) {
            // A patch whose header is wrong is decoded on: damage found there
            // tells more.
            if (header_read) patch.Abandon();
            rebuilding_promise.set_value(nullptr);
            return;
        }
        result_buffer.size = static_cast<size_t>(header.new_size);
        const auto old_size = static_cast<int32_t>(old_buffer.size);
        const uint8_t* bytes = patch.data();
        const size_t length = patch.size();
        const PatchKind kind = KindOfPatch(bytes, length);
        const bool whole = kind != PatchKind::kBytes;
        const size_t diff_at = kPatchHeaderSize + static_cast<size_t>(header.control_size);
        const size_t extra_at = diff_at + static_cast<size_t>(header.diff_size);
        // A byte patch decoded in steps is applied without its extra block, whose
        // runs are found first, where that block is a small part of NEW: NEW is
        // then written and, up to the first extra byte, digested while the patch
        // decodes. Where it is not (extra bytes all over NEW, as in a patch between
        // releases far apart), finding and placing them costs more than it saves:
        // the rebuilder waits for the block. The other kinds are applied whole.
        const bool extra_later =
            !whole && patch.InSteps() && PatchExtraSize(header, length) <= header.new_size / 64;
        vendor::GrowingBlock runs_control(&patch, kPatchHeaderSize);
        const bool runs_found =
            !extra_later || vendor::FindExtraRuns(header, length, &runs_control, &extra_runs);
        // The writer leaves out the stretches of the extra runs, joined where
        // less than a page lies between them (the bytes between are final).
        rebuilt = std::make_unique<RebuiltPieces>(result_buffer.data.get(), header.new_size,
                                                  vendor::JoinRuns(extra_runs, 4096));
        rebuilding_promise.set_value(rebuilt.get());
        bool placed = false;
        if (whole) {
            if (!patch.WaitFor(length))
                applied = PatchOutcome::kBlockUnreadable;
            else if (kind == PatchKind::kWindowed)
                applied = vendor::ApplyWindowedPatchOnThreads(
                    {bytes, length}, old_buffer.data.get(), old_size, result_buffer.data.get(),
                    ChunkThreads(), rebuilt.get());
            else
                applied = ApplyAnyPatchToSink({bytes, length}, old_buffer.data.get(), old_size,
                                              rebuilt.get());
            placed = applied == PatchOutcome::kApplied;
        } else if (runs_found) {
            vendor::GrowingBlock control(&patch, kPatchHeaderSize), diff(&patch, diff_at),
                extra(&patch, extra_at);
            vendor::ZeroBlock extra_to_come;
            MemoryOldFile old_file(old_buffer.data.get());
            PatchBlockSource* extra_source = &extra;
            if (extra_later) extra_source = &extra_to_come;
            const PatchSources sources{&control, &diff, extra_source, &old_file, old_size};
            applied = ApplyPatchStreams(header, length, sources, rebuilt.get());
            placed =
                applied == PatchOutcome::kApplied &&
                (!extra_later || (patch.WaitFor(length) &&
                                  vendor::PlaceExtraRuns(
                                      extra_runs, bytes + extra_at, PatchExtraSize(header, length),
                                      result_buffer.data.get(), header.new_size)));
        }
        if (!placed) {
            patch.Abandon();
            rebuilt->End(false);
            return;
        }
        rebuilt->Placed();
        result_digest = rebuilt->Digest();
        rebuilt->End(result_digest == header.new_digest);
    });
    if (!rebuilder.started()) return Fail("cannot start a thread");
    Background writer([&] {
        RebuiltPieces* pieces = rebuilding.get();
        if (pieces == nullptr) return;
        if (old_digest != header.old_digest) {
            patch.Abandon();
            return;
        }
        written = WriteRebuilt(*pieces, new_path, &created, &write_reason);
    });
    if (!writer.started()) {
        patch.End();
        rebuilder.Wait();
        return Fail("cannot start a thread");
    }

    // A raw patch starts with its magic, which no gzip or .lzma header does. A
    // .lzma file that states its size is decoded straight into its place, in
    // steps that the rebuilder follows; the others are whole before it starts.
    std::string patch_file, inflate_error;
    vendor::ByteBuffer inflated_patch;
    bool inflated = true, stopped = false;
    const bool patch_read = platform::ReadWholeFile(patch_path, &patch_file);
    if (!patch_read) patch_why = vendor::FailureReason(platform::LastFailure());
    const bool raw_patch = patch_file.compare(0, kPatchMagicLength, kPatchMagic) == 0 ||
                           patch_file.compare(0, kPatchMagicLength, kExePatchMagic) == 0 ||
                           patch_file.compare(0, kPatchMagicLength, kWindowedPatchMagic) == 0;
    uint64_t stated_size = 0;
    if (patch_read && !raw_patch && vendor::LooksLikeLzmaFile(patch_file) &&
        vendor::LzmaFileStatedSize(patch_file, &stated_size)) {
        if (stated_size > UINT32_MAX) {
            inflated = false;
            inflate_error = "is too large once decoded";
        } else if (!(inflated_patch.data = platform::TryAllocate(stated_size))) {
            inflated = false;
            inflate_error = "is too large to decode in memory";
        } else {
            inflated_patch.size = static_cast<size_t>(stated_size);
            // Large pages for the decoded patch only: its page faults fall on the
            // decoding, the longest line of work. For OLD and NEW they gained
            // nothing on average (now and then large pages are slow to clear).
            platform::PreferLargePages(inflated_patch.data.get(), inflated_patch.size);
            patch.Begin(inflated_patch.data.get(), inflated_patch.size);
            inflated = vendor::LzmaFileDecodeInto(
                patch_file, inflated_patch.data.get(), inflated_patch.size,
                [&](size_t made) {
                    patch.Grew(made);
                    stopped = patch.abandoned();
                    return !stopped;
                },
                &inflate_error);
        }
    } else if (patch_read) {
        if (!raw_patch && vendor::LooksLikeGzip(patch_file))
            inflated =
                vendor::GzipDecompress(patch_file, &inflated_patch, &inflate_error, UINT32_MAX);
        else if (!raw_patch && vendor::LooksLikeLzmaFile(patch_file))
            inflated =
                vendor::LzmaFileDecompress(patch_file, &inflated_patch, &inflate_error, UINT32_MAX);
        if (inflated && inflated_patch.data)
            patch.BeginWhole(inflated_patch.data.get(), inflated_patch.size);
        else if (inflated)
            patch.BeginWhole(reinterpret_cast<const uint8_t*>(patch_file.data()),
                             patch_file.size());
    }
    patch.End();
    // A decoding stopped because OLD or the patch proved wrong is told as that.
    if (stopped) inflated = true;
    writer.Wait();
    rebuilder.Wait();

    const auto fail = [&](const std::string& what, const std::string& path) {
        if (created) vendor::RemovePartial(new_path);
        return Fail(what.c_str(), path.c_str());
    };
    if (!old_read) return fail(old_why, old_path);
    if (!patch_read) return fail(patch_why, patch_path);
    if (!inflated) return fail(inflate_error.c_str(), patch_path);
    if (!header_read) return fail("is not a patch (too short or wrong magic)", patch_path);
    if (old_digest != header.old_digest) {
        if (static_cast<int64_t>(old_buffer.size) == header.new_size &&
            old_digest == header.new_digest)
            return fail("is already the version this patch produces", old_path);
        return fail("is not the version this patch applies to (SHA-1 differs)", old_path);
    }
    if (static_cast<int64_t>(old_buffer.size) != header.old_size)
        return fail("is not the version this patch applies to (size differs)", old_path);
    if (!result_buffer.data) return fail("is too large to rebuild in memory", new_path);
    if (applied != PatchOutcome::kApplied || result_digest.empty())
        return fail("is damaged (rejected while applying)", patch_path);
    if (result_digest != header.new_digest)
        return fail("is damaged (the result does not have the expected SHA-1)", patch_path);
    if (written && !CommitRebuilt(old_path, new_path, &write_reason)) written = false;
    if (!written)
        return fail("cannot be written" + (write_reason.empty() ? "" : ": " + write_reason),
                    new_path);
    return 0;
}

}  // namespace sp::tool
