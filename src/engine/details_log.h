// The details log: the text of a run, built only by appending and kept in the
// run record, and the log file "patch.log" written from it when the window
// closes.
#pragma once

#include <string>

#include "session/session.h"

namespace sp {

constexpr char kLogFileName[] = "patch.log";
// The log of a run that could not use its folder, in the user's temporary folder.
constexpr char kTempLogFileName[] = "selfpatch-update.log";

// Appends `text` at the end of the run's log, without adding a line break, and
// reports it to the window (which lets one waiting message through).
void AppendLog(RunContext& session, const std::string& text);

// Sets the look of the log for a new run and writes its header: LogStarted with
// the product, both versions and the local date and time, then LogTargetFolder.
void WriteLogHeader(RunContext& session);

// Where the log file of this run goes, or empty when it writes none: with
// WriteLog on, patch.log in the target folder when the run was allowed to change
// that folder (RunRecord::FolderAccepted), else kTempLogFileName in the user's
// temporary folder. A run that nobody watches and that did not install writes
// its log there even with WriteLog off, so that its cause is kept somewhere.
// `outcome` is how the program ends.
std::string LogFilePath(const RunContext& session, ProgramOutcome outcome);

// Writes the whole log text to LogFilePath, replacing any older file, when the
// log holds text. Failures are silent. A run that could not use its folder never
// writes into it: a user's own file of that name there stays.
void WriteLogFile(const RunContext& session, ProgramOutcome outcome);

}  // namespace sp
