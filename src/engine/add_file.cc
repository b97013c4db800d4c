// Adding files: an "add/" entry is written whole beside its place in the target
// folder with its date and attributes, to take its name with the phase's batch
// (replace.h); a file it replaces is backed up first, and a new one is recorded
// so that a rollback can take it away again.
#include <algorithm>

#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/replace.h"

namespace sp {

namespace {

constexpr size_t kAddWord = sizeof(kAddPrefix) - 2;  // "add", without its "/"
constexpr uint32_t kCopyBufferSize = 1 << 20;

}  // namespace

ResultCode AddFile(Session& session, TUnzip& package, const unzip::EntryInfo& info,
                   const std::string& name, UpdatePhase) {
    const SessionSettings& s = session.settings;
    const std::string path = EntryPathInTarget(s.TargetFolder, name, kAddWord);
    if (path.empty()) return ResultUnsafePath;

    const std::string folder = FolderPart(path);
    if (!platform::FolderExists(folder) &&
        !ForceFoldersRecorded(folder, &session.run.CreatedFolders))
        return ResultNewFileWrite;

    // A file that the entry replaces is backed up once, so a rollback brings it back.
    std::string backup_copy;
    if (platform::FileExists(path)) {
        backup_copy = EntryTargetPath(
            s.TargetFolder + platform::kSeparator + session.run.BackupFolder, name, kAddWord);
        const StringList& copies = session.run.BackedUpFiles;
        if (std::find(copies.begin(), copies.end(), backup_copy) == copies.end()) {
            const ResultCode backed_up = CopyToBackup(session, package, path, backup_copy, true);
            if (backed_up != ResultOk) return backed_up;
        }
    }
    const bool added = backup_copy.empty();

    auto buffer = platform::TryAllocate(kCopyBufferSize);
    if (buffer == nullptr) return ResultNewFileWrite;

    ResultCode result = ResultEntryUnreadable;
    {
        platform::File file = CreateTemporaryFor(path);
        if (!file.IsOpen()) return ResultNewFileOpen;
        unzip::Archive* archive = package.Archive();
        if (archive == nullptr || unzip::OpenCurrentEntry(*archive) != unzip::kOk) {
            file.Close();
            RemoveTemporaryOf(path);
            return ResultEntryUnreadable;
        }
        bool copied = false;
        for (;;) {
            const int32_t n = ReadOpenEntryFully(*archive, buffer.get(), kCopyBufferSize);
            if (n < 0) break;  // unreadable
            const auto got = static_cast<uint32_t>(n);
            if (platform::WriteFileFully(file, buffer.get(), got) != got) {
                result = ResultNewFileWrite;
                break;
            }
            if (got < kCopyBufferSize) {  // the end of the entry's data
                copied = true;
                break;
            }
        }
        // The CRC-32 is checked when the entry is closed: damaged data never counts
        // as added.
        const bool intact = unzip::CloseCurrentEntry(*archive) == unzip::kOk;
        if (copied && !intact) copied = false;
        if (copied) {
            platform::FileTime time;
            if (EntryTimeToFileTime(session, info.date, &time) &&
                !platform::SetFileTimes(file, time))
                ShowOperationNotice(session, "n", kMbSetForeground);
            result = ResultOk;
        }
    }
    // A failure leaves the file there as it was: only the temporary goes.
    if (result != ResultOk) {
        RemoveTemporaryOf(path);
        return result;
    }
    AddPending(session, path, added, info.external_attributes, info.version_made_by);
    return result;
}

}  // namespace sp
