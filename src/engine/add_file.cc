// Adding files: an "add/" entry is written whole into the target folder with its
// date and attributes, and recorded so that a rollback can take it away again.
#include <algorithm>

#include "engine/operations.h"
#include "engine/paths.h"

namespace sp {

namespace {

constexpr size_t kAddWord = sizeof(kAddPrefix) - 2;  // "add", without its "/"
constexpr uint32_t kCopyBufferSize = 1 << 20;

// Takes a half-written file away again and puts back the file it replaced, so
// that a failure the user ignores loses nothing.
void UndoPartialAdd(Session& session, TUnzip& package, const std::string& path,
                    const std::string& backup_copy) {
    platform::SetAttributes(path, platform::kAttrArchive);
    platform::RemoveFile(path);
    if (!backup_copy.empty()) RestoreFile(session, package, backup_copy);
}

}  // namespace

ResultCode AddFile(Session& session, TUnzip& package, const unzip::EntryInfo& info,
                   const std::string& name, UpdatePhase) {
    if (name.size() <= kAddWord || !IsInsideRelativePath(name.substr(kAddWord + 1)))
        return ResultUnsafePath;
    const SessionSettings& s = session.settings;
    const std::string path = EntryTargetPath(s.TargetFolder, name, kAddWord);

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
        platform::SetAttributes(path, platform::kAttrArchive);
    }

    auto buffer = platform::TryAllocate(kCopyBufferSize);
    if (buffer == nullptr) return ResultNewFileWrite;

    ResultCode result = ResultEntryUnreadable;
    {
        platform::File file = platform::CreateForWriting(path);
        if (!file.IsOpen()) return ResultNewFileOpen;
        unzip::Archive* archive = package.Archive();
        if (archive == nullptr || unzip::OpenCurrentEntry(*archive) != unzip::kOk) {
            file.Close();
            UndoPartialAdd(session, package, path, backup_copy);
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
            session.run.AddedFiles.push_back(path);
        }
    }
    if (result != ResultOk) {
        UndoPartialAdd(session, package, path, backup_copy);
        return result;
    }
    platform::SetEntryAttributes(path, info.external_attributes, info.version_made_by);
    return result;
}

}  // namespace sp
