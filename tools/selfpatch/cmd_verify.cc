// selfpatch verify INSTALLER DIR
//
// A dry run of an installer against an installed folder, with the installer's
// own engine: the version check and the simulation of every patch. Nothing on
// disk is changed.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/result_codes.h"
#include "file_errors.h"
#include "options.h"
#include "platform/platform.h"
#include "program/startup.h"
#include "records.h"
#include "session/view.h"
#include "texts/lang.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch verify [--quiet] [--records] INSTALLER DIR\n"
    "Checks, without changing anything, what INSTALLER would do to the installed folder\n"
    "DIR: the version check by digests, and a trial of every patch. Prints one line per\n"
    "file and exits 1 if the update would fail.\n"
    "  -q, --quiet   print only the problems (nothing when the update would succeed)\n"
    "  --records     one record a line for scripts, tab-separated (README: \"Output\n"
    "                for scripts\")\n";

// One line of the outcome: what the update would do to one file or folder.
struct Item {
    const char* action;  // "patch", "add", "delete", "remove" (a folder)
    std::string path;
    const char* state;  // records: "ok", "already-new", "new", "replaces", "present", "gone",
                        // "failed"
    std::string note;   // the text form's words after the path; the reason when failed
    // Failed items add to the failure count and are the only items printed with --quiet.
    bool failed = false;
};

// Builds a failed item whose note is the reason.
Item Failed(const char* action, const std::string& path, const char* reason) {
    return {action, path, "failed", reason, true};
}

// Why `folder` cannot be the installed folder; empty when it can.
std::string FolderProblem(const std::string& folder) {
    // An existing folder is accepted first; an existing file gets "Not a directory". Anything else
    // takes OpenFailureReason's text, or a fixed text when that is empty.
    if (platform::FolderExists(folder)) return std::string();
    if (platform::FileExists(folder)) return "Not a directory";
    const std::string why = vendor::OpenFailureReason(folder);
    return why.empty() ? "is not a folder" : why;
}

}  // namespace

