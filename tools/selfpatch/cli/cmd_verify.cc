// selfpatch verify INSTALLER DIR
//
// A dry run of an installer against an installed folder, with the installer's
// own engine and in its order: the recovery of an interrupted run, the version
// check (on the files as the recovery leaves them), the trial of every patch,
// and for every file and folder the run would touch the engine's checks of its
// path (the link rules) and its place (place_check.h). Nothing on disk is
// changed.
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "build/file_errors.h"
#include "cli/commands.h"
#include "cli/options.h"
#include "cli/records.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/place_check.h"
#include "engine/recovery.h"
#include "engine/result_codes.h"
#include "package/package_names.h"
#include "platform/platform.h"
#include "program/settings.h"
#include "session/reporter.h"
#include "session/session.h"
#include "texts/lang.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch verify [--quiet] [--records] INSTALLER DIR\n"
    "Checks, without changing anything, what INSTALLER would do to the installed folder\n"
    "DIR, as the installer does it: the undoing of an interrupted update, the version\n"
    "check by digests, a trial of every patch, and whether every file can take its place\n"
    "(links leading outside DIR, a folder in the way, no permission, an immutable file,\n"
    "a file in use). Prints one line per file and folder and exits 1 if the update\n"
    "would fail.\n"
    "  -q, --quiet   print only the problems (nothing when the update would succeed)\n"
    "  --records     one record a line for scripts, tab-separated (README: \"Output\n"
    "                for scripts\")\n";

// The trial run's window, which nobody sees: failures are passed over and
// questions refused (Ignore, No), so that a walk visits every item; Retry is
// never chosen, so nothing loops.
class PassOverReporter final : public Reporter {
  public:
    void ShowStatus(const std::string&) override {}
    void ShowTitles(const std::string&, const std::string&) override {}
    void ShowProgress(int32_t, int32_t) override {}
    void BeginLog() override {}
    void AppendLog(const std::string&) override {}
    void AllowAbort(bool) override {}
    Answer Ask(const std::string&, Question question) override {
        return question == Question::kAbortRetryIgnore ? Answer::kIgnore
               : question == Question::kYesNo          ? Answer::kNo
                                                       : Answer::kOk;
    }
    void LetMessagesThrough() override {}
};

// One line of the outcome: what the update would do to one file or folder.
struct Item {
    const char* action;  // the record: "recover", "backup", "patch", "add", "create-folder",
                         // "create-file", "delete", "remove" (a folder)
    std::string path;
    const char* state;  // records: "ok", "already-new", "new", "replaces", "present", "gone",
                        // "undone", "failed"
    std::string note;   // the text form's words after the path; the reason when failed
    bool failed = false;
};

Item Failed(const char* action, const std::string& path, const std::string& reason) {
    return {action, path, "failed", reason, true};
}

// The word of an item in the text form, and whether its path is a folder's.
const char* Word(const std::string& action) {
    if (action == "create-folder" || action == "create-file") return "create";
    return nullptr;
}
bool IsFolderItem(const std::string& action) {
    return action == "remove" || action == "create-folder";
}

// Why `folder` cannot be the installed folder; empty when it can.
std::string FolderProblem(const std::string& folder) {
    if (platform::FolderExists(folder)) return std::string();
    if (platform::FileExists(folder)) return "Not a directory";
    std::vector<std::string> names;
    if (!platform::ListFolder(folder, &names))
        return vendor::FailureReason(platform::LastFailure());
    return "is not a folder";
}

std::string Relative(const std::string& folder, const std::string& path) {
    return path.size() > folder.size() + 1 ? path.substr(folder.size() + 1) : path;
}

// True when a file or link is at `path` once the recovery is done.
bool ThereAfterRecovery(const RunRecord& run, const std::string& path) {
    const std::string content = ContentAfterRecovery(run, path);
    return !content.empty() && platform::FileOrLinkExists(content);
}

// The first thing in the folder `path` of delete.dirs that keeps the installer
// from removing it: a file that no line of delete.files removes (one the user put
// there), or a folder not removed before it (`removed_folders`). Empty when none;
// `unreadable` set when the folder cannot be read.
std::string Holdout(const RunRecord& run, const std::string& path,
                    const std::set<std::string>& deleted_files,
                    const std::set<std::string>& removed_folders, bool* unreadable) {
    std::vector<std::string> names;
    if (!platform::ListFolder(path, &names)) {
        *unreadable = true;
        return path;
    }
    for (const std::string& name : names) {
        const std::string inner = JoinPath(path, name);
        if (platform::FolderExists(inner) && !platform::IsLink(inner)) {
            if (removed_folders.count(inner) == 0) return inner;
        } else if (deleted_files.count(inner) == 0 && ThereAfterRecovery(run, inner)) {
            return inner;
        }
    }
    return std::string();
}

