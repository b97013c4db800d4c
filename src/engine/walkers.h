// The two walkers through which every file operation of an update run is applied:
// one over the package entries under a prefix, one over the lines of a list. For
// each item a walker logs a line, runs the operation, turns its result into
// texts, asks Abort / Retry / Ignore on a failure, advances the progress, lets
// the window handle its messages and honours a stop request. Also here: what
// every part of the run reports besides the log (status line, progress).
#pragma once

#include <string>

#include "engine/result_codes.h"
#include "package/package.h"
#include "session/session.h"
#include "texts/lang.h"

namespace sp {

// An operation on the archive's current entry.
using EntryOperation = Result (*)(RunContext& session, UpdatePackage& package,
                                  const unzip::EntryInfo& info, const std::string& name,
                                  UpdatePhase phase);

// An operation on one line of a list.
using ListOperation = Result (*)(RunContext& session, UpdatePackage& package,
                                 const std::string& item);

// How the full path of a list item is formed for the failure texts.
enum class ItemPath {
    kRelative,    // a path relative to the target folder (delete lists)
    kDigestLine,  // a digest line: the path starts at its 42nd character
    kFull,        // already a full path (the run's own record lists)
};

// How a walk ended.
enum class Walk {
    kCompleted,  // every item was handled: done, skipped, or its failure ignored
    kFailed,     // an item failed and the walk ended there (Abort, a failure in
                 // SilentMode 2 or in the version check)
    kStopped,    // the user's stop request was confirmed
};

// Walks the entries whose names start with `prefix` ("update/" or "add/", lower
// case; matched ignoring case) and whose size is not 0, in archive order.
Walk WalkEntries(RunContext& session, UpdatePackage& package, const std::string& prefix,
                 UpdatePhase phase, EntryOperation operation);

// Walks `list` from its last line to its first. In PhaseChecking a failure is
// logged, never asked about. An empty list writes nothing and is completed. The
// log's heading is the phase's unless `heading` is given (empty: none).
Walk WalkList(RunContext& session, UpdatePackage& package, const StringList& list,
              UpdatePhase phase, ListOperation operation, ItemPath item_path,
              const std::string* heading = nullptr);

// What the user chose for a failed item: stop the walk, try again, or go on.
enum class Choice { kStop, kRetry, kGoOn };

// Asks Abort / Retry / Ignore about a failed item; in SilentMode 2, where nobody
// may be asked, stops without asking. A stop ends the log line with the failure,
// and the stop's cause is `path` with the failure.
Choice AskAboutFailure(RunContext& session, const ResultMessages& texts, const std::string& path);

// Ends the current log line with LogFailed, ", " and `text`.
void LogFailure(RunContext& session, const std::string& text);

// Records why the run stops (RunRecord::StopCause) as one line, unless a cause
// was recorded already: the first cause is the one that stopped it.
void SetStopCause(RunContext& session, const std::string& text);

// True when the walk must stop now: a stop was requested and the user confirmed
// it (MsgExitPromt, Yes/No); No clears the request. A close of the window that
// was already confirmed stops without asking again, except in the walks of the
// finish (rollback and clean-up), which always run to their end.
bool CheckStopRequest(RunContext& session);

// Shows `message` in the status line.
void ShowStatus(RunContext& session, Msg message);

// Sets the progress to `position` items out of `maximum`, in the run record,
// and shows it.
void SetProgress(RunContext& session, int32_t position, int32_t maximum);

// Shows one of the plain notices of the file operations; in SilentMode 2, where
// nobody may be asked to click, it goes to the log instead.
void ShowOperationNotice(RunContext& session, const std::string& text);

}  // namespace sp
