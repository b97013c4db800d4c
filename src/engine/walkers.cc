/*
 * Applies one operation per item, over the package's archive entries or over a list's lines, and
 * keeps the run's log, progress and stop cause in step with it. Both walkers use the same item
 * cycle: write the label, run the operation until it succeeds or the user chooses, end the log
 * line through FinishItem, then let window messages through and check for a stop. The failure
 * prompt, the stop check and the stop cause all share the RunContext, so the first recorded cause
 * is kept when later failures add theirs.
 */
#include "engine/walkers.h"

#include "engine/details_log.h"
#include "engine/paths.h"
#include "texts/lang.h"

namespace sp {

namespace {

// Log texts of one phase: the heading written before its items and the label written before each
// item's path.
struct PhaseTexts {
    Msg header;
    Msg label;
    bool list_header;  // whether the list walker writes the header
};

PhaseTexts TextsOf(UpdatePhase phase) {
    switch (phase) {
        case PhaseChecking:
            return {Msg::LogCheckingBegin, Msg::LogCheckingFile, true};
        case PhaseBackingUp:
            return {Msg::LogBackingUpBegin, Msg::LogBackingUpFile, false};
        case PhaseSimulating:
            return {Msg::LogSimulatingBegin, Msg::LogSimulatingFile, true};
        case PhasePatching:
            return {Msg::LogUpdatingBegin, Msg::LogUpdatingFile, true};
        case PhaseAdding:
            return {Msg::LogAddingBegin, Msg::LogAddingFile, true};
        case PhaseDeletingFiles:
            return {Msg::LogDeletingBeginFiles, Msg::LogDeletingFile, true};
        case PhaseDeletingFolders:
            return {Msg::LogDeletingBeginFolders, Msg::LogDeletingFolder, true};
        case PhaseRestoring:
            return {Msg::LogRestoringBegin, Msg::LogRestoringFile, true};
    }
    return {Msg::LogCheckingBegin, Msg::LogCheckingFile, true};
}

constexpr size_t kDigestLinePrefix = 41;  // 40 digest characters and the separator

// Builds the path named in a failed item's texts; a digest line no longer than the prefix gives an
// empty relative part.
std::string ListOffendingPath(const RunContext& session, const std::string& item, ItemPath kind) {
    const std::string& target = session.settings.TargetFolder;
    switch (kind) {
        case ItemPath::kRelative:
            return JoinPath(target, item);
        case ItemPath::kDigestLine:
            return JoinPath(target, item.size() > kDigestLinePrefix ? item.substr(kDigestLinePrefix)
                                                                    : std::string());
        case ItemPath::kFull:
            return item;
    }
    return item;
}

// One item done: the position rises by one against the unchanged maximum.
void AdvanceProgress(RunContext& session) {
    SetProgress(session, session.run.ProgressPosition + 1, session.run.ProgressMax);
}

}  // namespace

// Outside SilentMode 2, Retry and Ignore return at once, and Abort or any other answer falls
// through to the same stop that SilentMode 2 takes without asking.
Choice AskAboutFailure(RunContext& session, const ResultMessages& texts, const std::string& path) {
    if (session.settings.SilentMode != 2) {
        switch (session.reporter.Ask(texts.prompt, Question::kAbortRetryIgnore)) {
            case Answer::kRetry:
                return Choice::kRetry;
            case Answer::kIgnore:
                return Choice::kGoOn;
            default:
                break;
        }
    }
    LogFailure(session, texts.result);
    SetStopCause(session, path + ": " + texts.result);
    return Choice::kStop;
}

void SetStopCause(RunContext& session, const std::string& text) {
    std::string& cause = session.run.StopCause;
    // The first cause wins: later calls keep it.
    if (!cause.empty()) return;
    // Each CR or LF becomes one space and a run of breaks gives only one, so "a\r\nb" gives "a b"
    // and the trailing space of "x\n" is dropped below; a break at the start adds nothing, so text
    // made only of breaks leaves the cause empty for a later call.
    for (const char c : text) {
        if (c != '\r' && c != '\n')
            cause += c;
        else if (!cause.empty() && cause.back() != ' ')
            cause += ' ';
    }
    while (!cause.empty() && cause.back() == ' ')
        cause.pop_back();
}

namespace {

// Asks about an item that a rollback could not undo: Retry tries again, every
// other answer (and SilentMode 2, where nobody may be asked) goes on with the
// next item, since stopping a rollback half-way can only leave a mix.
Choice AskDuringUndo(RunContext& session, const ResultMessages& texts) {
    if (session.settings.SilentMode == 2) return Choice::kGoOn;
    return session.reporter.Ask(texts.prompt, Question::kAbortRetryIgnore) == Answer::kRetry
               ? Choice::kRetry
               : Choice::kGoOn;
}

// Ends an item's log line and advances the progress bar.
void FinishItem(RunContext& session, Result code, bool skipped, const ResultMessages& texts) {
    std::string text;
    // Success shows ErrOK and a skip shows only its result text; anything else, including a
    // failure the user chose to ignore, is logged as failed and marks the run as having errors.
    if (code == Result::kOk) {
        text = Message(Msg::ErrOK);
    } else if (skipped) {
        text = texts.result;
    } else {
        text = Message(Msg::LogFailed) + ", " + texts.result;
        session.run.ErrorsOccurred = true;
    }
    AdvanceProgress(session);
    AppendLog(session, text + "\r\n");
}

// Lets the window handle its messages between two items, then honours a stop.
bool BetweenItems(RunContext& session) {
    session.reporter.LetMessagesThrough();
    return CheckStopRequest(session);
}

}  // namespace

void LogFailure(RunContext& session, const std::string& text) {
    AppendLog(session, Message(Msg::LogFailed) + ", " + text + "\r\n");
}

bool CheckStopRequest(RunContext& session) {
    RunState& state = session.state;
    if (!state.StopRequested) return false;
    // A close confirmed while the run changes the folder stops it at once; the
    // finishing walks are not stopped by it, so a rollback is never left half done.
    if (state.CloseAfterRun) {
        if (!state.Finishing) {
            SetStopCause(session, Message(Msg::TitleAborted));
            return true;
        }
        // In the finishing walks the request is dropped, so the following items do not see it
        // again.
        state.StopRequested = false;
        return false;
    }
    // Otherwise the user decides: No clears the request and the walk goes on, Yes records the
    // cause and stops.
    if (session.reporter.Ask(Message(Msg::MsgExitPromt), Question::kYesNo) == Answer::kNo) {
        state.StopRequested = false;
        return false;
    }
    SetStopCause(session, Message(Msg::TitleAborted));
    return true;
}

void ShowOperationNotice(RunContext& session, const std::string& text) {
    if (session.settings.SilentMode == 2) {
        AppendLog(session, text + " ");
        return;
    }
    session.reporter.Ask(text, Question::kNotice);
}

void ShowStatus(RunContext& session, Msg message) {
    session.reporter.ShowStatus(Message(message));
}

void SetProgress(RunContext& session, int32_t position, int32_t maximum) {
    session.run.ProgressPosition = position;
    session.run.ProgressMax = maximum;
    session.reporter.ShowProgress(position, maximum);
}

Walk WalkEntries(RunContext& session, UpdatePackage& package, const std::string& prefix,
                 UpdatePhase phase, EntryOperation operation) {
    // The heading is written before the archive is checked, so a missing or empty archive still
    // leaves it in the log and counts as completed.
    const PhaseTexts texts = TextsOf(phase);
    AppendLog(session, "\r\n" + Message(texts.header) + "\r\n");
    unzip::Archive* archive = package.Archive();
    if (archive == nullptr || unzip::GoToFirstEntry(*archive) != unzip::Status::kOk)
        return Walk::kCompleted;
    for (;;) {
        unzip::EntryInfo info;
        // An entry whose info cannot be read, an empty one or one outside the prefix is passed
        // over silently, yet the stop check below still runs for it.
        if (unzip::GetCurrentEntryInfo(*archive, &info) == unzip::Status::kOk &&
            info.uncompressed_size != 0 && EntryHasPrefix(info.name, prefix)) {
            AppendLog(session, Message(texts.label) + EntryDisplayPath(info.name) + "... ");
            const std::string offending =
                JoinPath(session.settings.TargetFolder, EntryDisplayPath(info.name));
            for (;;) {
                // Repeated on the same entry while the user answers Retry; kAlreadyPatched counts
                // as done and is logged as a skip, while Ignore falls through to FinishItem as a
                // failure.
                const Result code = operation(session, package, info, info.name, phase);
                const ResultMessages messages = ResultTexts(code, offending);
                if (code != Result::kOk && code != Result::kAlreadyPatched) {
                    const Choice choice = AskAboutFailure(session, messages, offending);
                    if (choice == Choice::kStop) return Walk::kFailed;
                    if (choice == Choice::kRetry) continue;
                }
                FinishItem(session, code, code == Result::kAlreadyPatched, messages);
                break;
            }
        }
        if (BetweenItems(session)) return Walk::kStopped;
        if (unzip::GoToNextEntry(*archive) != unzip::Status::kOk) return Walk::kCompleted;
    }
}

Walk WalkList(RunContext& session, UpdatePackage& package, const StringList& list,
              UpdatePhase phase, ListOperation operation, ItemPath item_path,
              const std::string* heading) {
    if (list.empty()) return Walk::kCompleted;
    const PhaseTexts texts = TextsOf(phase);
    // An explicit heading wins even when empty; otherwise the phase's heading, or none where
    // list_header is false (backing up).
    const std::string& shown_heading = heading != nullptr  ? *heading
                                       : texts.list_header ? Message(texts.header)
                                                           : std::string();
    if (!shown_heading.empty()) AppendLog(session, "\r\n" + shown_heading + "\r\n");
    // For three items n takes 2, 1, 0. Since an item sorts before every longer item it begins,
    // this reverse walk reaches "a\b" before "a".
    for (size_t n = list.size(); n-- > 0;) {
        // A copy: the operation may add to the run's lists.
        const std::string item = list[n];
        const std::string shown =
            phase == PhaseChecking
                ? (item.size() > kDigestLinePrefix ? item.substr(kDigestLinePrefix) : std::string())
                : item;
        AppendLog(session, Message(texts.label) + shown + "... ");
        const std::string offending = ListOffendingPath(session, item, item_path);
        for (;;) {
            const Result code = operation(session, package, item);
            const ResultMessages messages = ResultTexts(code, offending);
            const bool skipped =
                code == Result::kFileAlreadyDeleted || code == Result::kNothingToBackUp;
            if (code != Result::kOk && !skipped) {
                if (phase == PhaseChecking && code == Result::kPlaceInUse) {
                    // A file that another program holds tells nothing of the
                    // version: the user may close the program and try again,
                    // go on without the file's check (its own item asks again),
                    // or stop.
                    const Choice choice = AskAboutFailure(session, messages, offending);
                    if (choice == Choice::kRetry) continue;
                    // Here a stop is reported as kStopped; any other checking failure below ends
                    // the walk as kFailed without a prompt.
                    if (choice == Choice::kStop) return Walk::kStopped;
                } else if (phase == PhaseChecking) {
                    LogFailure(session, messages.result);
                    return Walk::kFailed;
                } else {
                    // A rollback puts back every copy it can: a failure never ends
                    // its walks, whatever the answer, and keeps the backup alive.
                    const bool undoing = session.run.Undoing;
                    const Choice choice = undoing ? AskDuringUndo(session, messages)
                                                  : AskAboutFailure(session, messages, offending);
                    if (choice == Choice::kRetry) continue;
                    // Set only after a non-Retry answer, so a retry that later succeeds leaves it
                    // unset; AskDuringUndo never returns kStop, so only walks outside a rollback
                    // end on the next line.
                    if (undoing) session.run.RestoreFailed = true;
                    if (choice == Choice::kStop) return Walk::kFailed;
                }
            }
            FinishItem(session, code, skipped, messages);
            break;
        }
        if (BetweenItems(session)) return Walk::kStopped;
    }
    return Walk::kCompleted;
}

}  // namespace sp
