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
#include "cli/options.h"
#include "cli/remove_on_signal.h"
#include "diff/compress.h"
#include "digest/crypto_utils.h"
#include "patch/exe_patch.h"
#include "patch/patch.h"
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
// piece is digested while it is still in the caches and then offered to the
// writer, which puts it into NEW's temporary file while the next ones are made.
class RebuiltPieces : public NewFileSink {
  public:
    static constexpr int64_t kPiece = int64_t{1} << 20;

    RebuiltPieces(uint8_t* data, int64_t size) : data_(data), size_(size) {
        DigestInit(&digest_, DigestAlgorithm::kSha1);
    }

    uint8_t* Room(int64_t* size) override {
        *size = std::min(kPiece, size_ - made_);
        return *size > 0 ? data_ + made_ : nullptr;
    }
    bool Fill(int64_t count) override {
        DigestUpdate(&digest_, data_ + made_, static_cast<uint32_t>(count));
        made_ += count;
        const std::lock_guard<std::mutex> lock(mutex_);
        offered_ = made_;
        changed_.notify_one();
        return true;
    }
    // No more pieces come; `keep` tells whether the ones offered are the new file.
    void End(bool keep) {
        const std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
        keep_ = keep;
        changed_.notify_one();
    }
    // The SHA-1 of the bytes made, in hexadecimal; once.
    std::string Digest() {
        std::string text;
        DigestFinal(&digest_, &text);
        return text;
    }

    // The writer's side: waits for bytes past `written` and returns how many
    // there are now, or 0 once no more come or the file proved unwanted
    // (`*keep` then tells whether it is wanted).
    int64_t WaitPast(int64_t written, bool* keep) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return offered_ > written || ended_; });
        *keep = keep_;
        if (ended_ && !keep_) return 0;
        return offered_ > written ? offered_ - written : 0;
    }
    const uint8_t* data() const { return data_; }

  private:
    uint8_t* data_;
    int64_t size_;
    int64_t made_ = 0;
    DigestContext digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int64_t offered_ = 0;
    bool ended_ = false;
    bool keep_ = false;
};

// Writes the pieces of `rebuilt` to NEW's temporary file as they are offered,
// and flushes it once all are there and wanted. Returns true when the file is
// whole and on the disk; `*created` tells whether the temporary file was made
// (the caller removes it when anything failed).
bool WriteRebuilt(RebuiltPieces& rebuilt, const std::string& new_path, bool* created,
                  std::string* reason) {
    errno = 0;
    platform::File file = platform::CreateForWriting(vendor::PartialName(new_path));
    *created = file.IsOpen();
    bool failed = !*created, keep = false;
    if (failed) *reason = vendor::SystemErrorText(errno);
    int64_t written = 0;
    for (int64_t count; (count = rebuilt.WaitPast(written, &keep)) > 0; written += count) {
        if (failed) continue;
        errno = 0;
        const auto n = static_cast<uint32_t>(count);
        if (platform::WriteFileFully(file, rebuilt.data() + written, n) != n) {
            *reason = vendor::SystemErrorText(errno);
            failed = true;
        }
    }
    if (failed || !keep) return false;
    errno = 0;
    if (platform::FlushFile(file)) return true;
    *reason = vendor::SystemErrorText(errno);
    return false;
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

    // Two lines of work, joined at the end, where the checks are made in their
    // order (nothing takes NEW's name before all of them passed):
    //   helper: read OLD, digest it (while this thread already rebuilds NEW
    //     from it); then write the rebuilt file to a temporary name as it is made;
    //   this thread: read and inflate PATCH, rebuild NEW, digesting it on the way.
    vendor::ByteBuffer old_buffer, result_buffer;
    std::unique_ptr<RebuiltPieces> rebuilt;
    std::string old_digest, write_reason, old_why, patch_why;
    bool old_read = false, created = false, written = false;
    std::promise<void> old_ready_promise;
    std::future<void> old_ready = old_ready_promise.get_future();
    std::promise<RebuiltPieces*> rebuilding_promise;  // null when nothing is made
    std::future<RebuiltPieces*> rebuilding = rebuilding_promise.get_future();
    Background helper([&] {
        old_read = ReadAll(old_path, &old_buffer, &old_why);
        old_ready_promise.set_value();
        if (old_read) old_digest = Sha1Hex(old_buffer.data.get(), old_buffer.size);
        if (RebuiltPieces* pieces = rebuilding.get())
            written = WriteRebuilt(*pieces, new_path, &created, &write_reason);
    });
    if (!helper.started()) return Fail("cannot start a thread");
    bool rebuilding_told = false;
    const auto tell = [&](RebuiltPieces* value) {
        if (!rebuilding_told) rebuilding_promise.set_value(value);
        rebuilding_told = true;
    };

    std::string patch_file, inflate_error;
    const bool patch_read = platform::ReadWholeFile(patch_path, &patch_file);
    if (!patch_read) patch_why = vendor::FailureReason(platform::LastFailure());
    bool inflated = true;
    vendor::ByteBuffer inflated_patch;
    std::string_view patch = patch_file;
    // A raw patch starts with its magic, which no gzip or .lzma header does.
    const bool raw_patch = patch_file.compare(0, kPatchMagicLength, kPatchMagic) == 0 ||
                           patch_file.compare(0, kPatchMagicLength, kExePatchMagic) == 0;
    if (patch_read && !raw_patch && vendor::LooksLikeGzip(patch_file)) {
        inflated = vendor::GzipDecompress(patch_file, &inflated_patch, &inflate_error, UINT32_MAX);
        std::string().swap(patch_file);
        patch = inflated_patch.view();
    } else if (patch_read && !raw_patch && vendor::LooksLikeLzmaFile(patch_file)) {
        inflated =
            vendor::LzmaFileDecompress(patch_file, &inflated_patch, &inflate_error, UINT32_MAX);
        std::string().swap(patch_file);
        patch = inflated_patch.view();
    }
    old_ready.wait();
    PatchHeader header;
    const auto* patch_bytes = reinterpret_cast<const uint8_t*>(patch.data());
    const bool header_read =
        patch_read && inflated && ReadAnyPatchHeader(patch_bytes, patch.size(), &header);
    PatchOutcome applied = PatchOutcome::kRejected;
    std::string result_digest;
    if (old_read && header_read && old_buffer.size == static_cast<size_t>(header.old_size)) {
        result_buffer.data.reset(new (std::nothrow)
                                     uint8_t[header.new_size == 0 ? 1 : header.new_size]);
        if (result_buffer.data) {
            result_buffer.size = static_cast<size_t>(header.new_size);
            rebuilt = std::make_unique<RebuiltPieces>(result_buffer.data.get(), header.new_size);
            tell(rebuilt.get());
            const PatchBytes bytes{patch_bytes, patch.size()};
            const auto old_size = static_cast<int32_t>(old_buffer.size);
            applied =
                IsExePatch(patch_bytes, patch.size())
                    ? ApplyExePatchToSink(bytes, old_buffer.data.get(), old_size, rebuilt.get())
                    : ApplyPatchToSink(bytes, old_buffer.data.get(), old_size, rebuilt.get());
            result_digest = rebuilt->Digest();
            rebuilt->End(applied == PatchOutcome::kApplied && result_digest == header.new_digest);
        }
    }
    tell(nullptr);
    helper.Wait();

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
    if (applied != PatchOutcome::kApplied)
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
