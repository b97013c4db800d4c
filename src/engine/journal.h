// The run's journal: a text file in the backup folder that says what the run is,
// what it may change in the target folder and which originals have a complete
// copy in the backup folder, so that a run cut off at any moment can be undone
// without its package (recovery.h). It is written before the first change,
// extended before each change that it does not yet cover, and marked complete
// once the run has finished or been fully rolled back; every write is flushed.
//
// One record per line: a word, a blank and a value (a path relative to the
// target folder, with this system's separator; "\", CR and LF escaped). A line
// that does not end in LF (torn by a kill) is ignored.
#pragma once

#include <string>

#include "session/session.h"

namespace sp {

// The journal's name inside the backup folder.
constexpr char kJournalName[] = "wzjournal.txt";

// What a journal says.
struct Journal {
    std::string product;
    std::string old_version;
    std::string new_version;
    std::string package;     // SHA-1 of the installer that ran, in hexadecimal
    std::string keep;        // BackupPath: where the backup goes once complete
    StringList new_files;    // files the run may create (none was there)
    StringList written;      // files the run may replace (their temporaries)
    StringList new_folders;  // folders the run may create, outermost first
    StringList removed;      // folders the run may remove
    StringList backups;      // files whose original has a complete copy
    bool complete = false;   // the run finished, or was undone
    bool installed = false;  // it finished having installed the update
};

// Reads a journal's text. False when it does not begin with the journal's
// header line (a journal torn before its first line ended).
bool ParseJournal(const std::string& text, Journal* journal);

// One record line ("word value\n"), the value escaped.
std::string JournalLine(const std::string& word, const std::string& value);

// Appends `lines` to the journal file `path` (creating it) and flushes it.
// False on failure.
bool AppendToJournal(const std::string& path, const std::string& lines);

// ---- The run's journal ---------------------------------------------------------

// Creates the backup folder (recorded for the clean-up) and writes the journal:
// what the run is and what `package` may change in the target folder as it is
// now. False, with nothing changed but the backup folder, when it cannot be
// written durably.
bool StartJournal(RunContext& session, UpdatePackage& package);

// Flushes the backup copies made since the last call and records them in the
// journal (when the run has one). False on failure.
bool JournalNewBackups(RunContext& session);

// Marks the journal complete, after flushing what the run wrote: `installed`
// when the run installed the update, else it was undone. True when the run has
// no journal.
bool CompleteJournal(RunContext& session, bool installed);

// The journal file of the run, or empty when the run has none.
std::string JournalPath(const RunContext& session);

}  // namespace sp
