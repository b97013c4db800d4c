/*
 * Builds the run's log only by appending, both to RunRecord::LogText and to the window's reporter,
 * starting with a header, and at the end writes the whole text to the file that LogFilePath
 * chooses for the way the program ends.
 */
#include "engine/details_log.h"

#include "platform/platform.h"
#include "texts/format.h"
#include "texts/lang.h"

namespace sp {

void AppendLog(RunContext& session, const std::string& text) {
    session.run.LogText += text;
    session.reporter.AppendLog(text);
}

void WriteLogHeader(RunContext& session) {
    const SessionSettings& s = session.settings;
    session.reporter.BeginLog();
    AppendLog(session,
              FormatText(Message(Msg::LogStarted), {s.ProductName, s.OldVersion, s.NewVersion,
                                                    platform::LocalDateTimeText()}));
    AppendLog(session, FormatText(Message(Msg::LogTargetFolder), {s.TargetFolder}));
}

std::string LogFilePath(const RunContext& session, ProgramOutcome outcome) {
    const SessionSettings& s = session.settings;
    const bool unwatched_failure = s.SilentMode == 2 && ExitCodeFor(outcome) == kExitNotInstalled;
    if (!s.WriteLog && !unwatched_failure) return std::string();
    // Any other case that writes reaches the temporary folder: WriteLog on but the folder not
    // accepted or empty, or an unwatched failure with WriteLog off.
    if (s.WriteLog && session.run.FolderAccepted && !s.TargetFolder.empty())
        return s.TargetFolder + platform::kSeparator + kLogFileName;
    return platform::UserTempFolder() + platform::kSeparator + kTempLogFileName;
}

void WriteLogFile(const RunContext& session, ProgramOutcome outcome) {
    const std::string& text = session.run.LogText;
    const std::string path = LogFilePath(session, outcome);
    if (text.empty() || path.empty()) return;
    // Removed first, so that if the write then fails no older log is left under that name to be
    // read as this run's.
    platform::RemoveFile(path);
    if (!platform::WriteWholeFile(path, text)) return;
    // Like every new file of the folder, the log belongs to the folder's owner.
    if (session.run.FolderAccepted && session.settings.WriteLog)
        platform::TakeOwnerOf(session.settings.TargetFolder, path);
}

}  // namespace sp
