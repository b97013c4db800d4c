// A target folder, a package built in the test, and a session with the
// recording view: what every engine test starts from.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "digest/crypto_utils.h"
#include "engine/replace.h"
#include "engine/result_codes.h"
#include "package/package.h"
#include "platform/fault_plan_for_testing.h"
#include "platform/platform.h"
#include "session/session.h"
#include "support/patch_builder.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "texts/lang.h"

namespace sp::test {

// Short texts, so that whole log lines can be compared.
inline const char kEngineMessages[] =
    "LogStarted = Update of %s from %s to %s started at %s\\n\r\n"
    "LogTargetFolder = Target: %s\\n\r\n"
    "LogFailed = FAILED\r\n"
    "LogAborted = Aborted.\r\n"
    "LogFinishedOK = Finished.\r\n"
    "LogFinishedWithErrors = Finished with errors.\r\n"
    "LogRunApplication = Run: %s\r\n"
    "LogBackingUpBegin = [backup]\r\n"
    "LogUpdatingBegin = [patch]\r\n"
    "LogSimulatingBegin = [simulate]\r\n"
    "LogAddingBegin = [add]\r\n"
    "LogCheckingBegin = [check]\r\n"
    "LogRestoringBegin = [restore]\r\n"
    "LogDeletingBeginFiles = [delete files]\r\n"
    "LogDeletingBeginFolders = [delete folders]\r\n"
    "LogUnknownVersion = Unknown version.\r\n"
    "LogAlreadyNewVersion = Already new.\r\n"
    "LogBackingUpFile = backing up \r\n"
    "LogUpdatingFile = patching \r\n"
    "LogSimulatingFile = simulating \r\n"
    "LogAddingFile = adding \r\n"
    "LogCheckingFile = checking \r\n"
    "LogDeletingFile = deleting \r\n"
    "LogDeletingFolder = removing \r\n"
    "LogRestoringFile = restoring \r\n"
    "StatusCheckingFiles = Checking\r\n"
    "StatusBackingupFiles = Backing up\r\n"
    "StatusSimulatingFiles = Simulating\r\n"
    "StatusPatchingFiles = Patching\r\n"
    "StatusAddingFiles = Adding\r\n"
    "StatusDeletingFiles = Deleting files\r\n"
    "StatusDeletingFolders = Deleting folders\r\n"
    "StatusDeletingBackupFiles = Deleting backup files\r\n"
    "StatusDeletingBackupFolders = Deleting backup folders\r\n"
    "StatusRestoringFiles = Restoring\r\n"
    "StatusFinished = Done\r\n"
    "MsgFinishedOK = All done.\r\n"
    "MsgFinishedWithErrors = Done with errors.\r\n"
    "MsgFinishedNotInstalled = Not installed.\r\n"
    "MsgUnknownVersion = Unknown %s.\r\n"
    "MsgAlreadyNewVersion = %s %s is there.\r\n"
    "GetPathFailed = No folder.\r\n"
    "PathNotExist = Folder %s is missing.\r\n"
    "TitleRestoring = Restoring\r\n"
    "TitleRestoringSmall = Restoring %s %s\r\n"
    "TitleAborted = Aborted\r\n"
    "TitleAbortedSmall = %s %s not updated\r\n"
    "TitleCompleted = Completed\r\n"
    "TitleCompletedSmall = %s is %s now\r\n"
    "TitleFailed = Failed\r\n"
    "TitleFailedSmall = With errors %s\r\n"
    "CaptionClose = Close\r\n"
    "CaptionAbort = Abort\r\n"
    "MsgExitPromt = Stop?\r\n"
    "ErrOK = OK\r\n"
    "ErrCorruptPatch = corrupt patch\r\n"
    "ErrDescCorruptPatch = The patch is damaged.\r\n"
    "ErrOldFileBad = old file bad\r\n"
    "ErrDescOldFileBad = Wrong version.\r\n"
    "ErrOldFileNotExist = old file missing\r\n"
    "ErrDescOldFileNotExist = Missing.\r\n"
    "ErrOldFileOpen = cannot open\r\n"
    "ErrDescOldFileOpen = Locked?\r\n"
    "ErrOldFileRead = cannot read\r\n"
    "ErrDescOldFileRead = Unreadable.\r\n"
    "ErrNewFileOpen = cannot create\r\n"
    "ErrDescNewFileOpen = Cannot create.\r\n"
    "ErrNewFileWrite = cannot write\r\n"
    "ErrDescNewFileWrite = Disk full?\r\n"
    "ErrKeyFileBad = digest differs\r\n"
    "ErrDescKeyFileBad = Modified.\r\n"
    "ErrKeyFileNotExist = file missing\r\n"
    "ErrDescKeyFileNotExist = Not there.\r\n"
    "ErrAlreadyPatched = already patched\r\n"
    "ErrFileAlreadyDeleted = already deleted\r\n"
    "ErrDescCannotDelete = Cannot delete.\r\n"
    "ErrOffendingFile = File: \r\n";

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LoadMessages(kEngineMessages);
        platform::Faults() = platform::FaultPlan();
        std::filesystem::create_directories(target_);
        session_.settings.TargetFolder = target_.string();
        session_.settings.ProductName = "Zed";
        session_.settings.OldVersion = "1.0";
        session_.settings.NewVersion = "2.0";
        std::filesystem::create_directories(user_temp_);
        user_temp_before_ = SetUserTemp(user_temp_.string());
    }
    void TearDown() override {
        platform::Faults() = platform::FaultPlan();
        SetUserTemp(user_temp_before_);
    }

    // Points the user's temporary folder at `folder` (empty: unset); returns
    // what it was.
    static std::string SetUserTemp(const std::string& folder) {
#ifdef _WIN32
        const char* name = "TMP";
#else
        const char* name = "TMPDIR";
#endif
        const char* before = std::getenv(name);
        std::string old = before != nullptr ? before : "";
#ifdef _WIN32
        _putenv_s(name, folder.c_str());
        _putenv_s("TEMP", folder.c_str());
#else
        if (folder.empty())
            unsetenv(name);
        else
            setenv(name, folder.c_str(), 1);
#endif
        return old;
    }
    // The user's temporary folder emptied, for the next case of a table.
    void EmptyUserTemp() const {
        std::filesystem::remove_all(user_temp_);
        std::filesystem::create_directories(user_temp_);
    }
    // The log that a run which could not use its folder leaves in the user's
    // temporary folder.
    std::string TempLogPath() const {
        return (user_temp_ / "selfpatch-update.log").string();
    }
    std::string TempLog() const {
        std::string text;
        if (!platform::ReadWholeFile(TempLogPath(), &text)) return "<missing>";
        return text;
    }

    // ---- The installed folder ----
    // A path inside the target folder; "/" in `relative` becomes the separator.
    std::string At(const std::string& relative) const {
        return (target_ / std::filesystem::path(relative).make_preferred()).string();
    }
    void Install(const std::string& relative, const std::string& content) {
        std::filesystem::create_directories(std::filesystem::path(At(relative)).parent_path());
        ASSERT_TRUE(platform::WriteWholeFile(At(relative), content)) << relative;
    }
    std::string Content(const std::string& relative) const {
        std::string text;
        if (!platform::ReadWholeFile(At(relative), &text)) return "<missing>";
        return text;
    }
    bool Exists(const std::string& relative) const {
        return platform::FileExists(At(relative));
    }
    bool FolderThere(const std::string& relative) const {
        return platform::FolderExists(At(relative));
    }
    // Names of everything in the target folder, recursively, "/"-separated, sorted.
    std::vector<std::string> Tree() const {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::recursive_directory_iterator(target_))
            names.push_back(std::filesystem::relative(e.path(), target_).generic_string() +
                            (e.is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }

    // Empties the target folder, read-only files included.
    void ResetTarget() {
        for (auto& e : std::filesystem::recursive_directory_iterator(target_))
            platform::SetAttributes(e.path().string(), platform::kAttrArchive);
        std::filesystem::remove_all(target_);
        std::filesystem::create_directories(target_);
    }

    // ---- The package ----
    void Patch(const std::string& relative, const std::string& old_data,
               const std::string& new_data) {
        entries_.push_back({"update/" + relative, ValidPatchFile(old_data, new_data)});
    }
    void Add(const std::string& relative, const std::string& data) {
        entries_.push_back({"add/" + relative, data});
    }
    // A list entry: lines joined with CR LF ("\\" separators, as packages write).
    void List(const std::string& name, const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines)
            text += line + "\r\n";
        entries_.push_back({name, text});
    }
    std::string DigestLine(const std::string& content, const std::string& package_path) {
        return Sha1Hex(content) + " " + package_path;
    }
    // Writes the installer and opens its package into the session.
    UpdatePackage& Open() {
        // An open package keeps its file; Windows would not let it be replaced.
        session_.Package.reset();
        const std::string installer = dir_.File("installer.exe");
        EXPECT_TRUE(platform::WriteWholeFile(installer, MakeZip(entries_, {FakeProgram(1024)})));
        session_.Package = std::make_unique<UpdatePackage>(installer);
        session_.run = RunRecord();  // a new package: a new run
        EXPECT_NE(session_.Package->Archive(), nullptr);
        return *session_.Package;
    }

    // A session of its own, with the fixture's settings and the package just
    // opened: one case of a table of whole runs.
    struct CaseSession {
        RecordingView view;
        Session session{view};
    };
    std::unique_ptr<CaseSession> TakeSession() {
        auto own = std::make_unique<CaseSession>();
        own->session.settings = s_;
        own->session.Package = std::move(session_.Package);
        return own;
    }

    // Runs an entry operation on the entry `name`, as a walker would, and ends
    // the phase.
    Result OnEntry(Result (*operation)(RunContext&, UpdatePackage&, const unzip::EntryInfo&,
                                       const std::string&, UpdatePhase),
                   const std::string& name, UpdatePhase phase) {
        UpdatePackage& package = *session_.Package;
        EXPECT_EQ(unzip::LocateEntry(*package.Archive(), name), unzip::Status::kOk) << name;
        unzip::EntryInfo info;
        EXPECT_EQ(unzip::GetCurrentEntryInfo(*package.Archive(), &info), unzip::Status::kOk);
        const Result code = operation(session_, package, info, info.name, phase);
        // The phase's end gives the new file its name.
        if (code == Result::kOk && (phase == PhasePatching || phase == PhaseAdding)) {
            EXPECT_EQ(CommitPending(session_, phase), Walk::kCompleted);
        }
        return code;
    }

    TempDir dir_;
    const std::filesystem::path target_ = dir_.path() / "app";
    const std::filesystem::path user_temp_ = dir_.path() / "user-temp";
    std::string user_temp_before_;
    std::vector<ZipEntry> entries_;
    RecordingView view_;
    Session session_{view_};
    SessionSettings& s_ = session_.settings;
    RunRecord& run_ = session_.run;
};

}  // namespace sp::test
