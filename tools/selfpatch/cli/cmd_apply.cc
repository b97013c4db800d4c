// selfpatch apply OLD PATCH NEW
#include <cerrno>
#include <cstdio>
#include <future>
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
    if (!out->data) return fail(platform::Failure());
    const auto size32 = static_cast<uint32_t>(size);
    uint8_t extra;
    if (platform::ReadFileFully(file, out->data.get(), size32) != size32 ||
        platform::ReadFileSome(file, &extra, 1) != 0)  // grew meanwhile
        return fail(platform::LastFailure());
    out->size = size32;
    return true;
}

// Gives the rebuilt file, written under its temporary name beside NEW, the name
// NEW in one step, as the installer replaces a file: flushed first, with OLD's
// permission bits (a patched program stays executable) and, where NEW is there
// already, NEW's owner and group (for a privileged run). At every instant NEW
// is its whole old or whole new content, so `apply OLD PATCH OLD` is safe.
bool CommitRebuilt(const std::string& old_path, const std::string& new_path, std::string* reason) {
    const std::string partial = vendor::PartialName(new_path);
    const uint32_t bits = platform::PermissionBits(old_path);
    errno = 0;
    bool placed = platform::FlushFiles({partial});
    if (placed && platform::FileExists(new_path)) platform::TakeOwnerOf(new_path, partial);
    if (placed && bits != platform::kInvalidAttributes)
        placed = platform::SetPermissionBits(partial, bits);
    if (placed) {
        if (platform::FileExists(new_path)) platform::AllowReplacing(new_path);
        placed = platform::RenameOver(partial, new_path);
    }
    if (placed) return true;
    *reason = vendor::SystemErrorText(errno);
    vendor::RemovePartial(new_path);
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
    //     from it); then write the rebuilt file to a temporary name;
    //   this thread: read and inflate PATCH, rebuild NEW, digest the result.
    vendor::ByteBuffer old_buffer, result_buffer;
    std::string old_digest, write_reason, old_why, patch_why;
    bool old_read = false, written = false;
    std::promise<void> old_ready_promise;
    std::future<void> old_ready = old_ready_promise.get_future();
    std::promise<bool> rebuilt_promise;  // true when there is a result to write
    std::future<bool> rebuilt = rebuilt_promise.get_future();
    Background helper([&] {
        old_read = ReadAll(old_path, &old_buffer, &old_why);
        old_ready_promise.set_value();
        if (old_read) old_digest = Sha1Hex(old_buffer.data.get(), old_buffer.size);
        if (rebuilt.get())
            written = vendor::WritePartial(new_path, result_buffer.view(), &write_reason);
    });
    if (!helper.started()) return Fail("cannot start a thread");
    bool rebuilt_told = false;
    const auto tell = [&](bool value) {
        if (!rebuilt_told) rebuilt_promise.set_value(value);
        rebuilt_told = true;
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
    int32_t applied = kPatchRejected;
    std::string result_digest;
    if (old_read && header_read && old_buffer.size == static_cast<size_t>(header.old_size)) {
        result_buffer.data.reset(new (std::nothrow)
                                     uint8_t[header.new_size == 0 ? 1 : header.new_size]);
        if (result_buffer.data) {
            result_buffer.size = static_cast<size_t>(header.new_size);
            applied =
                ApplyAnyPatch(PatchBytes{patch_bytes, patch.size()}, old_buffer.data.get(),
                              result_buffer.data.get(), static_cast<int32_t>(old_buffer.size));
        }
        if (applied == kPatchApplied) {
            tell(true);
            result_digest = Sha1Hex(result_buffer.data.get(), result_buffer.size);
        }
    }
    tell(false);
    helper.Wait();

    const auto fail = [&](const std::string& what, const std::string& path) {
        if (written) vendor::RemovePartial(new_path);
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
    if (applied != kPatchApplied) return fail("is damaged (rejected while applying)", patch_path);
    if (result_digest != header.new_digest)
        return fail("is damaged (the result does not have the expected SHA-1)", patch_path);
    if (written && !CommitRebuilt(old_path, new_path, &write_reason)) written = false;
    if (!written)
        return fail("cannot be written" + (write_reason.empty() ? "" : ": " + write_reason),
                    new_path);
    return 0;
}

}  // namespace sp::tool
