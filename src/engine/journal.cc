/*
 * Keeps a line-based journal in the backup folder so that a run cut off midway can be undone or
 * kept by the next one. StartJournal writes a header, the product, both versions, the package's
 * SHA-1 digest, an optional keep path and a plan of what the package may change, all on disk
 * before any change. JournalNewBackups later appends a "backup" line for each copy once the copy
 * itself is flushed, and CompleteJournal appends "complete" or "undone" last. ParseJournal reads
 * the text back into a Journal, and each line is "word value" with the value escaped by
 * JournalLine.
 */
#include "engine/journal.h"

#include "digest/crypto_utils.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "platform/platform.h"

namespace sp {

namespace {

// Must be the exact first line; ParseJournal rejects any text that starts otherwise.
constexpr char kHeader[] = "selfpatch journal 1";
// Either word marks the journal complete; only this one also marks it installed.
constexpr char kInstalled[] = "complete";
constexpr char kUndone[] = "undone";
constexpr size_t kUpdateWord = sizeof(kUpdatePrefix) - 2;  // "update", without its "/"
constexpr size_t kAddWord = sizeof(kAddPrefix) - 2;        // "add"

// Escapes backslash, line feed and carriage return so that every value fits on one line; for
// example a value holding a line feed is written with a backslash followed by n.
std::string Escaped(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        // Any other escaped character stands for itself, so two backslashes give one.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// The part of an entry name or a full path below the target folder.
std::string RelativeToTarget(const RunContext& session, const std::string& full) {
    const std::string& target = session.settings.TargetFolder;
    // The full path must go at least one character past the target and its separator: with target
    // "/t", "/t/a/b" gives "a/b", while "/t" or "/t/" come back unchanged.
    return full.compare(0, target.size(), target) == 0 && full.size() > target.size() + 1
               ? full.substr(target.size() + 1)
               : full;
}

std::string EntryRelative(const std::string& name, size_t prefix_word) {
    // The path is built on an empty root and its first character dropped, which leaves it
    // relative.
    return EntryTargetPath(std::string(), name, prefix_word).substr(1);
}

// The plan of the folder `full` and of those above it that do not exist yet:
// "mkdir" for each, outermost first, once.
void PlanFolder(const RunContext& session, const std::string& full, StringList* planned_folders,
                std::string* lines) {
    const std::string& target = session.settings.TargetFolder;
    StringList missing;
    // Walks up from `full` while the folder is missing and longer than the target, inserting at
    // the front; with target "/t" and neither "/t/a" nor "/t/a/b" there, the list becomes "/t/a"
    // then "/t/a/b".
    for (std::string folder = full;
         folder.size() > target.size() && !platform::FolderExists(folder);
         folder = WithoutTrailingSeparator(FolderPart(folder)))
        missing.insert(missing.begin(), folder);
    for (const std::string& folder : missing) {
        const std::string folder_relative = RelativeToTarget(session, folder);
        bool known = false;
        // Planned folders are kept relative, so a folder needed by several files gets one "mkdir"
        // line.
        for (const std::string& p : *planned_folders)
            known = known || p == folder_relative;
        if (known) continue;
        planned_folders->push_back(folder_relative);
        *lines += JournalLine("mkdir", folder_relative);
    }
}

// The plan of one file that the run writes ("write" over a file or link that is
// there, "new" for a new name) and of the folders that it creates.
void PlanFile(const RunContext& session, const std::string& relative, bool overwrites,
              StringList* planned_folders, std::string* lines) {
    const std::string& target = session.settings.TargetFolder;
    const std::string full = JoinPath(target, relative);
    // An "update/" entry is planned as "write" even when its file is missing; only a name that is
    // both new and absent gets "new" and its folders.
    if (overwrites || platform::FileOrLinkExists(full)) {
        *lines += JournalLine("write", relative);
        return;
    }
    *lines += JournalLine("new", relative);
    PlanFolder(session, WithoutTrailingSeparator(FolderPart(full)), planned_folders, lines);
}

// What the package may change in the target folder as it is now.
std::string PlanLines(const RunContext& session, UpdatePackage& package) {
    const std::string& target = session.settings.TargetFolder;
    std::string lines;
    StringList planned_folders;
    unzip::Archive* archive = package.Archive();
    if (archive != nullptr) {
        for (unzip::Status status = unzip::GoToFirstEntry(*archive); status == unzip::Status::kOk;
             status = unzip::GoToNextEntry(*archive)) {
            unzip::EntryInfo info;
            // Entries that cannot be read or hold no data add nothing to the plan.
            if (unzip::GetCurrentEntryInfo(*archive, &info) != unzip::Status::kOk ||
                info.uncompressed_size == 0)
                continue;
            const bool update = EntryHasPrefix(info.name, kUpdatePrefix);
            const bool add = EntryHasPrefix(info.name, kAddPrefix);
            const size_t word = update ? kUpdateWord : kAddWord;
            // Skips names with neither prefix, with nothing after the prefix and its "/", or whose
            // rest does not stay inside the target.
            if ((!update && !add) || info.name.size() <= word + 1 ||
                !IsInsideRelativePath(info.name.substr(word + 1)))
                continue;
            PlanFile(session, EntryRelative(info.name, word), update, &planned_folders, &lines);
        }
    }
    // Listed folders and files are planned like entries; a listed folder to remove is planned as
    // "rmdir" only if it exists now.
    for (const std::string& line : package.CreateDirs())
        if (IsInsideRelativePath(line))
            PlanFolder(session, JoinPath(target, line), &planned_folders, &lines);
    for (const std::string& line : package.CreateFiles())
        if (IsInsideRelativePath(line)) PlanFile(session, line, false, &planned_folders, &lines);
    for (const std::string& line : package.DeleteDirs())
        if (IsInsideRelativePath(line) && platform::FolderExists(JoinPath(target, line)))
            lines += JournalLine("rmdir", line);
    return lines;
}

}  // namespace

std::string JournalLine(const std::string& word, const std::string& value) {
    // An empty value still leaves the space, giving "complete \n", which ParseJournal reads back
    // as an empty value.
    return word + " " + Escaped(value) + "\n";
}

bool ParseJournal(const std::string& text, Journal* journal) {
    *journal = Journal();
    size_t start = 0;
    bool first = true;
    // Only lines ended by a line feed are read, so a last line cut off before its line feed is
    // ignored.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        if (first) {
            if (line != kHeader) return false;
            first = false;
            continue;
        }
        // A line with no space has an empty value; a word not known below is skipped.
        const size_t blank = line.find(' ');
        const std::string word = line.substr(0, blank);
        const std::string value =
            blank == std::string::npos ? "" : Unescaped(line.substr(blank + 1));
        // A later completion line overrides an earlier one.
        if (word == kInstalled || word == kUndone) {
            journal->complete = true;
            journal->installed = word == kInstalled;
        } else if (word == "product")
            journal->product = value;
        else if (word == "from")
            journal->old_version = value;
        else if (word == "to")
            journal->new_version = value;
        else if (word == "package")
            journal->package = value;
        else if (word == "keep")
            journal->keep = value;
        else if (word == "new")
            journal->new_files.push_back(value);
        else if (word == "write")
            journal->written.push_back(value);
        else if (word == "mkdir")
            journal->new_folders.push_back(value);
        else if (word == "rmdir")
            journal->removed.push_back(value);
        else if (word == "backup")
            journal->backups.push_back(value);
    }
    // True only when the header line was read; an empty text gives false.
    return !first;
}

