// Patching one file: the installed file is proven to be the version the patch was
// made from, rebuilt in memory, proven to be the new version, and only then
// written, beside the old one, to replace it.
#include "digest/crypto_utils.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/replace.h"
#include "patch/patch.h"

namespace sp {

namespace {

constexpr size_t kUpdateWord = sizeof(kUpdatePrefix) - 2;  // "update", without its "/"
constexpr uint32_t kMaxFileSize = 0x7FFFFFFF;

}  // namespace

bool EntryTimeToFileTime(Session& session, const platform::CalendarTime& date,
                         platform::FileTime* out) {
    platform::FileTime local;
    if (!platform::CalendarToFileTime(date, &local)) {
        ShowOperationNotice(session, "asdsd", kMbOk);
        return false;
    }
    if (!platform::LocalToUniversal(local, out)) {
        ShowOperationNotice(session, "sdfdf", kMbOk);
        return false;
    }
    return true;
}

ResultCode PatchOneFile(Session& session, TUnzip& package, const unzip::EntryInfo& info,
                        const std::string& name, UpdatePhase phase) {
    const std::string path =
        EntryPathInTarget(session.settings.TargetFolder, name, kUpdateWord, LastLink::kFollowed);
    if (path.empty()) return ResultUnsafePath;
    if (!platform::FileExists(path)) return ResultOldFileNotExist;

    // Files of 2 GiB or more are outside the design: they fail their item (the
    // whole size is looked at, so a file of 4 GiB and a few bytes is not taken for
    // a small one).
    uint64_t whole_size = 0;
    if (!platform::ListedFileSize64(path, &whole_size)) return ResultOldFileNotExist;
    const uint32_t old_size = whole_size <= kMaxFileSize ? static_cast<uint32_t>(whole_size) : 0;
    const uint32_t patch_size = info.uncompressed_size;
    auto old_data = whole_size <= kMaxFileSize ? platform::TryAllocate(old_size) : nullptr;
    auto patch = patch_size <= kMaxFileSize ? platform::TryAllocate(patch_size) : nullptr;

    {
        platform::File file = platform::OpenForReading(path);
        if (!file.IsOpen()) return ResultOldFileOpen;
        if (old_data == nullptr ||
            platform::ReadFileFully(file, old_data.get(), old_size) != old_size)
            return ResultOldFileRead;
    }

    // A CRC-32 that does not match is passed over: the patch proves itself by the
    // digest of what it builds.
    unzip::Archive* archive = package.Archive();
    if (archive == nullptr || patch == nullptr) return ResultEntryUnreadable;
    const int entry_read = ReadCurrentEntryInto(*archive, patch.get(), patch_size);
    if (entry_read != unzip::kOk && entry_read != unzip::kCrcError) return ResultEntryUnreadable;

    // The header is read only when it is all there, and a size the format cannot
    // mean is rejected before anything is allocated for it.
    PatchHeader header;
    if (!ReadPatchHeaderFields(patch.get(), patch_size, &header)) return ResultCorruptPatch;
    if (header.new_size < 0 || header.new_size > kMaxFileSize) return ResultCorruptPatch;

    const std::string digest = Sha1Hex(old_data.get(), old_size);
    if (digest != header.old_digest) {
        if (old_size == header.new_size && digest == header.new_digest) return ResultAlreadyPatched;
        return ResultOldFileBad;
    }
    if (header.old_size != old_size) return ResultOldFileSize;

    const uint32_t size = static_cast<uint32_t>(header.new_size);
    auto result = platform::TryAllocate(size);
    if (result == nullptr) return ResultNewFileWrite;
    if (ApplyPatch(PatchBytes{patch.get(), patch_size}, old_data.get(), result.get(),
                   static_cast<int32_t>(old_size)) != kPatchApplied)
        return ResultCorruptPatch;
    if (Sha1Hex(result.get(), size) != header.new_digest) return ResultCorruptPatch;

    if (phase != PhasePatching) return ResultOk;

    // The new file is written beside the old one; it takes its name once it is
    // on the disk (replace.h).
    uint32_t written = 0;
    {
        platform::File file = CreateTemporaryFor(path);
        if (!file.IsOpen()) return ResultNewFileOpen;
        written = platform::WriteFileFully(file, result.get(), size);
        platform::FileTime time;
        if (EntryTimeToFileTime(session, info.date, &time) && !platform::SetFileTimes(file, time))
            ShowOperationNotice(session, "n", kMbOk);
    }
    if (written != size) {
        RemoveTemporaryOf(path);
        return ResultNewFileWrite;
    }
    AddPending(session, path, false, info.external_attributes, info.version_made_by);
    return ResultOk;
}

}  // namespace sp