// Why the backup folder cannot be made in the installed folder.
std::string BackupProblem(Result code) {
    const char* why = code == Result::kPlaceNotWritable ? "no permission to write in the folder"
                      : code == Result::kPlaceProtected
                          ? "the folder is immutable or on a read-only file system"
                          : ResultReason(code);
    return std::string("the backup folder cannot be made there: ") + why;
}

// What the recovery of interrupted runs does first.
void PlanItems(const RecoveryPlan& plan, const std::string& folder, std::vector<Item>* items) {
    for (const std::string& root : plan.interrupted) {
        const std::string name = Relative(folder, root);
        if (!plan.sound) {
            items->push_back(Failed("recover", name,
                                    "the interrupted update cannot be undone: a copy of its "
                                    "backup is missing"));
            continue;
        }
        items->push_back({"recover", name, "undone",
                          "an interrupted update, undone first: " + std::to_string(plan.restored) +
                              " files put back, " + std::to_string(plan.removed) + " removed"});
    }
}

// Opens the installer's package and reads its texts and settings as the
// installer does; null when they can be used, else what is wrong.
const char* ReadPackage(const std::string& installer, std::unique_ptr<UpdatePackage>* opened,
                        SessionSettings* settings) {
    *opened = std::make_unique<UpdatePackage>(installer);
    UpdatePackage& package = **opened;
    const char* missing = "has a package without settings or texts";
    const char* damaged = "carries no package that can be opened";
    if (package.Archive() == nullptr) return damaged;
    std::string messages, install;
    if (!package.HasEntry(kMessagesEntry)) return missing;
    if (!package.ReadEntryText(kMessagesEntry, &messages)) return damaged;
    if (!package.HasEntry(kInstallEntry)) return missing;
    if (!package.ReadEntryText(kInstallEntry, &install)) return damaged;
    LoadMessages(messages);
    *settings = ParseSettings(install).settings;
    settings->ProgramFile = installer;
    return nullptr;
}

}  // namespace

