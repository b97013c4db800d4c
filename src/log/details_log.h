// The details log: the text of a run, built only by appending and kept in the
// run record, and the log file "patch.log" written from it when the window
// closes.
#pragma once

#include <string>

#include "session/session.h"

namespace sp {

constexpr char kLogFileName[] = "patch.log";

// Appends `text` at the end of the run's log, without adding a line break, and
// reports it to the window (which lets one waiting message through).
void AppendLog(RunContext& session, const std::string& text);

// Sets the look of the log for a new run and writes its header: LogStarted with
// the product, both versions and the local date and time, then LogTargetFolder.
void WriteLogHeader(RunContext& session);

// Writes the whole log text to TargetFolder/patch.log, replacing any older file,
// when WriteLog is on and the log holds text. Failures are silent. Nothing is
// written without a TargetFolder, nor by a run that another run kept out of the
// folder once that run has ended (its own log is there then).
void WriteLogFile(const RunContext& session);

}  // namespace sp
