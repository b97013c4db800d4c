// Adding files: an "add/" entry is written whole beside its place in the target
// folder with its date and attributes, to take its name with the phase's batch
// (replace.h); a file it replaces is backed up first, and a new one is recorded
// so that a rollback can take it away again.
#include <algorithm>

#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "engine/replace.h"

namespace sp {

namespace {

constexpr size_t kAddWord = sizeof(kAddPrefix) - 2;  // "add", without its "/"
constexpr uint32_t kCopyBufferSize = 1 << 20;

// Makes the folder of `path` (recording what it creates) and backs up, once, a
// file or link that the new one replaces, as `relative` in the backup folder.
// `added` tells whether the name is new.
Result PrepareToAdd(RunContext& session, UpdatePackage& package, const std::string& path,
                    const std::string& relative, bool* added) {
    const std::string folder = FolderPart(path);
    if (!platform::FolderExists(folder) &&
        !ForceFoldersRecorded(folder, &session.run.CreatedFolders))
        return Result::kNewFileWrite;
    *added = !platform::FileOrLinkExists(path);
    if (*added) return Result::kOk;
    const std::string copy = JoinPath(BackupRoot(session), relative);
    const StringList& copies = session.run.BackedUpFiles;
    if (std::find(copies.begin(), copies.end(), copy) != copies.end()) return Result::kOk;
    return CopyToBackup(session, package, path, copy, true);
}

}  // namespace

Result AddFile(RunContext& session, UpdatePackage& package, const unzip::EntryInfo& info,
               const std::string& name, UpdatePhase) {
    const SessionSettings& s = session.settings;
    const std::string path = EntryPathInTarget(s.TargetFolder, name, kAddWord, LastLink::kAsLink);
    if (path.empty()) return Result::kUnsafePath;
    const Result place = CheckReplaceable(s.TargetFolder, path, LastLink::kAsLink);
    if (place != Result::kOk) return place;
    bool added = false;
    const std::string relative = EntryTargetPath(std::string(), name, kAddWord).substr(1);
    const Result prepared = PrepareToAdd(session, package, path, relative, &added);
    if (prepared != Result::kOk) return prepared;

    // A link entry becomes a link: its target text is never opened.
    if (IsLinkEntry(info)) {
        std::string text;
        unzip::Archive* archive = package.Archive();
        if (archive == nullptr || info.uncompressed_size > kMaxLinkText ||
            !ReadCurrentEntryText(*archive, &text) || text.empty())
            return Result::kEntryUnreadable;
        RemoveTemporaryOf(path);
        if (!platform::CreateLink(text, TemporaryNameOf(path))) return Result::kNewFileOpen;
        AddPending(session, path, added, info.external_attributes, info.version_made_by);
        return Result::kOk;
    }

    auto buffer = platform::TryAllocate(kCopyBufferSize);
    if (buffer == nullptr) return Result::kNewFileWrite;

    Result result = Result::kEntryUnreadable;
    {
        platform::File file = CreateTemporaryFor(path);
        if (!file.IsOpen()) return Result::kNewFileOpen;
        unzip::Archive* archive = package.Archive();
        if (archive == nullptr || unzip::OpenCurrentEntry(*archive) != unzip::Status::kOk) {
            file.Close();
            RemoveTemporaryOf(path);
            return Result::kEntryUnreadable;
        }
        bool copied = false;
        for (;;) {
            const int32_t n = ReadOpenEntryFully(*archive, buffer.get(), kCopyBufferSize);
            if (n < 0) break;  // unreadable
            const auto got = static_cast<uint32_t>(n);
            if (platform::WriteFileFully(file, buffer.get(), got) != got) {
                result = Result::kNewFileWrite;
                break;
            }
            if (got < kCopyBufferSize) {  // the end of the entry's data
                copied = true;
                break;
            }
        }
        // The CRC-32 is checked when the entry is closed: damaged data never counts
        // as added.
        const bool intact = unzip::CloseCurrentEntry(*archive) == unzip::Status::kOk;
        if (copied && !intact) copied = false;
        if (copied) {
            platform::FileTime time;
            if (EntryTimeToFileTime(session, info, &time) && !platform::SetFileTimes(file, time))
                ShowOperationNotice(session, "n");
            result = Result::kOk;
        }
    }
    // A failure leaves the file there as it was: only the temporary goes.
    if (result != Result::kOk) {
        RemoveTemporaryOf(path);
        return result;
    }
    AddPending(session, path, added, info.external_attributes, info.version_made_by);
    return result;
}

Result CreateListedFolder(RunContext& session, UpdatePackage&, const std::string& line) {
    const std::string path = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    if (path.empty()) return Result::kUnsafePath;
    if (platform::FolderExists(path)) return Result::kOk;
    return ForceFoldersRecorded(path, &session.run.CreatedFolders) ? Result::kOk
                                                                   : Result::kNewFileWrite;
}

Result CreateListedFile(RunContext& session, UpdatePackage& package, const std::string& line) {
    const std::string path = PathInTarget(session.settings.TargetFolder, line, LastLink::kAsLink);
    if (path.empty()) return Result::kUnsafePath;
    const Result place = CheckReplaceable(session.settings.TargetFolder, path, LastLink::kAsLink);
    if (place != Result::kOk) return place;
    bool added = false;
    const Result prepared = PrepareToAdd(session, package, path, line, &added);
    if (prepared != Result::kOk) return prepared;
    if (!CreateTemporaryFor(path).IsOpen()) return Result::kNewFileOpen;
    // Readable by all, writable by its owner, as an archiver makes a file.
    constexpr uint32_t kPlainFile = (0100000u | 0644u) << 16;
    constexpr uint16_t kMadeOnUnix = 3 << 8;
    AddPending(session, path, added, kPlainFile, kMadeOnUnix);
    return Result::kOk;
}

}  // namespace sp
