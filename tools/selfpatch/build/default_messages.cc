/*
 * Holds one row per installer message, giving the number of "%s" placeholders and the default
 * text, and answers lookups by indexing that table with the message's enum value. DefaultMessage
 * returns the row's text, or BuiltInMessage's text where the row has none. MessagePlaceholders
 * returns the row's count. DefaultMessages walks every message in enum order and pairs MessageKey
 * with DefaultMessage.
 */
#include "build/default_messages.h"

namespace sp::vendor {

namespace {

// A row of the catalogue. Lookups use the row's position, not its `id`, so each row must sit at
// the index equal to its Msg value. A row moved out of order would give another message's text
// with no error at build or run time.
struct DefaultText {
    Msg id;
    // How many "%s" the installer fills in this text, e.g. 3 for WindowTitle's "%s %s to %s
    // Update". Rows with a null text still carry a count, such as 2 for MsgFolderIsFile, because
    // MessagePlaceholders reads the count whatever the text.
    int placeholders;
    // The text as it goes into the package, or null for a message the package may leave out. A
    // "\\n" in the source stores a backslash and an n, the written form of a line break, not a
    // line break itself.
    const char* text;
};

// One line per message, in the order of Msg. Texts run through the installer's
// wvsprintf-style formatting only where `placeholders` is not 0; there a literal
// percent sign must be written "%%".
const DefaultText kTexts[] = {
    {Msg::PatchCorrupt, 0, "The update package is damaged or incomplete and cannot be installed."},
    {Msg::WindowTitle, 3, "%s %s to %s Update"},
    {Msg::GetPathFailed, 0,
     "The folder where the program is installed could not be found.\\n\\nThe update cannot be "
     "installed."},
    {Msg::PathNotExist, 1,
     "The folder \"%s\" does not exist.\\n\\nThe update cannot be installed."},
    {Msg::LogFailed, 0, "FAILED"},
    {Msg::LogStarted, 4, "%s update from version %s to version %s, started %s\\n"},
    {Msg::LogTargetFolder, 1, "Folder: %s\\n"},
    {Msg::LogAborted, 0, "The update was stopped; the files were put back as they were."},
    {Msg::LogFinishedOK, 0, "The update was installed successfully."},
    {Msg::LogFinishedWithErrors, 0,
     "The update was installed, but some steps failed and were skipped."},
    {Msg::LogRunApplication, 1, "Starting %s\\n"},
    {Msg::LogBackingUpBegin, 0, "Backing up the files that will change:"},
    {Msg::LogUpdatingBegin, 0, "Updating files:"},
    {Msg::LogSimulatingBegin, 0, "Trying the update first, without changing anything:"},
    {Msg::LogAddingBegin, 0, "Adding new files:"},
    {Msg::LogCheckingBegin, 0, "Checking the installed version:"},
    {Msg::LogRestoringBegin, 0, "Putting back the earlier files:"},
    {Msg::LogDeletingBeginFiles, 0, "Removing files that are no longer needed:"},
    {Msg::LogDeletingBeginFolders, 0, "Removing folders that are no longer needed:"},
    {Msg::LogUnknownVersion, 0, "The installed version is not the one this update is for."},
    {Msg::LogAlreadyNewVersion, 0,
     "The new version is already installed; nothing needed to change."},
    {Msg::LogBackingUpFile, 0, "Backing up "},
    {Msg::LogUpdatingFile, 0, "Updating "},
    {Msg::LogSimulatingFile, 0, "Trying "},
    {Msg::LogAddingFile, 0, "Adding "},
    {Msg::LogCheckingFile, 0, "Checking "},
    {Msg::LogDeletingFile, 0, "Removing "},
    {Msg::LogDeletingFolder, 0, "Removing folder "},
    {Msg::LogRestoringFile, 0, "Putting back "},
    {Msg::StatusCheckingFiles, 0, "Checking the installed files..."},
    {Msg::StatusBackingupFiles, 0, "Backing up files..."},
    {Msg::StatusSimulatingFiles, 0, "Trying the update..."},
    {Msg::StatusPatchingFiles, 0, "Updating files..."},
    {Msg::StatusAddingFiles, 0, "Adding new files..."},
    {Msg::StatusDeletingFiles, 0, "Removing old files..."},
    {Msg::StatusDeletingFolders, 0, "Removing old folders..."},
    {Msg::StatusDeletingBackupFiles, 0, "Cleaning up the backup..."},
    {Msg::StatusDeletingBackupFolders, 0, "Cleaning up the backup folders..."},
    {Msg::StatusRestoringFiles, 0, "Putting back the earlier files..."},
    {Msg::StatusFinished, 0, "Done."},
    {Msg::MsgFinishedOK, 0, "The update was installed successfully."},
    {Msg::MsgFinishedWithErrors, 0,
     "The update was installed, but some files could not be updated.\\nPlease see the log for "
     "details."},
    {Msg::MsgFinishedNotInstalled, 0,
     "The update was not installed. Your files were left as they were."},
    {Msg::MsgUnknownVersion, 1,
     "The installed %s is not the version this update is for.\\nThe update cannot continue."},
    {Msg::MsgAlreadyNewVersion, 2, "%s %s is already installed.\\nYou do not need this update."},
    {Msg::TitleWelcome, 1, "Welcome to the %s\\nUpdate Wizard"},
    {Msg::InfoWelcome, 3,
     "This wizard updates %s from version %s\\nto version %s.\\n\\n"
     "Please close the program before you go on.\\n\\nClick Next to continue, or Cancel to quit."},
    {Msg::TitleLicense, 0, "License Agreement"},
    {Msg::TitleLicenseSmall, 0, "Please read the license agreement."},
    {Msg::TitleReleaseNotes, 0, "Release Notes"},
    {Msg::TitleReleaseNotesSmall, 2, "Please read what is new in %s %s."},
    {Msg::TitleSelectFolder, 0, "Installation Folder"},
    {Msg::TitleSelectFolderSmall, 2, "Check the folder where %s %s is installed."},
    {Msg::TitleUpdating, 0, "Updating"},
    {Msg::TitleUpdatingSmall, 2, "Please wait while %s %s is updated."},
    {Msg::TitleRestoring, 0, "Putting Back"},
    {Msg::TitleRestoringSmall, 2, "%s is being put back to version %s."},
    {Msg::TitleAborted, 0, "Update Stopped"},
    {Msg::TitleAbortedSmall, 2, "%s version %s was left as it was."},
    {Msg::TitleCompleted, 0, "Update Complete"},
    {Msg::TitleCompletedSmall, 2, "%s is now at version %s."},
    {Msg::TitleFailed, 0, "Update Finished with Problems"},
    {Msg::TitleFailedSmall, 0, "Some files could not be updated: see the details."},
    {Msg::MsgFolderNotExist, 2,
     "The folder \"%s\" does not exist.\\n\\nPlease enter the folder where %s is installed."},
    {Msg::CaptionAbort, 0, "&Stop"},
    {Msg::CaptionClose, 0, "&Close"},
    {Msg::CaptionBack, 0, "< &Back"},
    {Msg::CaptionNext, 0, "&Next >"},
    {Msg::CaptionCancel, 0, "&Cancel"},
    {Msg::CaptionBrowse, 0, "B&rowse..."},
    {Msg::CaptionSelectFolder, 2, "Folder of %s %s:"},
    {Msg::CaptionSelectNote, 0, "Click Next to update the program in this folder."},
    {Msg::CaptionAgree, 0, "I &accept the agreement"},
    {Msg::CaptionNotAgree, 0, "I &do not accept the agreement"},
    {Msg::CaptionDetails, 0, "Show &details"},
    {Msg::MsgExitPromt, 0, "Do you want to stop the update?"},
    {Msg::ErrOK, 0, "done"},
    {Msg::ErrCorruptPatch, 0, "The update data for this file is damaged."},
    {Msg::ErrDescCorruptPatch, 0, "The update package may be incomplete. Please get it again."},
    {Msg::ErrOldFileBad, 0, "This file is not the version the update expects."},
    {Msg::ErrDescOldFileBad, 0,
     "Please make sure that you are updating the right version of the program, and that it is "
     "complete."},
    {Msg::ErrOldFileNotExist, 0, "The file to be updated is missing."},
    {Msg::ErrDescOldFileNotExist, 0,
     "Please make sure that you chose the right folder and that the program is completely "
     "installed."},
    {Msg::ErrOldFileOpen, 0, "The file cannot be opened."},
    {Msg::ErrDescOldFileOpen, 0,
     "Please close the program and anything else that may use the file, then try again."},
    {Msg::ErrOldFileRead, 0, "The file cannot be read."},
    {Msg::ErrDescOldFileRead, 0, "Please check the disk, then try again."},
    {Msg::ErrNewFileOpen, 0, "The file cannot be written."},
    {Msg::ErrDescNewFileOpen, 0,
     "Please close the program and make sure that you may change files in this folder, then try "
     "again."},
    {Msg::ErrNewFileWrite, 0, "The file could not be written completely."},
    {Msg::ErrDescNewFileWrite, 0,
     "Please make sure that the disk has enough free space, then try again."},
    {Msg::ErrKeyFileBad, 0, "This file differs from the expected version."},
    {Msg::ErrDescKeyFileBad, 0, "The installed program is not the version this update is for."},
    {Msg::ErrKeyFileNotExist, 0, "This file is missing."},
    {Msg::ErrDescKeyFileNotExist, 0,
     "The installed program is incomplete, or not the version this update is for."},
    {Msg::ErrAlreadyPatched, 0, "already up to date"},
    {Msg::ErrBackupAlreadyExists, 0, "The backup copy is already there."},
    {Msg::ErrBackupAlreadyDeleted, 0, "The backup copy was already removed."},
    {Msg::ErrFileAlreadyExists, 0, "The file is already there."},
    {Msg::ErrFileAlreadyDeleted, 0, "already gone"},
    {Msg::ErrCannotDelete, 0, "The file cannot be removed."},
    {Msg::ErrDescCannotDelete, 0,
     "A file or folder could not be removed. Please close anything that may use it, then try "
     "again."},
    {Msg::ErrOffendingFile, 0, "File: "},
    // Optional: the installer has these in English, a package may give its own.
    {Msg::StatusRecovering, 0, nullptr},
    {Msg::LogRecoveryBegin, 1, nullptr},
    {Msg::LogRecoveryDone, 0, nullptr},
    {Msg::LogRecoveryFailed, 1, nullptr},
    {Msg::LogAlreadyRunning, 0, nullptr},
    {Msg::MsgAlreadyRunning, 1, nullptr},
    {Msg::LogJournalFailed, 1, nullptr},
    {Msg::LogRestoreIncomplete, 1, nullptr},
    {Msg::TitleRestoreIncomplete, 0, nullptr},
    {Msg::TitleRestoreIncompleteSmall, 1, nullptr},
    {Msg::MsgRestoreIncomplete, 1, nullptr},
    {Msg::LogReplacingFile, 0, nullptr},
    {Msg::ErrPlaceIsFolder, 0, nullptr},
    {Msg::ErrPlaceNeedsFolder, 0, nullptr},
    {Msg::ErrPlaceNotWritable, 0, nullptr},
    {Msg::ErrPlaceProtected, 0, nullptr},
    {Msg::ErrPlaceInUse, 0, nullptr},
    {Msg::ErrPlaceOutside, 0, nullptr},
    {Msg::MsgInstallerDamaged, 0, nullptr},
    {Msg::LogDeletingBackupBegin, 0, nullptr},
    {Msg::MsgFolderEmpty, 1, nullptr},
    {Msg::MsgFolderIsFile, 2, nullptr},
    {Msg::MsgFolderNotFull, 2, nullptr},
    {Msg::LogNothingChanged, 1, nullptr},
    {Msg::MsgFolderNotWritable, 1, nullptr},
    {Msg::MsgLogFileAt, 1, nullptr},
    {Msg::LogCheckingNewBegin, 1, nullptr},
    {Msg::MsgFolderKeptBy, 2, nullptr},
    {Msg::ErrInUseBy, 1, nullptr},
    {Msg::MsgFolderNeedsRights, 1, nullptr},
};

// Checks only that the table has exactly kMessageCount rows, one per Msg value. A row added or
// dropped without the matching enum change stops the build, while two rows swapped still compile.
static_assert(sizeof kTexts / sizeof kTexts[0] == kMessageCount, "one text per message");

}  // namespace

// Looks the text up by position. Example: the row for Msg::LogFailed stands fifth, at index 4, so
// that value must be 4 and the lookup returns "FAILED"; for Msg::StatusRecovering, whose row has a
// null text, the text comes from BuiltInMessage instead.
const char* DefaultMessage(Msg id) {
    // The id must lie in 0 to kMessageCount - 1, because the table is indexed with no bounds check
    // and a value cast from outside that range reads past the array.
    const char* text = kTexts[static_cast<int>(id)].text;
    // Null marks an optional message with no packaged default, so its text is taken from
    // BuiltInMessage. A non-null row wins even if BuiltInMessage also knows the message.
    return text != nullptr ? text : BuiltInMessage(id);
}

// Reads the count straight from the row, so it answers for every message, including those whose
// packaged text is null. A count of 0 means the text is never formatted, so it may hold a bare
// percent sign.
int MessagePlaceholders(Msg id) {
    return kTexts[static_cast<int>(id)].placeholders;
}

// Builds the full default catalogue as key/value pairs, kMessageCount entries long, in enum order.
std::vector<KeyValue> DefaultMessages() {
    std::vector<KeyValue> out;
    for (int i = 0; i < kMessageCount; ++i) {
        // Casting the loop index back to Msg relies on the enum values running from 0 to
        // kMessageCount - 1 without gaps, as the table does.
        const Msg id = static_cast<Msg>(i);
        // Going through DefaultMessage means rows with a null text are filled from BuiltInMessage
        // rather than left without a value.
        out.push_back({MessageKey(id), DefaultMessage(id)});
    }
    return out;
}

}  // namespace sp::vendor