int RunVerify(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    ParsedOptions parsed;
    std::string error;
    if (!ParseOptions(argc, argv, {{"--quiet", "-q"}, {"--records", nullptr}}, &parsed, &error))
        return UsageError("verify", error);
    if (parsed.operands.size() != 2)
        return UsageError("verify", "give the installer and the installed folder");
    const bool quiet = parsed.Has("--quiet"), records = parsed.Has("--records");
    const std::string installer = parsed.operands[0];
    const std::string folder = WithoutTrailingSeparator(parsed.operands[1]);
    if (!platform::OpenForReading(installer).IsOpen())
        return Fail(vendor::FailureReason(platform::LastFailure()).c_str(), installer.c_str());
    const std::string folder_problem = FolderProblem(folder);
    if (!folder_problem.empty()) return Fail(folder_problem.c_str(), parsed.operands[1].c_str());

    PassOverReporter reporter;  // every failure passed over: the walk reports all of them
    RunContext session(reporter);
    const char* package_problem = ReadPackage(installer, &session.Package, &session.settings);
    if (package_problem != nullptr) return Fail(package_problem, installer.c_str());
    SessionSettings& s = session.settings;
    s.TargetFolder = folder;
    s.SilentMode = 1;  // questions go to the reporter, which passes over every failure
    UpdatePackage& package = *session.Package;

    // The installer first undoes an interrupted run; everything after reads the
    // files as that leaves them.
    std::vector<Item> items;
    const RecoveryPlan recovery = PlanRecovery(folder);
    session.run.ContentAfterRecovery = recovery.content;
    PlanItems(recovery, folder, &items);

    // The version check: the installer makes it before anything else.
    const char* version_state = nullptr;
    bool version_failed = false;
    VersionCheck check = VersionCheck::kProceed;
    if (!package.OldFiles().empty()) {
        check = RunVersionCheck(session, package);
        version_state = check == VersionCheck::kProceed            ? "old-installed"
                        : check == VersionCheck::kAlreadyInstalled ? "new-installed"
                                                                   : "unknown";
        version_failed = check == VersionCheck::kStopped && s.SmartVersionCheck;
    }

    if (check != VersionCheck::kAlreadyInstalled) {
        // The backup folder and its journal are made in the folder itself.
        const Result backup =
            CheckReplaceable(folder, JoinPath(folder, "wz0.tmp"), LastLink::kAsLink);
        if (backup != Result::kOk) items.push_back(Failed("backup", folder, BackupProblem(backup)));
        constexpr size_t kAddWord = sizeof(kAddPrefix) - 2;
        std::vector<Item> adds;
        unzip::Archive& archive = *package.Archive();
        for (unzip::Status status = unzip::GoToFirstEntry(archive); status == unzip::Status::kOk;
             status = unzip::GoToNextEntry(archive)) {
            unzip::EntryInfo info;
            if (unzip::GetCurrentEntryInfo(archive, &info) != unzip::Status::kOk ||
                info.uncompressed_size == 0)
                continue;
            const std::string shown = EntryDisplayPath(info.name);
            if (EntryHasPrefix(info.name, kUpdatePrefix)) {
                const Result code =
                    PatchOneFile(session, package, info, info.name, PhaseSimulating);
                if (code == Result::kOk)
                    items.push_back({"patch", shown, "ok", ""});
                else if (code == Result::kAlreadyPatched)
                    items.push_back({"patch", shown, "already-new", "already the new version"});
                else
                    items.push_back(Failed("patch", shown, ResultReason(code)));
            } else if (EntryHasPrefix(info.name, kAddPrefix)) {
                // The installer adds after it has patched.
                const std::string path =
                    EntryPathInTarget(folder, info.name, kAddWord, LastLink::kAsLink);
                const Result code = path.empty()
                                        ? Result::kUnsafePath
                                        : CheckReplaceable(folder, path, LastLink::kAsLink);
                if (code != Result::kOk)
                    adds.push_back(Failed("add", shown, ResultReason(code)));
                else if (ThereAfterRecovery(session.run, path))
                    adds.push_back({"add", shown, "replaces", "replaces the file there"});
                else
                    adds.push_back({"add", shown, "new", ""});
            }
        }
        items.insert(items.end(), adds.begin(), adds.end());
        // The lists are walked from their last line to their first, as the installer does.
        const auto backwards = [](const StringList& list) {
            return std::vector<std::string>(list.rbegin(), list.rend());
        };
        for (const std::string& line : backwards(package.CreateDirs())) {
            const std::string path = PathInTarget(folder, line, LastLink::kAsLink);
            if (path.empty())
                items.push_back(Failed("create-folder", line, ResultReason(Result::kUnsafePath)));
            else if (platform::FolderExists(path))
                items.push_back({"create-folder", line, "present", "there already"});
            else if (platform::FileOrLinkExists(path))
                items.push_back(
                    Failed("create-folder", line, ResultReason(Result::kPlaceNeedsFolder)));
            else if (const Result code = CheckReplaceable(folder, path, LastLink::kAsLink);
                     code != Result::kOk)
                items.push_back(Failed("create-folder", line, ResultReason(code)));
            else
                items.push_back({"create-folder", line, "new", ""});
        }
        for (const std::string& line : backwards(package.CreateFiles())) {
            const std::string path = PathInTarget(folder, line, LastLink::kAsLink);
            const Result code = path.empty() ? Result::kUnsafePath
                                             : CheckReplaceable(folder, path, LastLink::kAsLink);
            if (code != Result::kOk)
                items.push_back(Failed("create-file", line, ResultReason(code)));
            else if (ThereAfterRecovery(session.run, path))
                items.push_back(
                    {"create-file", line, "replaces", "empty, replaces the file there"});
            else
                items.push_back({"create-file", line, "new", "empty"});
        }
        std::set<std::string> deleted_files, removed_folders;
        for (const std::string& line : backwards(package.DeleteFiles())) {
            const std::string path = PathInTarget(folder, line, LastLink::kAsLink);
            if (path.empty()) {
                items.push_back(Failed("delete", line, ResultReason(Result::kUnsafePath)));
                continue;
            }
            deleted_files.insert(path);
            if (!ThereAfterRecovery(session.run, path))
                items.push_back({"delete", line, "gone", "already gone"});
            else if (const Result code = CheckReplaceable(folder, path, LastLink::kAsLink);
                     code != Result::kOk)
                items.push_back(Failed("delete", line, ResultReason(code)));
            else
                items.push_back({"delete", line, "present", ""});
        }
        for (const std::string& line : backwards(package.DeleteDirs())) {
            const std::string path = PathInTarget(folder, line, LastLink::kAsLink);
            if (path.empty()) {
                items.push_back(Failed("remove", line, ResultReason(Result::kUnsafePath)));
                continue;
            }
            if (!platform::FolderExists(path)) {
                items.push_back({"remove", line, "gone", "already gone"});
                continue;
            }
            bool unreadable = false;
            const std::string holdout =
                Holdout(session.run, path, deleted_files, removed_folders, &unreadable);
            if (unreadable)
                items.push_back(Failed("remove", line, "the folder cannot be read"));
            else if (!holdout.empty())
                items.push_back(Failed("remove", line,
                                       "the folder holds " + Relative(folder, holdout) +
                                           ", which the update does not remove"));
            else
                items.push_back({"remove", line, "present", "when empty"});
            if (holdout.empty() && !unreadable) removed_folders.insert(path);
        }
    }
    int failures = version_failed ? 1 : 0;
    for (const Item& item : items)
        failures += item.failed;

    if (records) {
        using vendor::PrintRecord;
        if (!quiet)
            PrintRecord(stdout, {"target", s.ProductName, s.OldVersion, s.NewVersion, folder});
        size_t first = 0;
        for (; first < items.size() && std::string(items[first].action) == "recover"; ++first)
            if (!quiet || items[first].failed)
                PrintRecord(stdout, {items[first].action, items[first].path, items[first].state,
                                     items[first].failed ? items[first].note : std::string()});
        if (version_state && (!quiet || version_failed))
            PrintRecord(stdout, {"version", version_state,
                                 s.SmartVersionCheck ? "checked" : "not-checked"});
        for (size_t i = first; i < items.size(); ++i)
            if (!quiet || items[i].failed)
                PrintRecord(stdout, {items[i].action, items[i].path, items[i].state,
                                     items[i].failed ? items[i].note : std::string()});
        if (!quiet)
            PrintRecord(stdout, {"result", failures ? "would-fail" : "would-succeed",
                                 std::to_string(failures)});
        return failures ? 1 : 0;
    }

    if (!quiet)
        std::printf("%s %s -> %s, in %s\n", s.ProductName.c_str(), s.OldVersion.c_str(),
                    s.NewVersion.c_str(), folder.c_str());
    const auto print = [&](const Item& item) {
        if (quiet && !item.failed) return;
        const char* word = Word(item.action) ? Word(item.action) : item.action;
        const std::string slash(IsFolderItem(item.action) ? 1 : 0, platform::kSeparator);
        if (item.note.empty())
            std::printf("%-8s %s%s\n", word, item.path.c_str(), slash.c_str());
        else if (item.failed)
            std::printf("%-8s %s%s: FAILED, %s\n", word, item.path.c_str(), slash.c_str(),
                        item.note.c_str());
        else
            std::printf("%-8s %s%s (%s)\n", word, item.path.c_str(), slash.c_str(),
                        item.note.c_str());
    };
    size_t first = 0;
    for (; first < items.size() && std::string(items[first].action) == "recover"; ++first)
        print(items[first]);
    if (version_state && (!quiet || version_failed)) {
        const char* what = check == VersionCheck::kProceed ? "the old version is installed"
                           : check == VersionCheck::kAlreadyInstalled
                               ? "the new version is already installed: nothing to do"
                               : "the installed version is unknown";
        std::printf("version  %s%s%s%s\n", version_failed ? "FAILED, " : "", what,
                    recovery.interrupted.empty() ? "" : " (once the interrupted update is undone)",
                    s.SmartVersionCheck ? "" : " (the installer itself does not check)");
    }
    for (size_t i = first; i < items.size(); ++i)
        print(items[i]);
    if (quiet) return failures ? 1 : 0;
    if (failures > 0) {
        std::printf("verify: the update would fail (%d problem%s)\n", failures,
                    failures == 1 ? "" : "s");
        return 1;
    }
    std::printf("verify: the update would succeed\n");
    return 0;
}

}  // namespace sp::tool
