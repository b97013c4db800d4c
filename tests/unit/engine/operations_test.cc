// Adding, deleting, backing up and checking single items.
#include <filesystem>
#include <set>

#include "engine/operations.h"
#include "engine/paths.h"
#include "support/engine_fixture.h"
#include "texts/format.h"

namespace sp {
namespace {

// Adds two helpers to the engine fixture so that list lines and expected paths use this system's
// separator. The tests below pass every list line through Line before they hand it to the
// listed-item functions.
class OperationsTest : public test::EngineTest {
  protected:
    // A single separator character. ForceFoldersRecorded below gets a path ending in it, and the
    // last part of that path, z, is then expected among the created folders.
    std::string Sep() const { return std::string(1, platform::kSeparator); }
    // A list line as the package writes it, in this system's separators.
    std::string Line(std::string path) const {
        // Only forward slashes are swapped. For example, "a/b" becomes "a\b" where the separator
        // is a backslash and stays "a/b" elsewhere.
        for (char& c : path)
            if (c == '/') c = platform::kSeparator;
        return path;
    }
};

// ---- Adding ----------------------------------------------------------------------

TEST_F(OperationsTest, AddCreatesAndRecordsMissingFoldersOutermostFirst) {
    // Neither a nor a/b exists in the fresh target, so the add must make both before it writes
    // c.dat.
    Add("a/b/c.dat", "content");
    Open();
    EXPECT_EQ(OnEntry(AddFile, "add/a/b/c.dat", PhaseAdding), Result::kOk);
    EXPECT_EQ(Content("a/b/c.dat"), "content");
    // The order is part of the rule: the outer folder a is recorded before a/b.
    EXPECT_EQ(run_.CreatedFolders, (StringList{At("a"), At("a/b")}));
    EXPECT_EQ(run_.AddedFiles, StringList{At("a/b/c.dat")});
}

TEST_F(OperationsTest, AddReplacesAReadOnlyFileAndBacksItUpFirst) {
    Install("f.txt", "the old file");
    platform::SetAttributes(At("f.txt"), platform::kAttrReadOnly);
    test::ZipEntry entry{"add/f.txt", "the new file"};
    // The entry itself carries the read-only attribute, so the new file is expected to end up
    // read-only as well, even though the old one had to be replaced.
    entry.external_attributes = platform::kAttrReadOnly | platform::kAttrArchive;
    entries_ = {entry};
    Open();
    // The backup folder is chosen before the add, because the replaced file's copy is expected
    // under it at the same relative name.
    ASSERT_TRUE(ChooseBackupFolder(session_));
    EXPECT_EQ(OnEntry(AddFile, "add/f.txt", PhaseAdding), Result::kOk);
    EXPECT_EQ(Content("f.txt"), "the new file");
    EXPECT_TRUE(platform::GetAttributes(At("f.txt")) & platform::kAttrReadOnly);
    const std::string copy = At(run_.BackupFolder + "/f.txt");
    EXPECT_EQ(run_.BackedUpFiles, StringList{copy});
    std::string saved;
    ASSERT_TRUE(platform::ReadWholeFile(copy, &saved));
    EXPECT_EQ(saved, "the old file");
}

TEST_F(OperationsTest, AddCopiesLargeEntriesInPieces) {
    // (3 << 20) + 12345 = 3158073 bytes. The odd tail checks that no bytes are lost after the last
    // whole piece.
    const std::string big = test::TestBytes((3 << 20) + 12345, 7, false);
    Add("big.bin", big);
    Open();
    EXPECT_EQ(OnEntry(AddFile, "add/big.bin", PhaseAdding), Result::kOk);
    EXPECT_EQ(Content("big.bin"), big);
}

TEST_F(OperationsTest, AddFailuresLeaveNothingHalfWritten) {
    struct Case {
        const char* what;
        bool existed;
        std::function<void(test::ZipEntry&)> damage;
        // A pointer to one int member of FaultPlan, or null for cases that damage the entry
        // instead of injecting a fault.
        int platform::FaultPlan::*fault;
        Result expected;
    };
    const Case cases[] = {
        {"damaged data (CRC)", false, [](test::ZipEntry& e) { e.crc = 12345; }, nullptr,
         Result::kEntryUnreadable},
        {"damaged data over an existing file", true, [](test::ZipEntry& e) { e.crc = 12345; },
         nullptr, Result::kEntryUnreadable},
        {"unknown method", true, [](test::ZipEntry& e) { e.method = 99; }, nullptr,
         Result::kEntryUnreadable},
        {"cannot create", true, nullptr, &platform::FaultPlan::fail_creates, Result::kNewFileOpen},
        {"write fails", false, nullptr, &platform::FaultPlan::fail_writes, Result::kNewFileWrite},
        {"write fails over an existing file", true, nullptr, &platform::FaultPlan::fail_writes,
         Result::kNewFileWrite},
    };
    for (const Case& c : cases) {
        ResetTarget();
        if (c.existed) Install("f.bin", "precious old content");
        test::ZipEntry entry{"add/f.bin", test::TestBytes(200000, 3, true)};
        if (c.damage) c.damage(entry);
        entries_ = {entry};
        Open();
        ASSERT_TRUE(ChooseBackupFolder(session_));
        // Arms the chosen counter through the member pointer, e.g. fail_writes = 1. Cases with no
        // fault leave the plan as it is.
        if (c.fault) platform::Faults().*(c.fault) = 1;
        EXPECT_EQ(OnEntry(AddFile, "add/f.bin", PhaseAdding), c.expected) << c.what;
        // Every fault is reset before the checks, so that Content and Exists read without injected
        // failures and the next case starts clean.
        platform::Faults() = platform::FaultPlan();
        EXPECT_TRUE(run_.AddedFiles.empty()) << c.what;
        if (c.existed)
            EXPECT_EQ(Content("f.bin"), "precious old content") << c.what;
        else
            EXPECT_FALSE(Exists("f.bin")) << c.what;
    }
}

TEST_F(OperationsTest, AddFolderThatCannotBeCreated) {
    // A file holds the name that the folder for f.txt needs, so the add fails and no folder is
    // recorded as created.
    Install("blocker", "a file where a folder should be");
    Add("blocker/f.txt", "x");
    Open();
    EXPECT_EQ(OnEntry(AddFile, "add/blocker/f.txt", PhaseAdding), Result::kPlaceNeedsFolder);
    EXPECT_TRUE(run_.CreatedFolders.empty());
}

// ---- Deleting --------------------------------------------------------------------

TEST_F(OperationsTest, DeleteListedFiles) {
    Install("gone.txt", "x");
    Install("ro.txt", "x");
    // A read-only file is still expected to be deleted; see the check on ro.txt after the loop.
    platform::SetAttributes(At("ro.txt"), platform::kAttrReadOnly);
    std::filesystem::create_directories(At("afolder"));
    UpdatePackage& package = Open();
    const struct {
        const char* line;
        Result expected;
    } cases[] = {
        {"gone.txt", Result::kOk},
        {"gone.txt", Result::kFileAlreadyDeleted},
        {"ro.txt", Result::kOk},
        {"afolder", Result::kFileAlreadyDeleted},  // a folder is no file: left alone
        {"../outside.txt", Result::kUnsafePath},
    };
    // All cases run in order against one target. The second gone.txt line therefore finds the file
    // already removed by the first.
    for (const auto& c : cases)
        EXPECT_EQ(DeleteListedFile(session_, package, Line(c.line)), c.expected) << c.line;
    EXPECT_FALSE(Exists("ro.txt"));
    EXPECT_TRUE(FolderThere("afolder"));
}

TEST_F(OperationsTest, RemoveListedFolders) {
    std::filesystem::create_directories(At("empty"));
    Install("full/keep.txt", "user data");
    Install("nested/empty/deeper/z.txt", "user data");
    // nested holds an empty folder, a-empty, beside the deeper file. For the nested line, the
    // texts are expected to name a-empty as what keeps it.
    std::filesystem::create_directories(At("nested/a-empty"));
    Install("file", "x");
    UpdatePackage& package = Open();
    const struct {
        const char* line;
        Result expected;
        const char* keeper;  // the file that the texts name
    } cases[] = {
        {"empty", Result::kOk, nullptr},
        {"empty", Result::kFileAlreadyDeleted, nullptr},
        {"full", Result::kFolderNotEmpty, "full/keep.txt"},
        {"nested", Result::kFolderNotEmpty, "nested/a-empty"},
        {"nested/empty", Result::kFolderNotEmpty, "nested/empty/deeper/z.txt"},
        {"file", Result::kFileAlreadyDeleted, nullptr},
        {"..", Result::kUnsafePath, nullptr},
        {"", Result::kUnsafePath, nullptr},
    };
    for (const auto& c : cases) {
        // Cases also run in order here: the second "empty" line follows the removal made by the
        // first.
        EXPECT_EQ(RemoveListedFolder(session_, package, Line(c.line)), c.expected) << c.line;
        if (c.keeper == nullptr) continue;
        // The box and the log name the folder and what keeps it.
        const ResultMessages texts = ResultTexts(c.expected, At(c.line));
        EXPECT_EQ(texts.prompt,
                  FormatText(Message(Msg::MsgFolderKeptBy), {At(c.line), At(c.keeper)}));
        EXPECT_EQ(texts.result, texts.prompt);
    }
    EXPECT_EQ(Content("full/keep.txt"), "user data");
    // The empty line and ".." are refused, so the target folder itself is expected to remain.
    EXPECT_TRUE(FolderThere(""));
}

// ---- Backing up -------------------------------------------------------------------

TEST_F(OperationsTest, BackupCopiesIntoFreshFoldersAndRecordsThem) {
    Install("a/b/c.dat", "patch me");
    Install("ro.txt", "read only");
    platform::SetAttributes(At("ro.txt"), platform::kAttrReadOnly);
    Patch("a/b/c.dat", "patch me", "patched");
    UpdatePackage& package = Open();
    ASSERT_TRUE(ChooseBackupFolder(session_));
    const std::string root = At(run_.BackupFolder);
    // Choosing a backup folder only picks its name; the folder appears with the first copy.
    EXPECT_FALSE(platform::FolderExists(root));  // comes into being with the first copy

    EXPECT_EQ(OnEntry(BackupEntryFile, "update/a/b/c.dat", PhaseBackingUp), Result::kOk);
    // Every folder made for the copy is recorded, root included and outermost first: root, root/a,
    // root/a/b.
    EXPECT_EQ(run_.BackupSubfolders,
              (StringList{root, JoinPath(root, "a"), JoinPath(root, Line("a/b"))}));
    EXPECT_EQ(BackupListedFile(session_, package, "ro.txt"), Result::kOk);
    // A listed file that is absent is reported as having nothing to back up, and it is not
    // recorded.
    EXPECT_EQ(BackupListedFile(session_, package, "missing.txt"), Result::kNothingToBackUp);
    EXPECT_EQ(run_.BackedUpFiles,
              (StringList{JoinPath(root, Line("a/b/c.dat")), JoinPath(root, "ro.txt")}));
    EXPECT_TRUE(platform::GetAttributes(JoinPath(root, "ro.txt")) & platform::kAttrReadOnly);

    // Deleting the backup takes the read-only copy and the folders, inner first.
    DeleteBackups(session_, package);
    EXPECT_FALSE(platform::FolderExists(root));
    // The removal log lines are joined by CRLF and are expected innermost first, ending with the
    // root.
    EXPECT_NE(view_.log.find("removing " + JoinPath(root, Line("a/b")) + "... OK\r\nremoving " +
                             JoinPath(root, "a") + "... OK\r\nremoving " + root + "... OK"),
              std::string::npos)
        << view_.log;
}

TEST_F(OperationsTest, BackupFailures) {
    Install("f.txt", "x");
    Patch("missing.txt", "a", "b");
    UpdatePackage& package = Open();
    ASSERT_TRUE(ChooseBackupFolder(session_));
    EXPECT_EQ(OnEntry(BackupEntryFile, "update/missing.txt", PhaseBackingUp),
              Result::kOldFileNotExist);
    // With copies made to fail, the backup reports a write failure and records nothing.
    platform::Faults().fail_copies = 1;
    EXPECT_EQ(BackupListedFile(session_, package, "f.txt"), Result::kNewFileWrite);
    EXPECT_TRUE(run_.BackedUpFiles.empty());
    EXPECT_EQ(BackupListedFile(session_, package, Line("../f.txt")), Result::kUnsafePath);
    // Without a chosen backup folder the copy would land on the file itself.
    run_.BackupFolder.clear();
    EXPECT_EQ(BackupListedFile(session_, package, "f.txt"), Result::kNewFileWrite);
    // Even the attempt to copy the file onto itself leaves its content untouched.
    EXPECT_EQ(Content("f.txt"), "x");
}

TEST_F(OperationsTest, BackupFolderNameIsFreshAndOfTheTempForm) {
    Open();
    std::set<std::string> names;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(ChooseBackupFolder(session_));
        // The chosen name is expected to begin with "wz".
        EXPECT_EQ(run_.BackupFolder.substr(0, 2), "wz") << run_.BackupFolder;
        EXPECT_FALSE(Exists(run_.BackupFolder));  // the temporary file is gone again
        // A folder of that name (a backup kept earlier) is never chosen again.
        EXPECT_TRUE(names.insert(run_.BackupFolder).second);
        // Creating the chosen folder makes the next pass prove that an existing folder's name is
        // skipped. After five passes, five distinct names have been seen.
        std::filesystem::create_directories(At(run_.BackupFolder));
    }
}

TEST_F(OperationsTest, ForceFoldersRecordsOnlyWhatItCreated) {
    std::filesystem::create_directories(At("x"));
    StringList created;
    // x already exists, so only the two folders below it count as created.
    EXPECT_TRUE(ForceFoldersRecorded(At("x/y/z") + Sep(), &created));
    EXPECT_EQ(created, (StringList{At("x/y"), At("x/y/z")}));
    // An empty path fails. Since created is not cleared, the list from the earlier call is kept as
    // it was.
    EXPECT_FALSE(ForceFoldersRecorded("", &created));
    Install("file", "x");
    // A file standing where a folder is needed makes the call fail.
    EXPECT_FALSE(ForceFoldersRecorded(At("file/sub"), &created));
}

// ---- Checking ---------------------------------------------------------------------

TEST_F(OperationsTest, CheckListedFile) {
    Install("dir/f.txt", "content");
    Install("empty.txt", "");
    UpdatePackage& package = Open();
    // The same digest in upper case is expected to be a mismatch, so the comparison is
    // case-sensitive.
    std::string upper = Sha1Hex("content");
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    const struct {
        std::string line;
        Result expected;
    } cases[] = {
        {DigestLine("content", Line("dir/f.txt")), Result::kOk},
        {DigestLine("other", Line("dir/f.txt")), Result::kKeyFileBad},
        {upper + " " + Line("dir/f.txt"), Result::kKeyFileBad},
        {DigestLine("content", "missing.txt"), Result::kKeyFileNotExist},
        // An empty file is a file, with the digest of nothing.
        {DigestLine("", "empty.txt"), Result::kOk},
        {DigestLine("content", "empty.txt"), Result::kKeyFileBad},
        {"short line", Result::kKeyFileNotExist},
        {DigestLine("content", Line("../app/dir/f.txt")), Result::kUnsafePath},
    };
    // A line too short to hold a digest and a name counts as a missing key file. Any line that
    // climbs with ".." is refused as unsafe.
    for (const auto& c : cases)
        EXPECT_EQ(CheckListedFile(session_, package, c.line), c.expected) << c.line;
}

}  // namespace
}  // namespace sp