bool AppendToJournal(const std::string& path, const std::string& lines) {
    platform::File file = platform::OpenForAppending(path);
    const uint32_t size = static_cast<uint32_t>(lines.size());
    // Succeeds only when the file opened, every byte was written and the file was flushed.
    return file.IsOpen() && platform::WriteFileFully(file, lines.data(), size) == size &&
           platform::FlushFile(file);
}

std::string JournalPath(const RunContext& session) {
    const RunRecord& run = session.run;
    // Stays empty until StartJournal succeeds, which callers such as CompleteJournal take as no
    // journal at all.
    if (run.BackupFolder.empty() || !run.JournalStarted) return std::string();
    return JoinPath(JoinPath(session.settings.TargetFolder, run.BackupFolder), kJournalName);
}

bool StartJournal(RunContext& session, UpdatePackage& package) {
    const SessionSettings& s = session.settings;
    RunRecord& run = session.run;
    if (run.BackupFolder.empty()) return false;
    const std::string root = JoinPath(s.TargetFolder, run.BackupFolder);
    // The backup root is recorded in BackupSubfolders, so DeleteBackups removes it with the rest.
    if (!ForceFoldersRecorded(root, &run.BackupSubfolders)) return false;

    std::string digest;
    // A digest that cannot be taken leaves the package value empty instead of failing the start.
    if (DigestFile(DigestAlgorithm::kSha1, s.ProgramFile, &digest) != DigestStatus::kOk)
        digest.clear();
    std::string text = std::string(kHeader) + "\n";
    text += JournalLine("product", s.ProductName) + JournalLine("from", s.OldVersion) +
            JournalLine("to", s.NewVersion) + JournalLine("package", digest);
    if (s.BackupPathGiven) text += JournalLine("keep", s.BackupPath);
    text += PlanLines(session, package);

    // Set before the write because JournalPath returns empty without it; set back when the journal
    // or either folder cannot be flushed.
    run.JournalStarted = true;
    // The journal and the backup folder's name are on disk before anything changes.
    if (!AppendToJournal(JournalPath(session), text) || !platform::FlushFolder(root) ||
        !platform::FlushFolder(s.TargetFolder)) {
        run.JournalStarted = false;
        return false;
    }
    return true;
}

bool JournalNewBackups(RunContext& session) {
    RunRecord& run = session.run;
    if (run.UnjournaledBackups.empty()) return true;
    const std::string root = JoinPath(session.settings.TargetFolder, run.BackupFolder);
    std::string lines;
    for (const std::string& copy : run.UnjournaledBackups)
        lines += JournalLine("backup", copy.substr(root.size() + 1));
    const std::string journal = JournalPath(session);
    // The copies are flushed before their lines are appended, so a listed backup is on disk; the
    // list is cleared only on success, so a failure retries them next call.
    if (!platform::FlushFiles(run.UnjournaledBackups) ||
        (!journal.empty() && !AppendToJournal(journal, lines)))
        return false;
    run.UnjournaledBackups.clear();
    return true;
}

bool CompleteJournal(RunContext& session, bool installed) {
    const std::string path = JournalPath(session);
    // Without a started journal there is nothing to complete, and that counts as success.
    if (path.empty()) return true;
    // What the run renamed and removed is on disk before the journal says so.
    return platform::FlushFiles({path}) &&
           AppendToJournal(path, JournalLine(installed ? kInstalled : kUndone, std::string()));
}

}  // namespace sp
