// The names a package is made of: its entries and the keys of its "install"
// entry. The installer reads packages by these names and the vendor tool writes
// and inspects them by the same ones, so each name is spelled here and nowhere
// else; a name that differed between the writer and the reader would make a
// package that builds and checks cleanly but installs without its settings.
//
// Entry names are stored as written here, "/" between folders; the installer
// finds an entry by name without regard to ASCII letter case. Install keys are
// written in the spelling given here and looked up without regard to case
// (texts/key_value.h).
#pragma once

namespace sp {

// ---- Entries --------------------------------------------------------------------

// Key = Value texts: the settings, and the message catalogue (texts/lang.h).
constexpr char kInstallEntry[] = "install";
constexpr char kMessagesEntry[] = "messages";

// The wizard's header picture (a Windows BMP file) and its two rich texts.
constexpr char kPictureEntry[] = "pic.bmp";
constexpr char kLicenseEntry[] = "license.rtf";
constexpr char kNotesEntry[] = "notes.rtf";

// The list files (package/list_file.h): files and folders to delete, the files
// whose digests decide the version, and the digests of the old and new version.
constexpr char kDeleteFilesEntry[] = "delete.files";
constexpr char kDeleteDirsEntry[] = "delete.dirs";
constexpr char kKeyFilesEntry[] = "key.files";
constexpr char kOldFilesEntry[] = "old.files";
constexpr char kNewFilesEntry[] = "new.files";

// Optional lists, read after the adding phase, of the empty folders and empty
// files that the new version has and no "add/" entry makes: packages without
// them install as before.
constexpr char kCreateDirsEntry[] = "create.dirs";
constexpr char kCreateFilesEntry[] = "create.files";

// The prefixes of the entries that patch a file ("update/<path>", a binary patch)
// and that add one ("add/<path>", the whole file). Lower case here; recognised in
// any case (EntryHasPrefix in package/package.h).
constexpr char kUpdatePrefix[] = "update/";
constexpr char kAddPrefix[] = "add/";

// ---- Keys of the "install" entry --------------------------------------------------

// The product and the two versions the installer names in its texts.
constexpr char kKeyProductName[] = "ProductName";
constexpr char kKeyOldVersion[] = "OldVersion";
constexpr char kKeyNewVersion[] = "NewVersion";
// The vendor's links and notice on the welcome page.
constexpr char kKeyWeb[] = "Web";
constexpr char kKeyEmail[] = "Email";
constexpr char kKeyCopyright[] = "Copyright";
// "1" shows that page of the wizard.
constexpr char kKeyShowWelcome[] = "ShowWelcome";
constexpr char kKeyShowLicense[] = "ShowLicense";
constexpr char kKeyShowNotes[] = "ShowNotes";
constexpr char kKeyShowSelectPath[] = "ShowSelectPath";
// "1": no pages; "2": no message boxes either.
constexpr char kKeySilent[] = "Silent";
// "1" each: check the installed version by digests before anything changes;
// try every patch in memory before the first one is written.
constexpr char kKeySmartVersionCheck[] = "SmartVersionCheck";
constexpr char kKeySimulatePatch[] = "SimulatePatch";
// The folder, inside the target folder, where the backup is kept.
constexpr char kKeyBackupPath[] = "BackupPath";
// "1": the details log is also written to a file.
constexpr char kKeyWriteLog[] = "WriteLog";
// A program of the target folder started when the update is done.
constexpr char kKeyRun[] = "Run";
// Where the target folder is found, each later one overriding an earlier one:
// "root#subkey#value", "file#section#key", the folder itself.
constexpr char kKeyRegistryPath[] = "RegistryPath";
constexpr char kKeyIniPath[] = "IniPath";
constexpr char kKeyFixedPath[] = "FixedPath";

// Every key the installer reads, in the order it reads them.
constexpr const char* kInstallKeys[] = {
    kKeyProductName, kKeyOldVersion,        kKeyNewVersion,    kKeyWeb,        kKeyEmail,
    kKeyCopyright,   kKeyShowWelcome,       kKeyShowLicense,   kKeyShowNotes,  kKeyShowSelectPath,
    kKeySilent,      kKeySmartVersionCheck, kKeySimulatePatch, kKeyBackupPath, kKeyWriteLog,
    kKeyRun,         kKeyRegistryPath,      kKeyIniPath,       kKeyFixedPath,
};

}  // namespace sp
