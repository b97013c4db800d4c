#include "log/details_log.h"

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

void WriteLogFile(const RunContext& session) {
    const SessionSettings& s = session.settings;
    // Without a folder the name would point at the root of the drive.
    if (!s.WriteLog || s.TargetFolder.empty()) return;
    const std::string& text = session.run.LogText;
    if (text.empty()) return;
    const std::string path = s.TargetFolder + platform::kSeparator + kLogFileName;
    if (session.run.FolderRefused) {
        // The folder belonged to another run. While that run holds it, this log
        // says why nothing was done (that run replaces it when it ends); once it
        // has ended, the log there is its own and stays.
        platform::FolderLock other_ended;
        if (platform::LockFolder(s.TargetFolder, &other_ended)) return;
    }
    platform::RemoveFile(path);
    // Like every new file of the folder, the log belongs to the folder's owner.
    if (platform::WriteWholeFile(path, text)) platform::TakeOwnerOf(s.TargetFolder, path);
}

}  // namespace sp
