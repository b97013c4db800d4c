// selfpatch verify INSTALLER DIR
//
// A dry run of an installer against an installed folder, with the installer's
// own engine: the version check and the simulation of every patch. Nothing on
// disk is changed.
#include <cstdio>
#include <string>

#include "commands.h"
#include "engine/operations.h"
#include "engine/paths.h"
#include "engine/result_codes.h"
#include "platform/platform.h"
#include "program/startup.h"
#include "session/view.h"
#include "texts/lang.h"

namespace sp::tool {

namespace {

const char kHelp[] =
    "usage: selfpatch verify INSTALLER DIR\n"
    "Checks, without changing anything, what INSTALLER would do to the installed folder\n"
    "DIR: the version check by digests, and a trial of every patch. Prints one line per\n"
    "file and exits 1 if the update would fail.\n";

}  // namespace

int RunVerify(int argc, char** argv) {
    if (WantsHelp(argc, argv)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc != 2) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    const std::string installer = argv[0];
    const std::string folder = WithoutTrailingSeparator(argv[1]);
    if (!platform::FolderExists(folder)) return Fail("is not a folder", argv[1]);

    UnseenView view(true);  // every failure passed over: the walk reports all of them
    Session session(view);
    if (!InitUpdate(session, installer)) {
        return Fail(session.Package == nullptr ? "carries no package that can be opened"
                                               : "has a package without settings or texts",
                    argv[0]);
    }
    SessionSettings& s = session.settings;
    s.TargetFolder = folder;
    s.SilentMode = 1;  // boxes go to the view, which passes over every failure
    TUnzip& package = *session.Package;
    int failures = 0;

    std::printf("%s %s -> %s, in %s\n", s.ProductName.c_str(), s.OldVersion.c_str(),
                s.NewVersion.c_str(), folder.c_str());
    if (!package.OldFiles().empty()) {
        const VersionCheck check = RunVersionCheck(session, package);
        const char* what = check == VersionCheck::kProceed ? "the old version is installed"
                           : check == VersionCheck::kAlreadyInstalled
                               ? "the new version is already installed: nothing to do"
                               : "the installed version is unknown";
        std::printf("version  %s%s\n", what,
                    s.SmartVersionCheck ? "" : " (the installer itself does not check)");
        if (check == VersionCheck::kAlreadyInstalled) return 0;
        if (check == VersionCheck::kStopped && s.SmartVersionCheck) ++failures;
    }

    unzip::Archive& archive = *package.Archive();
    for (int status = unzip::GoToFirstEntry(archive); status == unzip::kOk;
         status = unzip::GoToNextEntry(archive)) {
        unzip::EntryInfo info;
        if (unzip::GetCurrentEntryInfo(archive, &info) != unzip::kOk || info.uncompressed_size == 0)
            continue;
        const std::string shown = EntryDisplayPath(info.name);
        if (EntryHasPrefix(info.name, kUpdatePrefix)) {
            const ResultCode code =
                PatchOneFile(session, package, info, info.name, PhaseSimulating);
            if (code == ResultOk) {
                std::printf("patch    %s\n", shown.c_str());
            } else if (code == ResultAlreadyPatched) {
                std::printf("patch    %s: already the new version\n", shown.c_str());
            } else {
                std::printf("patch    %s: FAILED, %s\n", shown.c_str(), ResultReason(code));
                ++failures;
            }
        } else if (EntryHasPrefix(info.name, kAddPrefix)) {
            const std::string relative = info.name.substr(sizeof(kAddPrefix) - 1);
            if (!IsInsideRelativePath(relative)) {
                std::printf("add      %s: FAILED, %s\n", shown.c_str(),
                            ResultReason(ResultUnsafePath));
                ++failures;
            } else {
                const bool exists = platform::FileExists(
                    EntryTargetPath(folder, info.name, sizeof(kAddPrefix) - 2));
                std::printf("add      %s%s\n", shown.c_str(),
                            exists ? " (replaces the file there)" : "");
            }
        }
    }
    for (const std::string& line : package.DeleteFiles()) {
        if (!IsInsideRelativePath(line)) {
            std::printf("delete   %s: FAILED, %s\n", line.c_str(), ResultReason(ResultUnsafePath));
            ++failures;
            continue;
        }
        const bool there = platform::FileExists(JoinPath(folder, line));
        std::printf("delete   %s%s\n", line.c_str(), there ? "" : " (already gone)");
    }
    for (const std::string& line : package.DeleteDirs()) {
        if (!IsInsideRelativePath(line)) {
            std::printf("remove   %s: FAILED, %s\n", line.c_str(), ResultReason(ResultUnsafePath));
            ++failures;
            continue;
        }
        const bool there = platform::FolderExists(JoinPath(folder, line));
        std::printf("remove   %s%c%s\n", line.c_str(), platform::kSeparator,
                    there ? " (when empty)" : " (already gone)");
    }
    if (failures > 0) {
        std::printf("verify: the update would fail (%d problem%s)\n", failures,
                    failures == 1 ? "" : "s");
        return 1;
    }
    std::printf("verify: the update would succeed\n");
    return 0;
}

}  // namespace sp::tool