// Simulates the update of one installer against a folder with the installer's session and engine,
// collects one Item per file or folder, and prints them as text or as records. Exits 2 on usage
// errors, 1 when anything would fail, and 0 otherwise.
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
    // The separator-less folder is used for every join and for the output; the folder error below
    // still quotes the operand as given.
    const std::string folder = WithoutTrailingSeparator(parsed.operands[1]);
    const std::string open_problem = vendor::OpenFailureReason(installer);
    // The installer must open before the folder is checked.
    if (!open_problem.empty()) return Fail(open_problem.c_str(), installer.c_str());
    const std::string folder_problem = FolderProblem(folder);
    if (!folder_problem.empty()) return Fail(folder_problem.c_str(), parsed.operands[1].c_str());

    UnseenView view(true);  // every failure passed over: the walk reports all of them
    Session session(view);
    // A null Package means the archive could not be opened; otherwise the package lacks its
    // settings or texts.
    if (!InitUpdate(session, installer)) {
        return Fail(session.Package == nullptr ? "carries no package that can be opened"
                                               : "has a package without settings or texts",
                    installer.c_str());
    }
    SessionSettings& s = session.settings;
    s.TargetFolder = folder;
    s.SilentMode = 1;  // boxes go to the view, which passes over every failure
    TUnzip& package = *session.Package;

    // The version check first: the installer makes it before anything else.
    const char* version_state = nullptr;
    bool version_failed = false;
    VersionCheck check = VersionCheck::kProceed;
    // The version check runs only when the package lists old files. Without them version_state
    // stays null and no version line or record is printed.
    if (!package.OldFiles().empty()) {
        check = RunVersionCheck(session, package);
        version_state = check == VersionCheck::kProceed            ? "old-installed"
                        : check == VersionCheck::kAlreadyInstalled ? "new-installed"
                                                                   : "unknown";
        // A stopped check counts as a failure only when SmartVersionCheck is on. Otherwise it is
        // reported as unknown and the patches are still tried.
        version_failed = check == VersionCheck::kStopped && s.SmartVersionCheck;
    }

    std::vector<Item> items;
    // When the new version is already installed no items are built, so the result is success with
    // nothing to do.
    if (check != VersionCheck::kAlreadyInstalled) {
        unzip::Archive& archive = *package.Archive();
        for (int status = unzip::GoToFirstEntry(archive); status == unzip::kOk;
             status = unzip::GoToNextEntry(archive)) {
            unzip::EntryInfo info;
            // Entries whose info cannot be read and entries with no data are skipped, so only
            // patch and add entries with content become items.
            if (unzip::GetCurrentEntryInfo(archive, &info) != unzip::kOk ||
                info.uncompressed_size == 0)
                continue;
            const std::string shown = EntryDisplayPath(info.name);
            if (EntryHasPrefix(info.name, kUpdatePrefix)) {
                // PhaseSimulating tries the patch without changing the file. ResultAlreadyPatched
                // is a success that is reported apart from ok.
                const ResultCode code =
                    PatchOneFile(session, package, info, info.name, PhaseSimulating);
                if (code == ResultOk)
                    items.push_back({"patch", shown, "ok", ""});
                else if (code == ResultAlreadyPatched)
                    items.push_back({"patch", shown, "already-new", "already the new version"});
                else
                    items.push_back(Failed("patch", shown, ResultReason(code)));
            } else if (EntryHasPrefix(info.name, kAddPrefix)) {
                // sizeof minus 1 drops the terminating NUL, giving the path after the prefix.
                const std::string relative = info.name.substr(sizeof(kAddPrefix) - 1);
                // A path that escapes the folder fails before any file check is made for it.
                if (!IsInsideRelativePath(relative)) {
                    items.push_back(Failed("add", shown, ResultReason(ResultUnsafePath)));
                } else if (platform::FileExists(
                               EntryTargetPath(folder, info.name, sizeof(kAddPrefix) - 2))) {
                    items.push_back({"add", shown, "replaces", "replaces the file there"});
                } else {
                    items.push_back({"add", shown, "new", ""});
                }
            }
        }
        // Files to delete are only looked at: a missing one is reported as already gone, not as a
        // failure.
        for (const std::string& line : package.DeleteFiles()) {
            if (!IsInsideRelativePath(line))
                items.push_back(Failed("delete", line, ResultReason(ResultUnsafePath)));
            else if (platform::FileExists(JoinPath(folder, line)))
                items.push_back({"delete", line, "present", ""});
            else
                items.push_back({"delete", line, "gone", "already gone"});
        }
        // Folders are marked "when empty" because they are listed for removal only on that
        // condition.
        for (const std::string& line : package.DeleteDirs()) {
            if (!IsInsideRelativePath(line))
                items.push_back(Failed("remove", line, ResultReason(ResultUnsafePath)));
            else if (platform::FolderExists(JoinPath(folder, line)))
                items.push_back({"remove", line, "present", "when empty"});
            else
                items.push_back({"remove", line, "gone", "already gone"});
        }
    }
    // A failed version check counts as one problem on top of the failed items.
    int failures = version_failed ? 1 : 0;
    for (const Item& item : items)
        failures += item.failed;

    if (records) {
        using vendor::PrintRecord;
        if (!quiet)
            PrintRecord(stdout, {"target", s.ProductName, s.OldVersion, s.NewVersion, folder});
        // In quiet mode the version record appears only when the check failed.
        if (version_state && (!quiet || version_failed))
            PrintRecord(stdout, {"version", version_state,
                                 s.SmartVersionCheck ? "checked" : "not-checked"});
        for (const Item& item : items)
            if (!quiet || item.failed)
                PrintRecord(stdout, {item.action, item.path, item.state,
                                     item.failed ? item.note : std::string()});
        if (!quiet)
            PrintRecord(stdout, {"result", failures ? "would-fail" : "would-succeed",
                                 std::to_string(failures)});
        // The records path returns here and never prints the text form.
        return failures ? 1 : 0;
    }

    if (!quiet)
        std::printf("%s %s -> %s, in %s\n", s.ProductName.c_str(), s.OldVersion.c_str(),
                    s.NewVersion.c_str(), folder.c_str());
    if (version_state && (!quiet || version_failed)) {
        const char* what = check == VersionCheck::kProceed ? "the old version is installed"
                           : check == VersionCheck::kAlreadyInstalled
                               ? "the new version is already installed: nothing to do"
                               : "the installed version is unknown";
        std::printf("version  %s%s%s\n", version_failed ? "FAILED, " : "", what,
                    s.SmartVersionCheck ? "" : " (the installer itself does not check)");
    }
    for (const Item& item : items) {
        if (quiet && !item.failed) continue;
        // Only folder removals get a trailing separator, which marks the path as a folder.
        const std::string slash(std::string(item.action) == "remove" ? 1 : 0, platform::kSeparator);
        // There are three forms: the bare path, "FAILED, " with the reason, or the note in
        // parentheses.
        if (item.note.empty())
            std::printf("%-8s %s%s\n", item.action, item.path.c_str(), slash.c_str());
        else if (item.failed)
            std::printf("%-8s %s%s: FAILED, %s\n", item.action, item.path.c_str(), slash.c_str(),
                        item.note.c_str());
        else
            std::printf("%-8s %s%s (%s)\n", item.action, item.path.c_str(), slash.c_str(),
                        item.note.c_str());
    }
    // Quiet mode prints no final line; only the exit code tells the result.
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
