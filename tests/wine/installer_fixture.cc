/*
 * Builds what the Wine tests need: a demo application in an old and a new version, the zip entries
 * of an update between them, install settings text, a 24-bit BMP, and installer files made from a
 * stub executable found near the test program plus a zip. WriteInstaller puts kMessages and the
 * install settings ahead of the caller's entries. Folders are written from and read back into a
 * Folder: files by forward-slash relative path, plus a list of empty folders. Differences turns
 * two Folders into a readable list. The remaining helpers give the paths of the stubs,
 * hold_file.exe and the temp log, and fill placeholders in message texts.
 */
#include "wine/installer_fixture.h"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "digest/crypto_utils.h"
#include "support/patch_builder.h"

namespace sp::wine {

namespace fs = std::filesystem;

// Lines end with CR LF as packages write them; "\n" inside a text is a line break
// of the message. A key is found at its first occurrence anywhere in the text,
// so a key that begins another comes first.
const char kMessages[] =
    "PatchCorrupt = The update package is damaged. The update cannot be installed.\r\n"
    "WindowTitle = %s %s to %s update\r\n"
    "GetPathFailed = The folder where the application is installed cannot be found.\\n\\nUpdate "
    "cannot be installed!\r\n"
    "PathNotExist = Folder \"%s\" doesn't exist.\\n\\nUpdate cannot be installed!\r\n"
    "LogFailed = FAILED\r\n"
    "LogStarted = %s update from version %s to version %s started at: %s\\n\r\n"
    "LogTargetFolder = Target folder: %s\\n\r\n"
    "LogAborted = Update aborted: the folder was restored.\r\n"
    "LogFinishedOK = Update completed successfully.\r\n"
    "LogFinishedWithErrors = Update completed with errors.\r\n"
    "LogRunApplication = \\nRun application: %s\r\n"
    "LogBackingUpBegin = Backing up files:\r\n"
    "LogUpdatingBegin = Updating files:\r\n"
    "LogSimulatingBegin = Simulating the update:\r\n"
    "LogAddingBegin = Adding files:\r\n"
    "LogCheckingBegin = Checking the installed files:\r\n"
    "LogRestoringBegin = Restoring files:\r\n"
    "LogDeletingBeginFiles = Deleting files:\r\n"
    "LogDeletingBeginFolders = Deleting folders:\r\n"
    "LogUnknownVersion = \\nThe installed version is unknown.\r\n"
    "LogAlreadyNewVersion = \\nThe new version is already installed.\r\n"
    "LogBackingUpFile = Backing up \r\n"
    "LogUpdatingFile = Updating \r\n"
    "LogSimulatingFile = Simulating \r\n"
    "LogAddingFile = Adding \r\n"
    "LogCheckingFile = Checking \r\n"
    "LogDeletingFile = Deleting \r\n"
    "LogDeletingFolder = Removing folder \r\n"
    "LogRestoringFile = Restoring \r\n"
    "StatusCheckingFiles = Checking the installed files...\r\n"
    "StatusBackingupFiles = Backing up files...\r\n"
    "StatusSimulatingFiles = Simulating the update...\r\n"
    "StatusPatchingFiles = Updating files...\r\n"
    "StatusAddingFiles = Adding new files...\r\n"
    "StatusDeletingFiles = Deleting old files...\r\n"
    "StatusDeletingFolders = Removing old folders...\r\n"
    "StatusDeletingBackupFiles = Deleting the backup...\r\n"
    "StatusDeletingBackupFolders = Removing the backup folders...\r\n"
    "StatusRestoringFiles = Restoring files...\r\n"
    "StatusFinished = Finished: 100%\r\n"
    "MsgFinishedOK = The update was installed successfully.\r\n"
    "MsgFinishedWithErrors = The update was installed, but some files could not be updated.\r\n"
    "MsgFinishedNotInstalled = The update was not installed.\r\n"
    "MsgUnknownVersion = Update has determined that %s version you are trying\\nto update is "
    "unknown. Update cannot continue.\r\n"
    "MsgAlreadyNewVersion = Update has determined that %s %s is already installed.\\nYou don't "
    "need to install this update.\r\n"
    "TitleWelcome = Welcome to %s\\nUpdate Installation Wizard!\r\n"
    "InfoWelcome = The Update Installation Wizard will install %s update from\\nversion %s to "
    "version %s.\\n\\nIt is strongly recommended that you close the program\\nbefore you "
    "continue.\\n\\nClick Next to continue, or Cancel to leave the wizard.\r\n"
    "TitleLicense = License Agreement\r\n"
    "TitleLicenseSmall = Please read the following license agreement carefully.\r\n"
    "TitleReleaseNotes = Release Notes\r\n"
    "TitleReleaseNotesSmall = Please, read %s %s release notes.\r\n"
    "TitleSelectFolder = Installation Folder\r\n"
    "TitleSelectFolderSmall = View/modify installation folder for %s %s.\r\n"
    "TitleUpdating = Updating\r\n"
    "TitleUpdatingSmall = Please wait while %s %s is being updated.\r\n"
    "TitleRestoring = Restoring\r\n"
    "TitleRestoringSmall = Please wait while %s is being restored to the version %s.\r\n"
    "TitleAborted = Update Aborted\r\n"
    "TitleAbortedSmall = %s version %s was not updated.\r\n"
    "TitleCompleted = Update Completed\r\n"
    "TitleCompletedSmall = %s is successfully updated to version %s.\r\n"
    "TitleFailed = Update Completed With Errors\r\n"
    "TitleFailedSmall = Some files could not be updated: see the details.\r\n"
    "MsgFolderNotExist = Folder \"%s\" doesn't exist.\\n\\nPlease, enter the correct path where "
    "%s is installed!\r\n"
    "CaptionAbort = &Abort\r\n"
    "CaptionClose = &Close\r\n"
    "CaptionBack = < &Back\r\n"
    "CaptionNext = &Next >\r\n"
    "CaptionCancel = Cancel\r\n"
    "CaptionBrowse = B&rowse...\r\n"
    "CaptionSelectFolder = %s %s folder location\r\n"
    "CaptionSelectNote = Click Next to update the files in this folder.\r\n"
    "CaptionAgree = I &accept the license agreement\r\n"
    "CaptionNotAgree = I &do not accept the license agreement\r\n"
    "CaptionDetails = &Details\r\n"
    "MsgExitPromt = Are you sure you want to quit the update?\r\n"
    "ErrOK = OK\r\n"
    "ErrCorruptPatch = DAMAGED PATCH\r\n"
    "ErrDescCorruptPatch = The update package is damaged.\r\n"
    "ErrOldFileBad = THE FILE TO BE UPDATED FAILED THE CONSISTENCY CHECK\r\n"
    "ErrDescOldFileBad = Make sure software you are updating is right version and is complete.\r\n"
    "ErrOldFileNotExist = FILE NOT FOUND\r\n"
    "ErrDescOldFileNotExist = The file to be updated does not exist.\r\n"
    "ErrOldFileOpen = CANNOT OPEN THE FILE\r\n"
    "ErrDescOldFileOpen = Another program may be using the file: close it and press Retry.\r\n"
    "ErrOldFileRead = CANNOT READ THE FILE\r\n"
    "ErrDescOldFileRead = The file cannot be read.\r\n"
    "ErrNewFileOpen = CANNOT CREATE THE FILE\r\n"
    "ErrDescNewFileOpen = Another program may be using the file: close it and press Retry.\r\n"
    "ErrNewFileWrite = CANNOT WRITE THE FILE\r\n"
    "ErrDescNewFileWrite = Make sure the disk is not full and press Retry.\r\n"
    "ErrKeyFileBad = KEY FILE MISMATCH\r\n"
    "ErrDescKeyFileBad = A file of the installed version differs from the expected one.\r\n"
    "ErrKeyFileNotExist = KEY FILE NOT FOUND\r\n"
    "ErrDescKeyFileNotExist = A file of the installed version is missing.\r\n"
    "ErrAlreadyPatched = already up to date\r\n"
    "ErrBackupAlreadyExists = backup exists\r\n"
    "ErrBackupAlreadyDeleted = backup already deleted\r\n"
    "ErrFileAlreadyExists = file exists\r\n"
    "ErrFileAlreadyDeleted = already deleted\r\n"
    "ErrCannotDelete = CANNOT DELETE\r\n"
    "ErrDescCannotDelete = The file or folder cannot be deleted.\r\n"
    "ErrOffendingFile = File: \r\n";

namespace {

// Package lists name paths with backslashes while Files keys use forward slashes, so every slash
// is converted.
std::string Backslashed(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// One line per file: the SHA-1 hex of its content, a blank, the backslashed path and CR LF.
std::string DigestLines(const Files& files) {
    std::string lines;
    for (const auto& [path, content] : files)
        lines += Sha1Hex(content) + " " + Backslashed(path) + "\r\n";
    return lines;
}

// Binary mode keeps CR LF as stored; a file that cannot be opened reads as an empty string.
std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutLittleEndian(std::string* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

// The new app.exe flips every 997th byte from 100 and gains 4000 bytes, so it differs from the old
// one and gets a patch entry. obsolete.dll exists only in the old version, so it is listed for
// deletion. changes.txt and tools/helper.exe exist only in the new one and are added. The empty
// folder cache is listed for removal.
DemoApp MakeDemoApp(int extra_files, size_t extra_size) {
    DemoApp app;
    const std::string program = "MZ" + test::TestBytes(30000, 1, false);
    std::string new_program = program;
    for (size_t i = 100; i < new_program.size(); i += 997)
        new_program[i] ^= 0x5A;
    new_program += test::TestBytes(4000, 2, false);

    app.old_version.files = {
        {"app.exe", program},
        {"readme.txt", "Demo App 1.0\r\n"},
        {"data/config.ini", "[main]\r\nversion=1.0\r\n"},
        {"obsolete.dll", "MZ" + test::TestBytes(600, 3, false)},
    };
    app.old_version.empty = {"cache"};
    app.new_version.files = {
        {"app.exe", new_program},
        {"readme.txt", "Demo App 1.1\r\nStarts faster.\r\n"},
        {"data/config.ini", "[main]\r\nversion=1.1\r\ncolour=blue\r\n"},
        {"changes.txt", "1.1: faster start, blue theme\r\n"},
        {"tools/helper.exe", "MZ" + test::TestBytes(2000, 4, false)},
    };
    // Each extra file is in both versions with every 4099th byte flipped, counting from 0, so each
    // one is updated by a patch. With 3 files of 10000 bytes, part100.bin to part102.bin each
    // change at bytes 0, 4099 and 8198.
    for (int i = 0; i < extra_files; ++i) {
        const std::string name = "data/part" + std::to_string(100 + i) + ".bin";
        const std::string content =
            test::TestBytes(extra_size, 10 + static_cast<uint32_t>(i), false);
        std::string changed = content;
        for (size_t at = 0; at < changed.size(); at += 4099)
            changed[at] ^= 0x33;
        app.old_version.files[name] = content;
        app.new_version.files[name] = changed;
    }
    return app;
}

// A file only in the new version becomes an add/ entry with its content. A file in both versions
// that differs becomes an update/ entry holding a patch from old to new, and an unchanged file
// gets no entry. delete.files lists files only in the old version, plus absent_deletes names that
// neither version has. delete.dirs lists the old version's empty folders, and old.files and
// new.files hold digests of every file of each version.
std::vector<test::ZipEntry> UpdateEntries(const DemoApp& app) {
    const Files& old_files = app.old_version.files;
    const Files& new_files = app.new_version.files;
    std::vector<test::ZipEntry> entries;
    std::string delete_files, delete_dirs;
    for (const auto& [path, content] : new_files) {
        auto old = old_files.find(path);
        if (old == old_files.end())
            entries.emplace_back("add/" + path, content);
        else if (old->second != content)
            entries.emplace_back("update/" + path, test::ValidPatchFile(old->second, content));
    }
    for (const auto& [path, content] : old_files)
        if (new_files.count(path) == 0) delete_files += Backslashed(path) + "\r\n";
    for (int i = 0; i < app.absent_deletes; ++i)
        delete_files += "gone\\file" + std::to_string(10000 + i) + ".txt\r\n";
    for (const std::string& folder : app.old_version.empty)
        delete_dirs += Backslashed(folder) + "\r\n";
    // The four list entries are added even when a list is empty.
    entries.emplace_back("delete.files", delete_files);
    entries.emplace_back("delete.dirs", delete_dirs);
    entries.emplace_back("old.files", DigestLines(old_files));
    entries.emplace_back("new.files", DigestLines(new_files));
    return entries;
}

// Each setting becomes "key = value" with CR LF, in the given order, the same layout as kMessages.
std::string InstallText(const std::vector<std::pair<std::string, std::string>>& settings) {
    std::string text;
    for (const auto& [key, value] : settings)
        text += key + " = " + value + "\r\n";
    return text;
}

// A 24-bit BMP with a 54-byte header; a positive height makes it bottom-up. Rows are padded to
// four bytes: width 55 gives 165 bytes, padded to 168. Pixels within 4 of an edge get 0xFF in all
// three bytes. Pixels closer to the centre than width / 4 get 0xFF in the first two. Elsewhere the
// second byte is 0x40 plus the row number.
std::string MakeBmp(int width, int height) {
    const uint32_t row = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
    const uint32_t pixels = row * static_cast<uint32_t>(height);
    std::string bmp = "BM";
    PutLittleEndian(&bmp, 54 + pixels, 4);
    PutLittleEndian(&bmp, 0, 4);
    PutLittleEndian(&bmp, 54, 4);
    PutLittleEndian(&bmp, 40, 4);
    PutLittleEndian(&bmp, static_cast<uint32_t>(width), 4);
    PutLittleEndian(&bmp, static_cast<uint32_t>(height), 4);
    PutLittleEndian(&bmp, 1, 2);
    PutLittleEndian(&bmp, 24, 2);
    // Six zero fields close the 40-byte info header: compression, image size, both resolutions,
    // colors used and colors important.
    for (int i = 0; i < 6; ++i)
        PutLittleEndian(&bmp, 0, 4);
    for (int y = 0; y < height; ++y) {
        std::string line;
        for (int x = 0; x < width; ++x) {
            const bool frame = x < 4 || y < 4 || x >= width - 4 || y >= height - 4;
            const bool mark =
                (x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) <
                (width / 4) * (width / 4);
            const uint8_t blue = frame || mark ? 0xFF : 0xC8;
            const uint8_t other = frame || mark ? 0xFF : static_cast<uint8_t>(0x40 + y);
            line += {static_cast<char>(blue), static_cast<char>(other),
                     static_cast<char>(frame ? 0xFF : 0x1E)};
        }
        // Each row's padding bytes are zero.
        line.resize(row, '\0');
        bmp += line;
    }
    return bmp;
}

namespace {

// The test programs sit in tests/ of the build tree, the stub at its top.
fs::path TestProgramFolder() {
    // With a null module, GetModuleFileNameA gives this test program's own path. Its folder holds
    // hold_file.exe and the faults stub, and its parent holds the plain stub.
    char own[MAX_PATH] = "";
    GetModuleFileNameA(nullptr, own, MAX_PATH);
    return fs::path(own).parent_path();
}

// A stub that does not start with MZ is refused, and so is a missing one, since ReadWhole then
// returns an empty string. With no entries the file is the bare stub; otherwise test::MakeZip is
// given the entries and the stub with Offsets::kFromFileStart. Returns whether the final flush
// succeeded.
bool WriteInstallerOf(const std::string& path, const std::string& stub_path,
                      const std::vector<test::ZipEntry>& entries) {
    const std::string stub = ReadWhole(stub_path);
    if (stub.size() < 2 || stub.compare(0, 2, "MZ") != 0) return false;
    const std::string file =
        entries.empty() ? stub : test::MakeZip(entries, {stub, test::Offsets::kFromFileStart});
    std::ofstream out(fs::u8path(path), std::ios::binary);
    out << file;
    return static_cast<bool>(out.flush());
}

}  // namespace

std::string StubPath() {
    return (TestProgramFolder().parent_path() / "selfpatch-stub.exe").string();
}

std::string FaultsStubPath() {
    return (TestProgramFolder() / "selfpatch-stub-faults.exe").string();
}

std::string HoldFilePath() {
    return (TestProgramFolder() / "hold_file.exe").string();
}

// The messages and install entries come before the caller's entries, so each installer carries the
// texts above and its settings.
bool WriteInstaller(const std::string& path, const std::string& install,
                    const std::vector<test::ZipEntry>& entries, const std::string& stub) {
    std::vector<test::ZipEntry> all = {{"messages", kMessages}, {"install", install}};
    all.insert(all.end(), entries.begin(), entries.end());
    return WriteInstallerOf(path, stub, all);
}

// Writes no messages or install entries and always uses the plain stub, so the caller controls
// every entry; an empty list writes the stub alone.
bool WriteRawInstaller(const std::string& path, const std::vector<test::ZipEntry>& entries) {
    return WriteInstallerOf(path, StubPath(), entries);
}

// Paths are UTF-8 with forward slashes, made native by make_preferred. Parent folders are created
// before each file so nested names like data/config.ini can be written. Folder errors are
// collected in ec, not thrown.
void WriteFolder(const std::string& root, const Folder& folder) {
    std::error_code ec;
    for (const auto& [path, content] : folder.files) {
        const fs::path file = fs::u8path(root) / fs::u8path(path).make_preferred();
        fs::create_directories(file.parent_path(), ec);
        std::ofstream(file, std::ios::binary) << content;
    }
    for (const std::string& empty : folder.empty)
        fs::create_directories(fs::u8path(root) / fs::u8path(empty).make_preferred(), ec);
}

// The walk uses error codes and stops at the first error. Relative paths are generic (forward
// slashes) so they match the keys MakeDemoApp uses. Only folders with nothing in them go into
// empty, sorted into a fixed order.
Folder ReadFolder(const std::string& root) {
    Folder folder;
    std::error_code ec;
    const fs::path top = fs::u8path(root);
    for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string relative = it->path().lexically_relative(top).generic_u8string();
        if (it->is_regular_file(ec))
            folder.files[relative] = ReadWhole(it->path());
        else if (it->is_directory(ec) && fs::is_empty(it->path(), ec))
            folder.empty.push_back(relative);
    }
    std::sort(folder.empty.begin(), folder.empty.end());
    return folder;
}

// A backslash is added only when folder does not already end in one. "C:\" and "x" give "C:\x",
// and an empty folder gives "\x".
std::string JoinPath(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '\\') return folder + name;
    return folder + "\\" + name;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(fs::u8path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// GetTempPathA returns the path length, or a larger size when the buffer is too short; then no
// characters are kept and the result is the file name after a backslash. Trailing backslashes are
// stripped so JoinPath adds exactly one.
std::string UserTempLog() {
    char path[MAX_PATH + 1] = "";
    const DWORD length = GetTempPathA(sizeof path, path);
    std::string folder(path, length < sizeof path ? length : 0);
    while (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return JoinPath(folder, "selfpatch-update.log");
}

// Replaces every occurrence of each name, names in the given order. The search resumes after the
// inserted value, so a value that contains its own name is not replaced again. Filling "%s %s"
// with %s as "a": the first match at 0 gives "a %s", the search resumes at 1, the match at 2 gives
// "a a", and the search from 3 finds nothing. A later name is also replaced inside an earlier
// value.
std::string Filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& names) {
    for (const auto& [name, value] : names)
        for (size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    return text;
}

// The size check comes first so the subtraction cannot wrap.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Empty when the folders match. Otherwise there is one line per finding: files missing from
// actual, files that differ with both sizes, unexpected files, then missing and unexpected empty
// folders. A test compares the result with "" so a failure prints the whole list.
std::string Differences(const Folder& actual, const Folder& expected) {
    std::string out;
    for (const auto& [path, content] : expected.files) {
        auto it = actual.files.find(path);
        if (it == actual.files.end())
            out += "missing " + path + "\n";
        else if (it->second != content)
            out += "differs " + path + " (" + std::to_string(it->second.size()) + " bytes, not " +
                   std::to_string(content.size()) + ")\n";
    }
    for (const auto& [path, content] : actual.files)
        if (expected.files.count(path) == 0) out += "unexpected " + path + "\n";
    for (const std::string& folder : expected.empty)
        if (std::find(actual.empty.begin(), actual.empty.end(), folder) == actual.empty.end())
            out += "missing folder " + folder + "\n";
    for (const std::string& folder : actual.empty)
        if (std::find(expected.empty.begin(), expected.empty.end(), folder) == expected.empty.end())
            out += "unexpected folder " + folder + "\n";
    return out;
}

}  // namespace sp::wine
